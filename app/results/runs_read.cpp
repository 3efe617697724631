/*
 * Gathers a range of a file's bytes by walking its runs in order. read_file hands over to
 * read_file_data when the file has its own data, and runs and size then play no part; otherwise
 * read_runs does the walk.
 */
#include "app/results/runs_read.hpp"

#include <algorithm>

#include "engine/carve/file_data_read.hpp"

namespace sorvel::app {

std::vector<Extent> runs_of(const Recovered& rec) {
  if (!rec.extents.empty()) return rec.extents;
  return {Extent{rec.offset, rec.size}};
}

std::vector<std::uint8_t> read_file(const MediumRead& read, const std::vector<Extent>& runs, const SharedFileData& data,
                                    std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
  if (data) return read_file_data(read, *data, offset, length);
  return read_runs(read, runs, size, offset, length);
}

std::vector<std::uint8_t> read_runs(const MediumRead& read, const std::vector<Extent>& runs, std::uint64_t size,
                                    std::uint64_t offset, std::uint64_t length) {
  std::vector<std::uint8_t> out;
  // Returning here also keeps size - offset from wrapping below zero.
  if (offset >= size) return out;
  length = std::min(length, size - offset);
  std::uint64_t run_start = 0;  // the file offset of the run's first byte
  for (const Extent& run : runs) {
    if (length == 0) break;
    const std::uint64_t run_end = run_start + run.length;
    if (offset < run_end) {
      // With runs (100, 10) and (500, 20), offset 15 falls 5 bytes into the second, so reading
      // starts at 505.
      const std::uint64_t within = offset - run_start;
      const std::uint64_t take = std::min(length, run.length - within);
      std::vector<std::uint8_t> got = read(run.offset + within, take);
      const bool short_read = got.size() < take;
      out.insert(out.end(), got.begin(), got.end());
      // Going on would join later bytes to the gap and shift them.
      if (short_read) break;
      offset += take;
      length -= take;
    }
    run_start = run_end;
  }
  return out;
}

}  // namespace sorvel::app
