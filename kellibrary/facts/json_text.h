// JSON string literals escaped the way Go's encoding/json writes them, so
// tools that read the agent's JSON lines see the same bytes as ever.
//
//   JsonString("a<b & \"c\"\n")  -> "a\u003cb \u0026 \"c\"\n"  (with quotes)
//   JsonString("\xff")           -> "\ufffd"
//   JsonString("\u2028")         -> "\u2028"  (escaped, six characters)
#ifndef KELLIBRARY_FACTS_JSON_TEXT_H_
#define KELLIBRARY_FACTS_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace kellibrary {

// `text` as a JSON string with its double quotes: \" and \\; \n, \r, \t;
// other bytes below 0x20 as \u00xx; "<", ">", "&" as \u003c, \u003e,
// \u0026; U+2028 and U+2029 as \u2028 and \u2029; each byte that is not
// part of valid UTF-8 as \ufffd; everything else unchanged.
std::string JsonString(std::string_view text);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_JSON_TEXT_H_
