// carve_bench: how close the deep scan comes to the speed of the medium. On the same
// image, hot in the page cache, it measures side by side plain sequential reads
// (8 MiB preads), the header pass alone and a whole "defer" carve, and prints their
// throughputs and ratios. Two images: pseudo-random bytes (the worst case for false
// headers) and a camera card of contiguous multi-megabyte JPEGs with EXIF thumbnails and
// a few videos (MP4 and MOV box structures around high-entropy media data), of which
// every file must come back exact.
// The scan and the carve run in fresh child processes so that each one's peak resident
// memory can be read back and set against 64 MiB plus 16 bytes per hit.
//
// With --compare OTHER, the scan and carve of OTHER (a carve_bench built from another
// version of the engine) run on the same images, alternating with this one's, and are
// printed beside them.
//
// With --seeds N (default 3) it also carves random bytes of N - 1 more seeds and prints
// the false files of each, per type.
//
// Usage: carve_bench [--mib N] [--reps N] [--seeds N] [--dir FOLDER] [--compare OTHER]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

// jpeglib.h uses FILE without including its header.
#include <jpeglib.h>

#include <map>

#include "bench/machine.hpp"
#include "engine/carve/carver.hpp"
#include "engine/carve/carver_internal.hpp"
#include "engine/carve/header_pass_internal.hpp"
#include "engine/io/reader.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sorvel::Bytes;
using sorvel::bench::Clock;
using sorvel::bench::plain_read_seconds;
using sorvel::bench::seconds_since;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kReadBlock = 8 * kMiB;

// --- Images -------------------------------------------------------------------------

struct XorShift {
  std::uint64_t x;
  explicit XorShift(std::uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) throw std::system_error(errno, std::generic_category(), "write");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

int create_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + p.string());
  return fd;
}

// The seed of the random image the speeds are measured on; the others only count false files.
constexpr std::uint64_t kFirstSeed = 20240506;

void make_random_image(const fs::path& p, std::uint64_t size, std::uint64_t seed) {
  const int fd = create_file(p);
  std::vector<std::uint64_t> block(kReadBlock / 8);
  XorShift rng(seed);
  for (std::uint64_t done = 0; done < size; done += kReadBlock) {
    for (auto& w : block) w = rng.next();
    write_all(fd, reinterpret_cast<const std::uint8_t*>(block.data()),
              std::min<std::uint64_t>(kReadBlock, size - done));
  }
  ::close(fd);
}

// A JPEG of a smooth gradient with grain: compresses to camera-like sizes and, like a
// photo, has entropy-coded data in which stray header bytes ("BM", "ID3", ...) occur.
Bytes encode_jpeg(int width, int height, int quality, int grain, std::uint64_t seed, const Bytes* app1) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // Cameras write APP1 "Exif" right after SOI, without a JFIF segment.
  c.write_JFIF_header = app1 ? FALSE : TRUE;
  jpeg_start_compress(&c, TRUE);
  if (app1) jpeg_write_marker(&c, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  XorShift rng(seed);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      const std::uint64_t r = rng.next();
      for (int k = 0; k < 3; ++k) {
        const int base = (k == 0 ? x * 255 / width : k == 1 ? y * 255 / height : (x + y) * 255 / (width + height));
        const int v = base + static_cast<int>((r >> (8 * k)) % static_cast<unsigned>(2 * grain + 1)) - grain;
        row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(k)] =
            static_cast<JSAMPLE>(std::clamp(v, 0, 255));
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes result(out, out + out_size);
  std::free(out);
  jpeg_destroy_compress(&c);
  return result;
}

void put_u16le(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32le(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void put_entry(Bytes& b, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  put_u16le(b, tag);
  put_u16le(b, type);
  put_u32le(b, count);
  put_u32le(b, value);
}

// An APP1 body as cameras write it: "Exif", a little-endian TIFF header, IFD0, and IFD1
// pointing at a whole JPEG thumbnail with its own SOI and EOI.
Bytes exif_app1(const Bytes& thumbnail) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00};
  put_u32le(b, 8);  // IFD0
  put_u16le(b, 1);
  put_entry(b, 0x0112, 3, 1, 1);  // orientation
  put_u32le(b, 26);               // IFD1
  put_u16le(b, 2);
  put_entry(b, 0x0201, 4, 1, 56);  // thumbnail offset, from the TIFF header
  put_entry(b, 0x0202, 4, 1, static_cast<std::uint32_t>(thumbnail.size()));
  put_u32le(b, 0);
  b.insert(b.end(), thumbnail.begin(), thumbnail.end());
  return b;
}

// One file laid on the card, as the carve must deliver it.
struct Planted {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string ext;
};

struct Card {
  std::uint64_t size = 0;
  std::uint64_t photos = 0;
  std::uint64_t photo_bytes = 0;
  std::uint64_t videos = 0;
  std::vector<Planted> files;
};

Bytes box_head(std::uint64_t size, std::string_view type) {
  Bytes b;
  b.reserve(16);
  const bool large = size > 0xFFFFFFFFull;
  const std::uint32_t small = large ? 1 : static_cast<std::uint32_t>(size);
  for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(small >> (8 * k)));
  for (const char c : type) b.push_back(static_cast<std::uint8_t>(c));
  if (large)
    for (int k = 7; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
  return b;
}

// A camera video as the carve sees it: the file type box, a media data box of
// compressed-looking bytes and the movie box behind it (the usual order of a recording).
void write_video(int fd, std::uint64_t size, bool quicktime, std::uint64_t seed) {
  const std::string_view brand = quicktime ? "qt  " : "isom";
  Bytes ftyp = box_head(24, "ftyp");
  for (const char c : brand) ftyp.push_back(static_cast<std::uint8_t>(c));
  for (const std::uint8_t c : {0, 0, 2, 0}) ftyp.push_back(c);
  for (const char c : brand) ftyp.push_back(static_cast<std::uint8_t>(c));
  for (const char c : std::string_view("mp41")) ftyp.push_back(static_cast<std::uint8_t>(c));
  const std::uint64_t moov = 96 * 1024;
  const std::uint64_t mdat = size - ftyp.size() - moov;
  write_all(fd, ftyp.data(), ftyp.size());
  const Bytes mdat_head = box_head(mdat, "mdat");
  write_all(fd, mdat_head.data(), mdat_head.size());
  std::vector<std::uint64_t> block(kReadBlock / 8);
  XorShift rng(seed);
  for (std::uint64_t done = mdat_head.size(); done < mdat;) {
    for (auto& w : block) w = rng.next();
    const std::uint64_t n = std::min<std::uint64_t>(kReadBlock, mdat - done);
    write_all(fd, reinterpret_cast<const std::uint8_t*>(block.data()), n);
    done += n;
  }
  Bytes moov_bytes = box_head(moov, "moov");
  moov_bytes.resize(moov, 0x11);
  write_all(fd, moov_bytes.data(), moov_bytes.size());
}

// Photos of six sizes in a pseudo-random order, with a video after every third of them.
Card make_card_image(const fs::path& p, std::uint64_t target) {
  // A few shots of differing sizes, each encoded once and written over and over.
  struct Shot {
    int w, h, quality, grain;
  };
  const Shot shots[] = {{3000, 2000, 86, 32}, {2592, 1944, 88, 28}, {4000, 3000, 80, 20},
                        {2048, 1536, 92, 32}, {3264, 2448, 84, 24}, {1920, 1080, 95, 36}};
  std::vector<Bytes> jpegs;
  std::uint64_t seed = 1;
  for (const Shot& s : shots) {
    const Bytes thumb = encode_jpeg(160, 120, 75, s.grain, seed++, nullptr);
    const Bytes app1 = exif_app1(thumb);
    jpegs.push_back(encode_jpeg(s.w, s.h, s.quality, s.grain, seed++, &app1));
  }
  // Three videos take about a seventh of the card, as a few clips do.
  const std::uint64_t video_sizes[] = {target / 24, target / 16, target / 32};
  const std::uint64_t videos_total = video_sizes[0] + video_sizes[1] + video_sizes[2];
  const int fd = create_file(p);
  Card card;
  std::mt19937_64 pick(7);
  std::size_t next_video = 0;
  while (card.size < target) {
    if (next_video < 3 && card.photo_bytes >= (target - videos_total) * (next_video + 1) / 4) {
      const std::uint64_t v = video_sizes[next_video];
      write_video(fd, v, next_video == 1, 100 + next_video);
      card.files.push_back({card.size, v, next_video == 1 ? "mov" : "mp4"});
      card.size += v;
      ++card.videos;
      ++next_video;
      continue;
    }
    const Bytes& j = jpegs[pick() % jpegs.size()];
    write_all(fd, j.data(), j.size());
    card.files.push_back({card.size, j.size(), "jpg"});
    card.size += j.size();
    card.photo_bytes += j.size();
    ++card.photos;
  }
  ::close(fd);
  return card;
}

// --- Measurements ---------------------------------------------------------------------

struct ChildRun {
  double seconds = 0;
  std::uint64_t count = 0;      // hits (scan) or delivered files (carve)
  std::vector<Planted> carved;  // carve: what it delivered
  long max_rss_kib = 0;
};

// Runs one scan or carve in a fresh process: its peak resident memory is its own.
ChildRun run_child(const std::string& binary, const std::string& what, const fs::path& image) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::string self = binary;
  std::string flag = "--child", mode = what, path = image.string();
  char* argv[] = {self.data(), flag.data(), mode.data(), path.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn");
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " child failed: " + text);
  ChildRun r;
  unsigned long long count = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%lf %llu%n", &r.seconds, &count, &used) != 2)
    throw std::runtime_error(what + " child said: " + text);
  r.count = count;
  // Then one line per delivered file: offset, size, extension.
  for (std::size_t at = static_cast<std::size_t>(used); (at = text.find('\n', at)) != std::string::npos;) {
    ++at;
    unsigned long long off = 0, size = 0;
    char ext[16] = {};
    if (std::sscanf(text.c_str() + at, "%llu %llu %15s", &off, &size, ext) == 3) r.carved.push_back({off, size, ext});
  }
  r.max_rss_kib = ru.ru_maxrss;
  return r;
}

int child_main(const std::string& mode, const std::string& path) {
  if (mode == "scan") {
    sorvel::RawDevice dev(path);
    const std::uint64_t end = dev.size_or_unknown().value_or(sorvel::kUnknownSize);
    const auto t0 = Clock::now();
    // As the deep scan runs it: the stream also looked through for lost directory entries.
    sorvel::fsscan_detail::DirSectors dirs;
    sorvel::HeaderPassLimits all;
    all.held_hits = static_cast<std::size_t>(-1);
    all.lag = UINT64_MAX;
    sorvel::HeaderPass pass(dev, 0, end, 8388608, {}, {}, sorvel::MatcherKind::best, all);
    pass.keep_dir_sectors(dirs);
    std::size_t hits = 0;
    while (auto batch = pass.next()) {
      hits += batch->hits.size();
      if (batch->last) break;
    }
    std::printf("%.6f %zu\n", seconds_since(t0), hits);
    return 0;
  }
  sorvel::CarveOptions o;
  o.deliver = sorvel::Delivery::defer;
  std::size_t lost = 0;
  o.on_lost = [&](const sorvel::FoundFile&) { ++lost; };
  const auto t0 = Clock::now();
  const std::vector<sorvel::Recovered> files = sorvel::carve(path, "", o).files;
  const double s = seconds_since(t0);
  std::printf("%.6f %zu\n", s, files.size());
  for (const auto& f : files)
    std::printf("%llu %llu %s\n", static_cast<unsigned long long>(f.offset), static_cast<unsigned long long>(f.size),
                f.ext.c_str());
  return 0;
}

// The header pass and the carve of one build.
struct Engine {
  double scan_s = 1e30, carve_s = 1e30;
  std::uint64_t hits = 0, files = 0;
  std::vector<Planted> carved;
  long scan_rss = 0, carve_rss = 0;

  void run(const std::string& binary, const fs::path& image) {
    const ChildRun scan = run_child(binary, "scan", image);
    scan_s = std::min(scan_s, scan.seconds);
    hits = scan.count;
    scan_rss = std::max(scan_rss, scan.max_rss_kib);
    const ChildRun carve = run_child(binary, "carve", image);
    carve_s = std::min(carve_s, carve.seconds);
    files = carve.count;
    carved = carve.carved;
    carve_rss = std::max(carve_rss, carve.max_rss_kib);
  }
};

struct Figures {
  std::string name;
  std::uint64_t size = 0;
  double read_s = 1e30, read_misaligned_s = 1e30;
  Engine self, other;
};

double mib_per_s(std::uint64_t bytes, double s) { return static_cast<double>(bytes) / kMiB / s; }

Figures measure(const std::string& name, const fs::path& image, int reps, const std::string& other) {
  Figures f;
  f.name = name;
  f.size = fs::file_size(image);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  plain_read_seconds(image);  // into the page cache
  for (int i = 0; i < reps; ++i) {
    f.read_s = std::min(f.read_s, plain_read_seconds(image));
    f.read_misaligned_s = std::min(f.read_misaligned_s, plain_read_seconds(image, 16));
    // Taking turns at going first, so that neither build always meets the caches the
    // other left.
    if (i % 2 == 1 && !other.empty()) f.other.run(other, image);
    f.self.run(self, image);
    if (i % 2 == 0 && !other.empty()) f.other.run(other, image);
  }
  return f;
}

void print_engine(const char* label, const Engine& e, std::uint64_t size, double read) {
  const double scan = mib_per_s(size, e.scan_s);
  const double carve = mib_per_s(size, e.carve_s);
  const double goal_mib = 64.0 + 16.0 * static_cast<double>(e.hits) / kMiB;
  std::printf("  %s\n", label);
  std::printf("    header pass (_scan)      %8.0f MiB/s  %.2fx read  (goal >= 0.90x: %s)\n", scan, scan / read,
              scan / read >= 0.9 ? "met" : "NOT met");
  std::printf("    defer carve              %8.0f MiB/s  %.2fx read  (goal >= 0.85x: %s)\n", carve, carve / read,
              carve / read >= 0.85 ? "met" : "NOT met");
  std::printf("    hits %llu, files %llu\n", static_cast<unsigned long long>(e.hits),
              static_cast<unsigned long long>(e.files));
  std::printf("    peak RSS: header pass %.1f MiB, carve %.1f MiB; goal < %.1f MiB (64 MiB + 16 B/hit): %s\n",
              e.scan_rss / 1024.0, e.carve_rss / 1024.0, goal_mib,
              std::max(e.scan_rss, e.carve_rss) / 1024.0 < goal_mib ? "met" : "NOT met");
}

void print(const Figures& f, bool compared) {
  const double read = mib_per_s(f.size, f.read_s);
  std::printf("\n%s, %.0f MiB\n", f.name.c_str(), static_cast<double>(f.size) / kMiB);
  std::printf("  plain read (8 MiB preads)  %8.0f MiB/s\n", read);
  std::printf("  (same, buffer 16 B off a page: %.0f MiB/s)\n", mib_per_s(f.size, f.read_misaligned_s));
  print_engine("this build", f.self, f.size, read);
  if (compared) print_engine("compared build", f.other, f.size, read);
}

// What a carve of random bytes delivered, all of it false: the count per extension.
std::string false_files(const std::vector<Planted>& carved) {
  std::map<std::string, std::uint64_t> per;
  for (const Planted& f : carved) ++per[f.ext];
  std::string text = std::to_string(carved.size());
  if (per.empty()) return text;
  text += " (";
  for (auto it = per.begin(); it != per.end(); ++it)
    text += (it == per.begin() ? "" : ", ") + it->first + " " + std::to_string(it->second);
  return text + ")";
}

// Every planted file at its offset, of its size, under its extension.
void print_exact(const char* label, const Card& card, const std::vector<Planted>& got) {
  std::uint64_t exact = 0;
  for (const Planted& want : card.files)
    if (std::find_if(got.begin(), got.end(), [&](const Planted& g) {
          return g.offset == want.offset && g.size == want.size && g.ext == want.ext;
        }) != got.end())
      ++exact;
  std::printf("  %s: files carved exact: %s (%llu of %llu planted; %llu carved)\n", label,
              exact == card.files.size() && got.size() == card.files.size() ? "all" : "NOT all",
              static_cast<unsigned long long>(exact), static_cast<unsigned long long>(card.files.size()),
              static_cast<unsigned long long>(got.size()));
}

using sorvel::bench::Cleanup;
using sorvel::bench::load_average;

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_main(argv[2], argv[3]);
    std::uint64_t mib = 2048;
    int reps = 3;
    fs::path base = fs::temp_directory_path();
    std::string other;
    int seeds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string a = argv[i];
      if (a == "--mib")
        mib = std::stoull(argv[i + 1]);
      else if (a == "--reps")
        reps = std::max(1, std::stoi(argv[i + 1]));
      else if (a == "--dir")
        base = argv[i + 1];
      else if (a == "--compare")
        other = fs::absolute(argv[i + 1]).string();
      else if (a == "--seeds")
        seeds = std::max(1, std::stoi(argv[i + 1]));
      else
        throw std::invalid_argument("unknown option " + a);
    }
    const std::uint64_t size = mib * kMiB;
    const fs::space_info space = fs::space(base);
    if (space.available < 2 * size + 256 * kMiB) {
      std::fprintf(stderr, "carve_bench: %s has %.0f MiB free, %.0f MiB needed\n", base.c_str(),
                   static_cast<double>(space.available) / kMiB, static_cast<double>(2 * size + 256 * kMiB) / kMiB);
      return 1;
    }
    Cleanup cleanup;
    cleanup.dir = base / ("sorvel-carve-bench-" + std::to_string(::getpid()));
    fs::create_directories(cleanup.dir);

    std::printf("carve_bench: making images in %s ...\n", cleanup.dir.c_str());
    std::fflush(stdout);
    const fs::path random_img = cleanup.dir / "random.img";
    const fs::path card_img = cleanup.dir / "card.img";
    make_random_image(random_img, size, kFirstSeed);
    const Card card = make_card_image(card_img, size);
    std::printf("camera card: %llu contiguous JPEGs with EXIF thumbnails, %.1f MiB each on average, and %llu videos\n",
                static_cast<unsigned long long>(card.photos),
                static_cast<double>(card.photo_bytes) / kMiB / static_cast<double>(card.photos),
                static_cast<unsigned long long>(card.videos));

    const std::string load_before = load_average();
    const Figures random_f = measure("pseudo-random bytes", random_img, reps, other);
    const Figures card_f = measure("camera card", card_img, reps, other);
    // More seeds of random bytes, for their false files alone: one carve each.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::pair<std::uint64_t, std::pair<std::string, std::string>>> falses = {
        {kFirstSeed, {false_files(random_f.self.carved), false_files(random_f.other.carved)}}};
    for (int k = 1; k < seeds; ++k) {
      const std::uint64_t seed = static_cast<std::uint64_t>(k);
      make_random_image(random_img, size, seed);
      const std::string mine = false_files(run_child(self, "carve", random_img).carved);
      const std::string theirs = other.empty() ? "" : false_files(run_child(other, "carve", random_img).carved);
      falses.push_back({seed, {mine, theirs}});
    }
    std::printf("\nbest of %d runs each, images hot in the page cache; %u cores, load average %s before, %s after\n",
                reps, std::thread::hardware_concurrency(), load_before.c_str(), load_average().c_str());
    print(random_f, !other.empty());
    print(card_f, !other.empty());
    print_exact("this build", card, card_f.self.carved);
    if (!other.empty()) print_exact("compared build", card, card_f.other.carved);
    std::printf("\nfalse files on %.0f MiB of pseudo-random bytes, per seed (goal: at most 2 each)\n",
                static_cast<double>(size) / kMiB);
    for (const auto& [seed, counts] : falses) {
      std::printf("  seed %-9llu this build %s\n", static_cast<unsigned long long>(seed), counts.first.c_str());
      if (!other.empty()) std::printf("  %-14s compared build %s\n", "", counts.second.c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "carve_bench: %s\n", e.what());
    return 1;
  }
}
