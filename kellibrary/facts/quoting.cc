#include "kellibrary/facts/quoting.h"

#include <string>
#include <string_view>

namespace kellibrary {

// A NUL byte cannot pass through an argv string: the line would end there,
// inside the quotes, and bash would reject or half-run it. Both helpers drop
// it so the line stays whole.

std::string DoubleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '\0') continue;
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

bool IsSafeWordChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '_':
    case '.':
    case '/':
    case ':':
    case '@':
    case '%':
    case '+':
    case ',':
    case '=':
    case '-':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ShellWord(std::string_view text) {
  bool safe = !text.empty();
  for (char c : text) safe = safe && IsSafeWordChar(c);
  if (safe) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\0') continue;
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace kellibrary
