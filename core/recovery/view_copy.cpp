#include "core/recovery/view_copy.hpp"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/recovery/plain_name.hpp"
#include "engine/carve/carver.hpp"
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

// A folder of ours, not a link someone else left in a shared temporary folder.
void make_real_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) throw std::system_error(ec, path_utf8(dir));
  if (fs::is_symlink(st) || !fs::is_directory(st))
    throw std::system_error(std::make_error_code(std::errc::not_a_directory), path_utf8(dir));
}

}  // namespace

fs::path view_folder() { return platform::system_temp_dir() / fs::path(VIEW_FOLDER_NAME); }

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
  make_real_folder(target.parent_path().parent_path());
  make_real_folder(target.parent_path());
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(target, ec))) return path_utf8(target);
  ExtractOptions opts;
  opts.allow_unreadable = true;
  opts.cancel = cancel;
  const std::vector<Extent> runs = rec.extents.empty() ? std::vector<Extent>{{rec.offset, rec.size}} : rec.extents;
  try {
    if (rec.data) {
      RawDevice dev(source_path);
      return extract_region(dev, *rec.data, path_utf8(target), opts).path;
    }
    return extract_region(source_path, runs, path_utf8(target), opts).path;
  } catch (const std::system_error& e) {
    // Another opening of the same record finished first: its copy is this record's too.
    if (e.code() == std::errc::file_exists && fs::is_regular_file(fs::symlink_status(target, ec)))
      return path_utf8(target);
    throw;
  }
}

}  // namespace sorvel::core
