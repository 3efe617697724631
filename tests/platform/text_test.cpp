#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvel::platform {
namespace {

// Only A-Z change: bytes of UTF-8 (Ä is C3 84, its lead byte one a Latin-1 locale would
// lower) and everything else come back as they were.
TEST(AsciiLower, LowersAToZAndNothingElse) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"REMOVABLE", "removable"}, Case{"AbC-09_@[`{", "abc-09_@[`{"},
        Case{"ÄÖÜ Straße", "ÄÖÜ straße"}, Case{std::string("\xC0\xDE\xFF", 3), std::string("\xC0\xDE\xFF", 3)}}) {
    EXPECT_EQ(ascii_lower(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace sorvel::platform
