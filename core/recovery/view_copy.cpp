#include "core/recovery/view_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "core/recovery/plain_name.hpp"
#include "engine/carve/carver.hpp"
#include "engine/carve/file_data_read.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf8_path.hpp"

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: a stable name for a record, the same in every run.
struct Fnv {
  std::uint64_t h = 14695981039346656037ULL;
  void bytes(std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
    // The length too, so that ("ab", "c") and ("a", "bc") differ.
    number(s.size());
  }
  void number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 1099511628211ULL;
    }
  }
};

using platform::path_utf8;

std::uint64_t run_total(const std::vector<Extent>& runs) {
  std::uint64_t n = 0;
  for (const Extent& e : runs) n += e.length;
  return n;
}

// The bytes [at, at + n) of the file `rec` as a copy of it holds them; fewer where the
// medium gives fewer.
std::vector<std::uint8_t> record_bytes(RawDevice& dev, const Recovered& rec, const std::vector<Extent>& runs,
                                       std::uint64_t at, std::uint64_t n) {
  const MediumReadFn read = [&dev](std::uint64_t offset, std::uint64_t length) -> std::vector<std::uint8_t> {
    // Past the medium's end, or where it cannot be read, a read gives zeros, which are no
    // bytes of the file.
    if (const auto size = dev.size_or_unknown(); size && (offset > *size || length > *size - offset)) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    try {
      if (dev.read_into(offset, bytes) < length) return {};
    } catch (const std::system_error&) {
      return {};
    }
    return bytes;
  };
  if (rec.data) return read_file_data(read, *rec.data, at, n);
  FileData plain;
  for (const Extent& e : runs) plain.runs.push_back({e.offset, e.length, false});
  plain.size = plain.initialized = run_total(runs);
  return read_file_data(read, plain, at, n);
}

// Whether the copy of `size` bytes at `copy` still holds what the medium holds for `rec`
// at its head and its tail: a copy the user's editor saved over, or one changed by anyone
// who could write there, is made anew rather than shown as the card's. Where the medium
// no longer gives those bytes (a card gone small or empty), the copy made from it is what
// is left, and it stands.
bool holds_the_records_bytes(const fs::path& copy, std::uint64_t size, RawDevice& dev, const Recovered& rec,
                             const std::vector<Extent>& runs) {
  constexpr std::uint64_t kSample = 64 * 1024;
  std::ifstream in(copy, std::ios::binary);
  for (const std::uint64_t at : {std::uint64_t{0}, size > kSample ? size - kSample : 0}) {
    const std::uint64_t n = std::min(kSample, size - at);
    const std::uint64_t bad_before = dev.bad_sectors();
    const std::vector<std::uint8_t> want = record_bytes(dev, rec, runs, at, n);
    // Nothing to hold the copy against: the medium gave fewer bytes, or zeros for sectors it could not read.
    if (want.size() != n || dev.bad_sectors() != bad_before) continue;
    std::vector<char> got(static_cast<std::size_t>(n));
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(got.data(), static_cast<std::streamsize>(n)) || std::memcmp(got.data(), want.data(), n) != 0)
      return false;
  }
  return true;
}

}  // namespace

fs::path view_folder() {
  return platform::system_temp_dir() / platform::utf8_path(platform::per_user_name(VIEW_FOLDER_NAME));
}

fs::path view_copy_path(std::string_view source_key, const Recovered& rec) {
  Fnv key;
  key.bytes(source_key);
  key.number(rec.offset);
  key.number(rec.size);
  for (const Extent& e : rec.extents) {
    key.number(e.offset);
    key.number(e.length);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key.h));
  const std::string name = plain_file_name(rec);
  return view_folder() / fs::path(hex) / platform::utf8_path(name);
}

std::string view_copy(const std::string& source_path, std::string_view source_key, const Recovered& rec,
                      const CancelFn& cancel) {
  const fs::path target = view_copy_path(source_key, rec);
  // This user's own folders, checked before each use: what another user left in a
  // shared temporary folder is never opened, written or gone through.
  const fs::path top =
      platform::private_folder(platform::system_temp_dir(), path_utf8(target.parent_path().parent_path().filename()));
  platform::private_folder(top, path_utf8(target.parent_path().filename()));
  const std::vector<Extent> runs = rec.extents.empty() ? std::vector<Extent>{{rec.offset, rec.size}} : rec.extents;
  const auto size = platform::own_file_size(target);
  const bool same_length = size && *size == run_total(runs);
  std::optional<RawDevice> opened;
  try {
    opened.emplace(source_path);
  } catch (const std::system_error&) {
    // The card is gone: the copy made from it, in this user's private folder, is what is left.
    if (same_length) return path_utf8(target);
    throw;
  }
  RawDevice& dev = *opened;
  // A copy made before is reused only while it still has the record's length and bytes;
  // anything else there is made anew.
  if (same_length && holds_the_records_bytes(target, *size, dev, rec, runs)) return path_utf8(target);
  std::error_code ec;
  fs::remove(target, ec);
  ExtractOptions opts;
  opts.allow_unreadable = true;
  opts.cancel = cancel;
  try {
    if (rec.data) return extract_region(dev, *rec.data, path_utf8(target), opts).path;
    return extract_region(dev, runs, path_utf8(target), opts).path;
  } catch (const std::system_error& e) {
    // Another opening of the same record finished first: its copy is this record's too.
    if (e.code() == std::errc::file_exists && platform::own_file_size(target) == run_total(runs))
      return path_utf8(target);
    throw;
  }
}

}  // namespace sorvel::core
