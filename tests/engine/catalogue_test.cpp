// The type catalogue shared by the command line and the application.

#include "engine/catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvel {
namespace {

// Walks the categories and checks the reverse map CAT_OF() against them in both directions: each
// listed extension must map back to its category, and the map may hold no others.
TEST(Catalogue, CategoriesInDisplayOrderWithEveryExtensionOnce) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::size_t total = 0;
  for (const auto& c : CATEGORIES()) {
    names.push_back(c.name);
    for (const auto& e : c.exts) {
      // The second member of the insert result is false when the extension was already there,
      // which is how a duplicate shows.
      EXPECT_TRUE(seen.insert(e).second) << e << " stands in two categories";
      EXPECT_EQ(CAT_OF().at(e), c.name);
      ++total;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Photo", "Video", "Document", "Audio", "Others", "System File"}));
  // Each listed extension was found in the map above, so equal counts leave no room for an entry
  // that no category lists.
  EXPECT_EQ(CAT_OF().size(), total);
  // The rows' extensions, then those a file's content names, in the category of what they are.
  for (const auto& [ext, cat] : std::vector<std::pair<std::string, std::string>>{{"docx", "Document"},
                                                                                 {"xls", "Document"},
                                                                                 {"heif", "Photo"},
                                                                                 {"dng", "Photo"},
                                                                                 {"m4a", "Audio"},
                                                                                 {"3gp", "Video"},
                                                                                 {"msi", "Others"}})
    EXPECT_EQ(category_of(ext), cat) << ext;
  // The last category is "System File". It lists no extension, so the ticking rules below can do
  // without it.
  EXPECT_TRUE(CATEGORIES().back().exts.empty());
}

TEST(Catalogue, EveryCarvableTypeHasACategory) {
  // Looks in the map itself, because category_of() answers "Others" for an unknown extension and
  // would hide a missing entry.
  for (const auto& ext : carvable_exts()) EXPECT_EQ(CAT_OF().count(ext), 1u) << ext;
}

// The extensions people's files have, each where it belongs; anything else is "Others".
TEST(Catalogue, KnowsTheExtensionsPeopleHave) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"Photo", {"jpeg", "jpe", "tiff", "heif", "avif", "webp", "dng", "arw", "orf", "rw2", "raf", "cr3"}},
      {"Video", {"m4v", "mkv", "3gp", "wmv", "mpg", "mts", "m2ts", "webm"}},
      {"Document", {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "txt", "csv", "epub"}},
      {"Audio", {"m4a", "aac", "flac", "ogg", "opus", "wma"}},
      {"Others", {"7z", "rar", "tar", "tgz", "iso"}},
  };
  for (const auto& [category, exts] : want)
    for (const auto& ext : exts) EXPECT_EQ(category_of(ext), category) << ext;
  // The lookup is case-sensitive: "JPG" falls through to "Others" although "jpg" is a photo, so
  // callers must pass lower case.
  for (const std::string ext : {"", "JPG", "xyz", "bak"}) EXPECT_EQ(category_of(ext), "Others") << ext;
}

// No category ticked, or every one that has extensions, is no filter at all: an extension
// that no category names is taken too. Some ticked take their own, "Others" the rest.
TEST(Catalogue, TickedCategoriesTakeTheirFiles) {
  // "System File" is left out on purpose: this set must count as complete both with and without
  // it.
  const std::set<std::string> every = {"Photo", "Video", "Document", "Audio", "Others"};
  std::set<std::string> with_system = every;
  with_system.insert("System File");
  EXPECT_TRUE(covers_every_category(every));
  EXPECT_TRUE(covers_every_category(with_system));
  // Without "Others" the set is a real filter, since files of unknown extension would be left out.
  EXPECT_FALSE(covers_every_category({"Photo", "Video", "Document", "Audio"}));
  // All three sets mean no filter, so even an unknown extension and an empty one must be taken.
  for (const auto& ticked : {std::set<std::string>{}, every, with_system})
    for (const std::string ext : {"jpg", "docx", "xyz", ""}) EXPECT_TRUE(ticked_categories_take(ticked, ext)) << ext;
  EXPECT_TRUE(ticked_categories_take({"Photo"}, "jpeg"));
  EXPECT_FALSE(ticked_categories_take({"Photo"}, "txt"));
  // No category needs to list "xyz"; it reaches "Others" through the fallback.
  EXPECT_TRUE(ticked_categories_take({"Others"}, "xyz"));
  EXPECT_TRUE(ticked_categories_take({"Others"}, "iso"));
  EXPECT_FALSE(ticked_categories_take({"Others"}, "mp4"));
}

// One list as typed by the user and the set it must give. The scope decides whether an extension
// that can't be carved is an error.
struct ParseCase {
  const char* name;
  const char* text;
  TypeScope scope;
  std::optional<std::set<std::string>> want;  // absent: TypeListError
};

class ParseTypeList : public ::testing::TestWithParam<ParseCase> {};

// A case with a wanted set compares it whole, so order and repeats in the text don't matter. A
// case without one must throw TypeListError itself; another exception type fails too.
TEST_P(ParseTypeList, ReadsOneRuleForEveryCommand) {
  const auto& c = GetParam();
  if (c.want) {
    EXPECT_EQ(parse_type_list(c.text, c.scope), *c.want);
  } else {
    EXPECT_THROW((void)parse_type_list(c.text, c.scope), TypeListError);
  }
}

using S = std::set<std::string>;
// Items are split at commas, trimmed, freed of a leading dot and lower-cased: " .JPG , Png " gives
// jpg and png. Empty items are skipped, but a list with nothing left is an error, as " , ," and
// "." show. One item that can't be carved refuses the whole list: "jpg,txt" throws instead of
// giving jpg. Under the wider scope txt is accepted. The Greek case needs lower-casing beyond
// ASCII.
INSTANTIATE_TEST_SUITE_P(
    Lists, ParseTypeList,
    ::testing::Values(ParseCase{"plain", "jpg,png", TypeScope::carvable, S{"jpg", "png"}},
                      ParseCase{"case_blanks_and_dot", " .JPG , Png ", TypeScope::carvable, S{"jpg", "png"}},
                      ParseCase{"tab_before_item", "\tJPG", TypeScope::carvable, S{"jpg"}},
                      ParseCase{"tab_before_item_any", "\tJPG", TypeScope::any, S{"jpg"}},
                      ParseCase{"empty_items_ignored", "jpg,,png,", TypeScope::any, S{"jpg", "png"}},
                      ParseCase{"nothing_left", " , ,", TypeScope::any, std::nullopt},
                      ParseCase{"empty", "", TypeScope::carvable, std::nullopt},
                      ParseCase{"not_carvable", "jpg,txt", TypeScope::carvable, std::nullopt},
                      ParseCase{"named_by_content", "docx,heif", TypeScope::carvable, S{"docx", "heif"}},
                      ParseCase{"any_extension_for_listing", "txt,DOCX", TypeScope::any, S{"txt", "docx"}},
                      ParseCase{"unicode_lower_case", "ΚΕΙΜΕΝΟ", TypeScope::any, S{"κειμενο"}},
                      ParseCase{"lone_dot", ".", TypeScope::any, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvel
