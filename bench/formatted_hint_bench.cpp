// formatted_hint_bench: what the quick scan's formatted-card hint costs. It makes a camera
// card image of random bytes (old photos, as far as the sampler can tell), quick-formats it
// with mkfs.fat (FAT32, 32 KiB clusters, the data area untouched) and copies three small
// photos onto it with mcopy, then times, side by side and from the page cache, the quick
// scan with its sampling and the sampling alone, and counts its reads.
//
// Usage: formatted_hint_bench [--size-gib N] [--runs N]

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/machine.hpp"
#include "engine/fsscan/allocation_internal.hpp"
#include "engine/fsscan/cluster_chain_internal.hpp"
#include "engine/fsscan/fat_bpb_internal.hpp"
#include "engine/fsscan/free_sample_internal.hpp"
#include "engine/fsscan/fsscan.hpp"

namespace {

namespace fs = std::filesystem;
using sorvel::bench::Clock;
using sorvel::bench::seconds_since;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

void make_card(const fs::path& img, std::uint64_t bytes) {
  std::ofstream out(img, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(23);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  out.close();
  if (sh("mkfs.fat -F 32 -s 64 -n CANON '" + img.string() + "' >/dev/null") != 0) throw std::runtime_error("mkfs.fat");
  const fs::path photo = img.parent_path() / "new.jpg";
  std::ofstream(photo, std::ios::binary) << std::string(200000, 'x');
  sh("MTOOLS_SKIP_CHECK=1 mmd -i '" + img.string() + "' ::/DCIM");
  for (int n = 1; n <= 3; ++n)
    sh("MTOOLS_SKIP_CHECK=1 mcopy -i '" + img.string() + "' '" + photo.string() + "' ::/DCIM/NEW_000" +
       std::to_string(n) + ".JPG");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t gib = 4;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--size-gib") gib = std::stoull(argv[i + 1]);
    if (a == "--runs") runs = std::stoi(argv[i + 1]);
  }
  sorvel::bench::Cleanup scratch{fs::temp_directory_path() / ("formatted_hint_bench." + std::to_string(::getpid()))};
  fs::create_directories(scratch.dir);
  const fs::path img = scratch.dir / "formatted.img";
  make_card(img, gib << 30);
  std::printf("formatted_hint_bench: a %llu GiB FAT32 card of random bytes, quick-formatted, 3 new photos\n",
              static_cast<unsigned long long>(gib));
  std::printf("load average before: %s\n", sorvel::bench::load_average().c_str());
  (void)sorvel::bench::plain_read_seconds(img);  // into the page cache

  double scan_best = 1e9, sample_best = 1e9;
  bool hint = false;
  sorvel::fsscan_detail::FreeSample s;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    const sorvel::QuickScanResult q = sorvel::quick_scan(img.string());
    scan_best = std::min(scan_best, seconds_since(t0));
    hint = !q.volumes.empty() && q.volumes[0].looks_formatted;

    sorvel::RawDevice dev(img.string());
    const auto g = sorvel::fsscan_detail::parse_bpb(dev.read(0, 512));
    sorvel::fsscan_detail::ClusterChains chains(dev, sorvel::fsscan_detail::cluster_geometry(*g, 0));
    sorvel::fsscan_detail::Allocation alloc(chains);
    sorvel::fsscan_detail::FreeSampler sampler(chains);
    const std::uint64_t before = dev.bytes_read();
    const auto t1 = Clock::now();
    s = sampler.run(alloc);
    sample_best = std::min(sample_best, seconds_since(t1));
    if (r == 0)
      std::printf(
          "sampling: %u clusters looked at, %u in use, %u read (%llu bytes, FAT pages included), %u of them data\n",
          s.looked, s.in_use, s.data + s.empty, static_cast<unsigned long long>(dev.bytes_read() - before), s.data);
  }
  std::printf("looks formatted: %s\n", hint ? "yes" : "no");
  std::printf("quick scan with the sampling: %.4f s (best of %d)\n", scan_best, runs);
  std::printf("the sampling alone:           %.4f s (best of %d), %.1f %% of the scan\n", sample_best, runs,
              100.0 * sample_best / scan_best);
  std::printf("load average after: %s\n", sorvel::bench::load_average().c_str());
  return hint ? 0 : 1;
}
