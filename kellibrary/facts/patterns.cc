#include "kellibrary/facts/patterns.h"

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

// Some patterns come from request data, so the cache must not grow without
// bound; starting over is cheap next to a compile per call.
constexpr size_t kMaxCachedPatterns = 1024;

struct PatternCache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const RE2>, std::less<>> compiled;
};

PatternCache& Cache() {
  static PatternCache cache;
  return cache;
}

std::shared_ptr<const RE2> Compile(std::string_view pattern) {
  PatternCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mu);
    auto it = cache.compiled.find(pattern);
    if (it != cache.compiled.end()) return it->second;
  }
  // Compile outside the lock: a slow pattern must not stall other threads.
  RE2::Options options;
  options.set_log_errors(false);
  options.set_longest_match(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern), options);
  std::lock_guard<std::mutex> lock(cache.mu);
  if (cache.compiled.size() >= kMaxCachedPatterns) cache.compiled.clear();
  // Another thread may have won the race; either compilation is fine.
  return cache.compiled.emplace(std::string(pattern), re).first->second;
}

// Length of the run of ASCII bytes that `text` starts with, 8 bytes at a
// time: capture files of many MiB are mostly ASCII, and this check runs
// before every search.
size_t AsciiPrefix(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// The text as RE2 searches it. Go reads each byte of an invalid sequence as
// U+FFFD, which `.`, `\S` and negated classes match, while RE2 in UTF-8 mode
// matches no invalid byte at all. So invalid text is searched with every
// such byte replaced by U+FFFD, and match offsets are mapped back to the
// original bytes; valid text is searched as it is.
class Subject {
 public:
  explicit Subject(std::string_view text) : original_(text) {
    size_t i = AsciiPrefix(text);
    while (i < text.size()) {
      const size_t n = Utf8SequenceLength(text, i);
      if (n == 0) break;
      i += n;
    }
    if (i == text.size()) {
      searched_ = text;
      return;
    }
    fixed_.reserve(text.size() + 16);
    to_original_.reserve(text.size() + 16);
    for (i = 0; i < text.size();) {
      size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        fixed_ += "\xEF\xBF\xBD";
        to_original_.insert(to_original_.end(), 3, i);
        n = 1;
      } else {
        fixed_.append(text.substr(i, n));
        for (size_t k = 0; k < n; ++k) to_original_.push_back(i + k);
      }
      i += n;
    }
    to_original_.push_back(text.size());
    searched_ = fixed_;
  }

  std::string_view searched() const { return searched_; }
  size_t size() const { return searched_.size(); }

  // Width of the character at `pos` of the searched text (valid UTF-8 by
  // construction), 0 at the end.
  size_t RuneWidth(size_t pos) const {
    if (pos >= searched_.size()) return 0;
    const auto c = static_cast<unsigned char>(searched_[pos]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return n <= searched_.size() - pos ? n : 1;
  }

  size_t ToOriginal(size_t pos) const {
    return to_original_.empty() ? pos : to_original_[pos];
  }

  // The original bytes between two offsets of the searched text.
  std::string_view Slice(size_t begin, size_t end) const {
    const size_t b = ToOriginal(begin);
    return original_.substr(b, ToOriginal(end) - b);
  }

 private:
  std::string_view original_;
  std::string_view searched_;
  std::string fixed_;
  std::vector<size_t> to_original_;
};

// One match: offsets into the searched text per group, -1 when the group
// took no part.
struct Match {
  std::vector<std::ptrdiff_t> bounds;  // 2 per group
  size_t begin() const { return static_cast<size_t>(bounds[0]); }
  size_t end() const { return static_cast<size_t>(bounds[1]); }
};

// Leftmost-first match starting at or after `pos`, with the whole text as
// context, so ^ and \b see what precedes `pos`.
bool SearchFrom(const RE2& re, const Subject& subject, size_t pos,
                bool with_groups, Match* match) {
  const int groups = with_groups ? re.NumberOfCapturingGroups() + 1 : 1;
  std::vector<re2::StringPiece> found(groups);
  const re2::StringPiece text(subject.searched().data(), subject.size());
  if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, found.data(),
                groups)) {
    return false;
  }
  match->bounds.assign(2 * groups, -1);
  for (int g = 0; g < groups; ++g) {
    if (found[g].data() == nullptr) continue;
    match->bounds[2 * g] = found[g].data() - text.data();
    match->bounds[2 * g + 1] = match->bounds[2 * g] + found[g].size();
  }
  return true;
}

std::string Group(const Subject& subject, const Match& match, size_t g) {
  if (2 * g + 1 >= match.bounds.size() || match.bounds[2 * g] < 0) return "";
  return std::string(
      subject.Slice(match.bounds[2 * g], match.bounds[2 * g + 1]));
}

std::vector<std::string> Groups(const Subject& subject, const Match& match) {
  std::vector<std::string> out;
  for (size_t g = 0; 2 * g < match.bounds.size(); ++g) {
    out.push_back(Group(subject, match, g));
  }
  return out;
}

// Go's allMatches: every delivered match, at most n (all when n < 0).
std::vector<Match> AllMatches(const RE2& re, const Subject& subject, int n,
                              bool with_groups) {
  std::vector<Match> out;
  const size_t end = subject.size();
  std::ptrdiff_t prev_match_end = -1;
  for (size_t pos = 0;
       (n < 0 || out.size() < static_cast<size_t>(n)) && pos <= end;) {
    Match m;
    if (!SearchFrom(re, subject, pos, with_groups, &m)) break;
    bool accept = true;
    if (m.end() == pos) {
      // An empty match right after the previous match is not a new one.
      if (static_cast<std::ptrdiff_t>(m.begin()) == prev_match_end) {
        accept = false;
      }
      const size_t width = subject.RuneWidth(pos);
      pos = width > 0 ? pos + width : end + 1;
    } else {
      pos = m.end();
    }
    prev_match_end = static_cast<std::ptrdiff_t>(m.end());
    if (accept) out.push_back(std::move(m));
  }
  return out;
}

// Go's extract: "1", "{1}", "name" at the start of `s` (just after a $).
// Sets *name, *num (-1 for a non-numeric name) and *used (bytes consumed).
bool ExtractName(std::string_view s, std::string* name, int* num,
                 size_t* used) {
  if (s.empty()) return false;
  const bool brace = s[0] == '{';
  if (brace) s.remove_prefix(1);
  // Letters, decimal digits and '_', in Unicode as Go's unicode.IsLetter
  // and unicode.IsDigit see them.
  static const RE2 kName("^[\\pL\\p{Nd}_]+");
  re2::StringPiece found;
  if (!kName.Match(re2::StringPiece(s.data(), s.size()), 0, s.size(),
                   RE2::UNANCHORED, &found, 1)) {
    return false;
  }
  size_t i = found.size();
  if (brace) {
    if (i >= s.size() || s[i] != '}') return false;
    ++i;
  }
  *name = std::string(found.data(), found.size());
  *num = 0;
  for (char c : *name) {
    if (c < '0' || c > '9' || *num >= 100000000) {
      *num = -1;
      break;
    }
    *num = *num * 10 + (c - '0');
  }
  if (name->size() > 1 && (*name)[0] == '0') *num = -1;  // no leading zeros
  *used = i + (brace ? 1 : 0);
  return true;
}

// Go's Regexp.Expand of `tmpl` for one match, appended to *out.
void Expand(const RE2& re, const Subject& subject, const Match& match,
            std::string_view tmpl, std::string* out) {
  while (!tmpl.empty()) {
    const size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out->append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out->push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string name;
    int num = -1;
    size_t used = 0;
    if (!ExtractName(tmpl, &name, &num, &used)) {
      out->push_back('$');  // a malformed reference stays as written
      continue;
    }
    tmpl.remove_prefix(used);
    if (num >= 0) {
      out->append(Group(subject, match, static_cast<size_t>(num)));
    } else {
      const auto& named = re.NamedCapturingGroups();
      auto it = named.find(name);
      if (it != named.end()) {
        out->append(Group(subject, match, static_cast<size_t>(it->second)));
      }
    }
  }
  out->append(tmpl);
}

}  // namespace

void DropCompiledPatterns() {
  PatternCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  cache.compiled.clear();
}

std::string PatternError(std::string_view pattern) {
  auto re = Compile(pattern);
  return re->ok() ? std::string() : re->error();
}

bool MatchString(std::string_view pattern, std::string_view text) {
  auto re = Compile(pattern);
  if (!re->ok()) return false;
  Subject subject(text);
  return RE2::PartialMatch(
      re2::StringPiece(subject.searched().data(), subject.size()), *re);
}

std::vector<std::string> FindStringSubmatch(std::string_view pattern,
                                            std::string_view text) {
  auto re = Compile(pattern);
  if (!re->ok()) return {};
  Subject subject(text);
  Match m;
  if (!SearchFrom(*re, subject, 0, /*with_groups=*/true, &m)) return {};
  return Groups(subject, m);
}

std::string FindString(std::string_view pattern, std::string_view text) {
  auto re = Compile(pattern);
  if (!re->ok()) return "";
  Subject subject(text);
  Match m;
  if (!SearchFrom(*re, subject, 0, /*with_groups=*/false, &m)) return "";
  return Group(subject, m, 0);
}

std::vector<std::vector<std::string>> FindAllStringSubmatch(
    std::string_view pattern, std::string_view text, int n) {
  auto re = Compile(pattern);
  if (!re->ok()) return {};
  Subject subject(text);
  std::vector<std::vector<std::string>> out;
  for (const Match& m : AllMatches(*re, subject, n, /*with_groups=*/true)) {
    out.push_back(Groups(subject, m));
  }
  return out;
}

std::string ReplaceAllString(std::string_view pattern, std::string_view text,
                             std::string_view repl) {
  auto re = Compile(pattern);
  if (!re->ok()) return std::string(text);
  Subject subject(text);
  const bool with_groups = repl.find('$') != std::string_view::npos;
  const size_t end = subject.size();
  std::string out;
  size_t last_match_end = 0;
  size_t search_pos = 0;
  while (search_pos <= end) {
    Match m;
    if (!SearchFrom(*re, subject, search_pos, with_groups, &m)) break;
    out.append(subject.Slice(last_match_end, m.begin()));
    // No replacement for an empty match right after a previous match, or
    // a pattern matching both "" and more would replace twice.
    if (m.end() > last_match_end || m.begin() == 0) {
      if (with_groups) {
        Expand(*re, subject, m, repl, &out);
      } else {
        out.append(repl);
      }
    }
    last_match_end = m.end();
    // Always advance at least one character.
    const size_t width = subject.RuneWidth(search_pos);
    if (search_pos + width > m.end()) {
      search_pos += width;
    } else if (search_pos + 1 > m.end()) {
      ++search_pos;
    } else {
      search_pos = m.end();
    }
  }
  out.append(subject.Slice(last_match_end, end));
  return out;
}

std::vector<std::string> SplitRegex(std::string_view pattern,
                                    std::string_view text, int n) {
  if (n == 0) return {};
  auto re = Compile(pattern);
  if (!re->ok()) return {std::string(text)};
  if (!pattern.empty() && text.empty()) return {""};
  Subject subject(text);
  std::vector<std::string> out;
  size_t begin = 0;
  size_t end = 0;
  for (const Match& m : AllMatches(*re, subject, n, /*with_groups=*/false)) {
    if (n > 0 && out.size() == static_cast<size_t>(n) - 1) break;
    end = m.begin();
    if (m.end() != 0) out.emplace_back(subject.Slice(begin, end));
    begin = m.end();
  }
  if (end != subject.size()) {
    out.emplace_back(subject.Slice(begin, subject.size()));
  }
  return out;
}

}  // namespace kellibrary
