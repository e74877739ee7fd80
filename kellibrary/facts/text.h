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

// Length of the UTF-8 sequence at s[i] as Go's utf8.DecodeRune accepts it
// (no overlong forms, surrogates or values above U+10FFFF), 0 when invalid.
//   Utf8SequenceLength("\xC3\xA9", 0) -> 2
//   Utf8SequenceLength("\xED\xA0\x80", 0) -> 0  (a surrogate)
size_t Utf8SequenceLength(std::string_view s, size_t i);

// A text the way Go's %q shows it in a message: in double quotes, with
// backslash escapes for quotes, backslashes and control characters.
//   GoQuoted("sleep \"30\"\n") -> "\"sleep \\\"30\\\"\\n\""
std::string GoQuoted(std::string_view text);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_TEXT_H_
