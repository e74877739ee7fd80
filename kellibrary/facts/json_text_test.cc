#include "kellibrary/facts/json_text.h"

#include <string>

#include "gtest/gtest.h"

namespace kellibrary {
namespace {

TEST(JsonStringTest, GoEscaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"r1", R"("r1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {"<x>&", R"("\u003cx\u003e\u0026")"},
      {std::string("\0\x01\x08\x0c\x1f", 5),
       R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                              // cut sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // > U+10FFFF
      {"\xe2\x28\xa1", R"("\ufffd(\ufffd")"},
  };
  // The input goes into the failure message so the failing row can be found.
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kellibrary
