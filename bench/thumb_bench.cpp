// thumb_bench: how many tile thumbnails one core makes from the 2 MiB heads of
// 12-megapixel camera JPEGs, with and without an EXIF thumbnail, side by side with a
// full-size decode of the same bytes. It also counts the bytes a tile reads when it is
// served from the medium, reading only what its picture needs.
//
// Usage: thumb_bench [--photos N] [--reps N]

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/thumbs/preview.hpp"
#include "bench/machine.hpp"
#include "bench/photos.hpp"

namespace {

using sorvel::bench::Bytes;
using sorvel::bench::camera_picture;
using sorvel::bench::Clock;
using sorvel::bench::encode_jpeg;
using sorvel::bench::load_average;
using sorvel::bench::seconds_since;
using sorvel::bench::with_exif;

struct Timing {
  double seconds = 0;
  int made = 0;
};

// Runs `fn` over all heads `reps` times inside one clock reading, so `seconds` is the total for
// heads.size() * reps calls and not for one round. `made` adds up the calls that returned true; a
// call that fails still costs its time and stays in the total.
template <class Fn>
Timing time_each(const std::vector<Bytes>& heads, int reps, Fn fn) {
  Timing t;
  const auto t0 = Clock::now();
  for (int r = 0; r < reps; ++r) {
    for (const Bytes& h : heads) t.made += fn(h) ? 1 : 0;
  }
  t.seconds = seconds_since(t0);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int photos = 6, reps = 3;
  // Options are read as flag and value pairs, so a flag without a value at the end is ignored. A
  // value of 0 or one that is no number becomes 1, which keeps the divisions by `photos` and by
  // the number of calls away from zero.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--photos") == 0) photos = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
  }
  QCoreApplication qapp(argc, argv);
  // Called ahead of the timed runs, so its cost is not charged to the first thumbnail.
  sorvel::app::load_decoders();
  std::printf("thumb_bench: %d photos of 4000x3000, %d rounds, one thread; load average %s\n", photos, reps,
              load_average().c_str());

  std::vector<Bytes> plain_files, camera_files;
  for (int i = 0; i < photos; ++i) {
    // Both sets are built from the same encoded bytes and differ only in the flag given to
    // with_exif, so the two tables compare like with like.
    const QImage picture = camera_picture(static_cast<std::uint64_t>(i) + 1);
    const Bytes jpeg = encode_jpeg(picture, 90);
    plain_files.push_back(with_exif(jpeg, picture, false));
    camera_files.push_back(with_exif(jpeg, picture, true));
  }
  // Copies at most PREVIEW_BYTES from the front of each file; a shorter file is taken whole. The
  // copies are made before the clock starts.
  auto heads_of = [](const std::vector<Bytes>& files) {
    std::vector<Bytes> heads;
    for (const Bytes& f : files) {
      heads.emplace_back(f.begin(),
                         f.begin() + static_cast<long>(std::min<std::size_t>(f.size(), sorvel::app::PREVIEW_BYTES)));
    }
    return heads;
  };
  std::size_t total = 0;
  for (const Bytes& f : plain_files) total += f.size();
  std::printf("average file %.1f MB; each thumbnail is made from the first %.0f MiB\n\n",
              static_cast<double>(total) / photos / 1e6, sorvel::app::PREVIEW_BYTES / 1048576.0);

  const auto thumbnail = [](const Bytes& h) { return sorvel::app::preview_from_bytes(h, "jpg").thumb.has_value(); };
  const auto full_decode = [](const Bytes& h) {
    // fromRawData does not copy: `raw` points into `h`, which outlives the buffer and reader here,
    // so no copy is counted as decoding time.
    QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(h.data()), static_cast<qsizetype>(h.size()));
    QBuffer buf(&raw);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, "jpeg");
    QImage img;
    return reader.read(&img) && !img.isNull();
  };

  std::printf("%-34s %10s %12s %14s\n", "", "ms each", "per second", "full / this");
  for (const auto& [label, files] :
       {std::pair{"JPEG with EXIF thumbnail", &camera_files}, std::pair{"JPEG without EXIF thumbnail", &plain_files}}) {
    const auto heads = heads_of(*files);
    const Timing full = time_each(heads, reps, full_decode);
    const Timing thumb = time_each(heads, reps, thumbnail);
    // The averages are over calls tried: 6 photos in 3 rounds give n = 18, and 9 s then print as
    // 500.0 ms each and 2.0 per second. Both timings cover the same heads and rounds, so their
    // plain quotient is the speed ratio.
    const double n = static_cast<double>(heads.size()) * reps;
    std::printf("%s\n", label);
    std::printf("  %-32s %10.1f %12.1f %14.2fx   (%d of %.0f made)\n", "preview_from_bytes (tile)",
                1e3 * thumb.seconds / n, n / thumb.seconds, full.seconds / thumb.seconds, thumb.made, n);
    std::printf("  %-32s %10.1f %12.1f %14s   (%d of %.0f made)\n", "full-size decode, same bytes",
                1e3 * full.seconds / n, n / full.seconds, "1.00x", full.made, n);
  }

  // Served from a medium: bytes each tile reads.
  std::printf("\nbytes read per tile through preview_from_medium:\n");
  for (const auto& [label, files] :
       {std::pair{"with EXIF thumbnail", &camera_files}, std::pair{"without EXIF thumbnail", &plain_files}}) {
    std::uint64_t read = 0;
    for (const Bytes& f : *files) {
      // Stands in for a medium and counts the bytes handed out, with a range read twice counted
      // twice. Requests are cut at the end of the file: 4096 bytes asked at 4,999,000 of a
      // 5,000,000-byte file yield and count 1000, and an offset at or past the end yields an empty
      // result and counts nothing.
      const sorvel::app::ReadAt at = [&](std::uint64_t off, std::uint64_t len) {
        const std::uint64_t end = std::min<std::uint64_t>(f.size(), off + len);
        read += end > off ? end - off : 0;
        return off < end ? Bytes(f.begin() + static_cast<long>(off), f.begin() + static_cast<long>(end)) : Bytes{};
      };
      (void)sorvel::app::preview_from_medium(at, f.size(), "jpg");
    }
    std::printf("  %-24s %8.0f KiB\n", label, static_cast<double>(read) / photos / 1024.0);
  }
  return 0;
}
