#include "engine/catalogue.hpp"

#include <algorithm>

#include "engine/carve/signatures.hpp"
#include "platform/text.hpp"
#include "platform/unicode_lower.hpp"

namespace sorvel {

namespace {

// What the deep scan names by a file's content beyond its rows (CONTENT_KINDS() and the
// rows of camera raw files), by category: each list follows the category's own.
const std::vector<std::pair<std::string, std::vector<std::string>>> kNamedByContent = {
    {"Photo", {"heif", "avif", "webp", "cr3", "arw", "dng", "gpr", "pef", "orf", "rw2", "raf"}},
    {"Video", {"m4v", "3gp", "3g2"}},
    {"Document", {"docx", "xlsx", "pptx", "doc", "xls", "ppt", "odt", "ods", "odp", "epub", "msg"}},
    {"Audio", {"m4a"}},
    {"Others", {"msi"}},
};

}  // namespace

const std::vector<Category>& CATEGORIES() {
  static const std::vector<Category> table = [] {
    std::vector<Category> t = {
        {"Photo", "jpg, png, cr2, nef, etc.", {"jpg", "png", "heic", "gif", "bmp", "tif", "cr2", "nef"}, "#f59e0b"},
        {"Video", "mp4, mov, avi, etc.", {"mp4", "mov", "avi"}, "#8b5cf6"},
        {"Document", "pdf, xls, doc, etc.", {"pdf", "zip", "ole", "sqlite"}, "#22c55e"},
        {"Audio", "mp3, wav, etc.", {"mp3", "wav"}, "#ef4444"},
        {"Others", "Other Types", {"rar", "7z", "gz"}, "#f59e0b"},
        {"System File", "Drivers, config, etc.", {}, "#94a3b8"},
    };
    for (auto& c : t)
      for (const auto& [name, exts] : kNamedByContent)
        if (c.name == name) c.exts.insert(c.exts.end(), exts.begin(), exts.end());
    return t;
  }();
  return table;
}

const std::map<std::string, std::string>& CAT_OF() {
  static const std::map<std::string, std::string> index = [] {
    std::map<std::string, std::string> m;
    for (const auto& c : CATEGORIES())
      for (const auto& e : c.exts) m.emplace(e, c.name);
    return m;
  }();
  return index;
}

const std::string& category_of(const std::string& ext) {
  static const std::string others = "Others";
  const auto& index = CAT_OF();
  const auto it = index.find(ext);
  return it == index.end() ? others : it->second;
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
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    std::string item = platform::trim_white_space(text.substr(from, comma - from));
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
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
