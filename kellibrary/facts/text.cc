/*
 * Splits, filters, measures and quotes byte strings in the style of Go's standard library, taking
 * std::string_view input and returning new std::string values. SplitString has two paths: a
 * non-empty separator cuts at each match, and an empty one cuts after each UTF-8 sequence. That
 * empty-separator path checks only the lead byte and the continuation bits, which is looser than
 * Utf8SequenceLength. RemoveCrLf and GoQuoted walk the text one byte at a time, and no function
 * keeps state between calls.
 */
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
      // The expected length comes from the lead byte alone. Stray continuation bytes 0x80-0xBF,
      // 0xC0, 0xC1 and 0xF5-0xFF all fall to 1, so each becomes a piece of its own.
      size_t n = c < 0x80                 ? 1
                 : c >= 0xC2 && c <= 0xDF ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 1;
      // A sequence cut off by the end of the text shrinks to its lead byte, which also stops the
      // continuation check below from reading past the end.
      if (n > text.size() - i) n = 1;
      for (size_t k = 1; k < n; ++k) {
        // Any byte that is not a continuation byte demotes the whole sequence to its lead byte;
        // for example "\xC3a" gives the pieces "\xC3" and "a".
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
      }
      pieces.emplace_back(text.substr(i, n));
      i += n;
    }
    return pieces;
  }
  size_t begin = 0;
  // Each search restarts just after the previous match, so matches never overlap: for "aaa" with
  // "aa" it finds 0, then searches from 2, finds nothing, and yields "" and "a".
  for (size_t at = text.find(sep); at != std::string_view::npos;
       at = text.find(sep, begin)) {
    pieces.emplace_back(text.substr(begin, at - begin));
    begin = at + sep.size();
  }
  // The tail is always added, so the result has one more piece than there are matches, and a
  // trailing separator or an empty text ends in an empty piece.
  pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::string RemoveCrLf(std::string_view text) {
  std::string out;
  // The output is never longer than the input.
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Requires i < s.size(), because the lead byte is read without a bounds check. Each branch first
// makes sure enough bytes remain before it reads continuation bytes.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are missing from this range because they could only encode values below 0x80;
  // they fall through to the final 0.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::string GoQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes 0x80 and above out of the control range, so UTF-8 such
  // as "é" is copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Any remaining control byte and DEL become two lowercase hex digits: 0x1b gives \x1b, and
        // 0x00 gives \x00.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace kellibrary
