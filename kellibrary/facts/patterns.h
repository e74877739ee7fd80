// Regular expressions with Go's regexp semantics, over RE2.
//
// Patterns are RE2 syntax, searched unanchored unless they hold ^ or $,
// leftmost-first; they are compiled on first use and kept. An invalid
// pattern matches nothing. In text that is not valid UTF-8 each stray byte
// is one character (U+FFFD), as Go treats it.
//
//   MatchString("(?i)R[S]?P", "0/rp0/CPU0")                 -> true
//   FindStringSubmatch("(\\d+)\\.(\\d+)", "v 1.22")          -> {"1.22", "1", "22"}
//   FindAllStringSubmatch("a*", "baaac")                      -> {{""}, {"aaa"}, {""}}
//   ReplaceAllString(".*(\\d+)/LC\\d+.*", "12/LC0", "$1")     -> "2"
//   SplitRegex(";", "a;;b")                                   -> {"a", "", "b"}
#ifndef KELLIBRARY_FACTS_PATTERNS_H_
#define KELLIBRARY_FACTS_PATTERNS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kellibrary {

// Forgets every compiled pattern (those in use stay valid until their
// search ends): an idle process gives their memory back.
void DropCompiledPatterns();

// Empty when `pattern` compiles, else RE2's reason.
std::string PatternError(std::string_view pattern);

bool MatchString(std::string_view pattern, std::string_view text);

// The leftmost match and its groups ({} when no match); a group that took
// no part in the match is "".
std::vector<std::string> FindStringSubmatch(std::string_view pattern,
                                            std::string_view text);

// The leftmost match ("" when none).
std::string FindString(std::string_view pattern, std::string_view text);

// Successive non-overlapping matches, at most n (all when n < 0). An empty
// match right after a previous match is skipped, as in Go.
std::vector<std::vector<std::string>> FindAllStringSubmatch(
    std::string_view pattern, std::string_view text, int n = -1);

// Every match replaced by `repl`, in which $1, ${1}, $name and $$ expand as
// in Go's Regexp.Expand.
std::string ReplaceAllString(std::string_view pattern, std::string_view text,
                             std::string_view repl);

// Go's Regexp.Split(text, n).
std::vector<std::string> SplitRegex(std::string_view pattern,
                                    std::string_view text, int n = -1);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_PATTERNS_H_
