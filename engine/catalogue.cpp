/*
 * Sorts extensions into display categories and turns a user's choice of types into a filter. The
 * category table is the one source for that: the extension index is built from it, and both the
 * category lookup and the ticked filter go through the index. What the deep scan can deliver comes
 * from the signature and content-kind tables instead, and the list parser checks against that set.
 * The tables are function-local statics, built on first call and handed out by reference.
 */
#include "engine/catalogue.hpp"

#include <algorithm>

#include "engine/carve/signatures.hpp"
#include "platform/text.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel {

const std::vector<Category>& CATEGORIES() {
  // One row per category. The extensions of the deep scan's rows ("ole", "sqlite", ...)
  // stand where their files belong; any extension no row names is shown under "Others".
  static const std::vector<Category> table = {
      {"Photo",
       "jpg, png, heic, webp, tif, raw, etc.",
       {"jpg",  "jpeg", "jpe", "png", "heic", "heif", "avif", "webp", "gif", "bmp", "tif",
        "tiff", "cr2",  "cr3", "nef", "dng",  "arw",  "orf",  "rw2",  "raf", "gpr", "pef"},
       "#f59e0b"},
      {"Video",
       "mp4, mov, avi, mkv, 3gp, etc.",
       {"mp4", "mov", "avi", "m4v", "mkv", "3gp", "3g2", "wmv", "mpg", "mts", "m2ts", "webm"},
       "#8b5cf6"},
      {"Document",
       "pdf, docx, xlsx, pptx, txt, etc.",
       {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "txt", "csv", "epub", "msg",
        "zip", "ole", "sqlite"},
       "#22c55e"},
      {"Audio", "mp3, wav, m4a, flac, etc.", {"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "wma"}, "#ef4444"},
      {"Others", "rar, 7z, iso and every other type", {"rar", "7z", "gz", "tar", "tgz", "iso", "msi"}, "#f59e0b"},
      {"System File", "Drivers, config, etc.", {}, "#94a3b8"},
  };
  return table;
}

const std::map<std::string, std::string>& CAT_OF() {
  static const std::map<std::string, std::string> index = [] {
    std::map<std::string, std::string> m;
    // emplace keeps the first entry, so an extension named in two rows would belong to the earlier
    // one.
    for (const auto& c : CATEGORIES())
      for (const auto& e : c.exts) m.emplace(e, c.name);
    return m;
  }();
  return index;
}

const std::string& category_of(const std::string& ext) {
  // Static because a reference to it is returned.
  static const std::string others = "Others";
  const auto& index = CAT_OF();
  const auto it = index.find(ext);
  return it == index.end() ? others : it->second;
}

bool covers_every_category(const std::set<std::string>& ticked) {
  // A row without extensions is passed over, so leaving "System File" unticked still counts as
  // ticking everything.
  return std::all_of(CATEGORIES().begin(), CATEGORIES().end(),
                     [&](const Category& c) { return c.exts.empty() || ticked.contains(c.name); });
}

bool ticked_categories_take(const std::set<std::string>& ticked, const std::string& ext) {
  return ticked.empty() || covers_every_category(ticked) || ticked.contains(category_of(ext));
}

const std::set<std::string>& carvable_exts() {
  static const std::set<std::string> exts = [] {
    std::set<std::string> s;
    for (const auto& sig : SIGNATURES()) s.insert(sig.ext);
    for (const auto& kind : CONTENT_KINDS()) s.insert(kind.ext);
    return s;
  }();
  return exts;
}

std::set<std::string> parse_type_list(std::string_view text, TypeScope scope) {
  std::set<std::string> out;
  std::size_t from = 0;
  // The bound is inclusive so that an empty text or a trailing comma gives one last empty item,
  // which is ignored. After the last item, comma is text.size() and from becomes one more, which
  // ends the loop.
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::string item = platform::trim_white_space(text.substr(from, comma - from));
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
    // Lower-cased before the lookup, which compares exactly: " .JPG" is trimmed, loses its dot and
    // becomes "jpg".
    item = platform::unicode_lower(item);
    if (!item.empty()) {
      if (scope == TypeScope::carvable && carvable_exts().count(item) == 0) {
        std::string known;
        for (const auto& k : carvable_exts()) known += (known.empty() ? "" : ",") + k;
        throw TypeListError("unknown type '" + item + "' (known: " + known + ")");
      }
      out.insert(std::move(item));
    }
    from = comma + 1;
  }
  if (out.empty()) throw TypeListError("needs at least one extension, e.g. jpg,png");
  return out;
}

}  // namespace sorvel
