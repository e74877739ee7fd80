#include "kellibrary/facts/text.h"

#include <string>
#include <string_view>
#include <vector>

namespace kellibrary {

std::vector<std::string> SplitString(std::string_view text,
                                     std::string_view sep) {
  std::vector<std::string> pieces;
  if (sep.empty()) {
    // Go splits after each UTF-8 sequence; a stray byte is a piece of its
    // own. Not a case callers rely on, but it must not loop or crash.
    size_t i = 0;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i]);
      size_t n = c < 0x80                 ? 1
                 : c >= 0xC2 && c <= 0xDF ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 1;
      if (n > text.size() - i) n = 1;
      for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
      }
      pieces.emplace_back(text.substr(i, n));
      i += n;
    }
    return pieces;
  }
  size_t begin = 0;
  for (size_t at = text.find(sep); at != std::string_view::npos;
       at = text.find(sep, begin)) {
    pieces.emplace_back(text.substr(begin, at - begin));
    begin = at + sep.size();
  }
  pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::string RemoveCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace kellibrary
