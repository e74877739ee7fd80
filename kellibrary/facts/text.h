// Small text helpers with Go's strings semantics.
//
//   SplitString("a\n\nb", "\n")  -> {"a", "", "b"}
//   SplitString("", "\n")        -> {""}
//   RemoveCrLf("x\r\ny\n")       -> "xy"
#ifndef KELLIBRARY_FACTS_TEXT_H_
#define KELLIBRARY_FACTS_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace kellibrary {

// Go's strings.Split: `sep` non-empty; every piece counts, empty ones too.
std::vector<std::string> SplitString(std::string_view text,
                                     std::string_view sep);

// `text` without any carriage return or line feed.
std::string RemoveCrLf(std::string_view text);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_TEXT_H_
