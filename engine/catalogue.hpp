#pragma once
// The file types sorvel knows, in one place: the categories of the type dialog and the
// category tree, which extension belongs to which category, which extensions the deep
// scan can find at all, and the one reading of a "--types" list.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

struct Category {
  std::string name;
  std::string description;        // display text of the type dialog
  std::vector<std::string> exts;  // lower case, no dot, in display order
  std::string colour;             // "#rrggbb"
};

// The six categories, in display order; "System File" has no extension.
const std::vector<Category>& CATEGORIES();

// Extension to category name over every extension of CATEGORIES().
const std::map<std::string, std::string>& CAT_OF();

// The category of a file with this extension: CAT_OF(), else "Others".
const std::string& category_of(const std::string& ext);

// True when the ticked categories (by name) are every category that has extensions: then
// the choice is no filter, and every file is listed whatever its extension.
bool covers_every_category(const std::set<std::string>& ticked);

// Whether a file of this extension is among the ticked categories: every file when none is
// ticked or all are, else those whose category_of() is ticked ("Others" taking every
// extension no other category names).
bool ticked_categories_take(const std::set<std::string>& ticked, const std::string& ext);

// Every extension the deep scan can deliver: its rows', and those a file's content names.
const std::set<std::string>& carvable_exts();

// A "--types" list that cannot be read; the message says why.
struct TypeListError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

enum class TypeScope {
  any,       // the quick scan lists files of any extension
  carvable,  // the deep scan: an extension it can never find is a mistake
};

// Reads a comma-separated list of extensions: each item trimmed of white space, a leading
// dot dropped, lower-cased (Unicode); empty items ignored. Throws TypeListError when
// nothing is left, or, for TypeScope::carvable, when an item is not carvable.
std::set<std::string> parse_type_list(std::string_view text, TypeScope scope);

}  // namespace sorvel
