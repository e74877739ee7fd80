#include "kellibrary/intake/request_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

using datastructs::TqrsData;
using Json = nlohmann::ordered_json;

// No request needs more than three levels; the cap keeps a hostile file
// from costing more than a bounded walk.
constexpr int kMaxDepth = 10000;

// A parse error can quote a whole unterminated string; the line stays short.
constexpr size_t kMaxMessage = 512;

// No request comes near this; a bigger file is refused before it is parsed.
constexpr size_t kMaxRequestBytes = 1024 * 1024;

enum class Kind { kLines, kPieces, kTruth, kText };

struct KeySpec {
  const char* name;
  Kind kind;
  std::vector<std::string> TqrsData::*list = nullptr;  // kLines, kPieces
  bool TqrsData::*flag = nullptr;                      // kTruth
  std::string TqrsData::*text = nullptr;               // kText
};

const KeySpec kKeys[] = {
    {"commands", Kind::kLines, &TqrsData::Commands},
    {"shell_commands", Kind::kLines, &TqrsData::ShellCommands},
    {"RetainLogs", Kind::kPieces, &TqrsData::RetainLogs},
    {"retainLogs", Kind::kPieces, &TqrsData::RetainLogs},
    {"NoRetainLogs", Kind::kPieces, &TqrsData::NoRetainLogs},
    {"noRetainLogs", Kind::kPieces, &TqrsData::NoRetainLogs},
    {"do_async", Kind::kTruth, nullptr, &TqrsData::DoAsync},
    {"do_tgz", Kind::kTruth, nullptr, &TqrsData::DoTgz},
    {"no_timestamp", Kind::kTruth, nullptr, &TqrsData::NoTimestamp},
    {"EventType", Kind::kText, nullptr, nullptr, &TqrsData::EventType},
    {"eventType", Kind::kText, nullptr, nullptr, &TqrsData::EventType},
    {"logdir", Kind::kText, nullptr, nullptr, &TqrsData::LogDir},
    {"node", Kind::kText, nullptr, nullptr, &TqrsData::Node},
    {"Node", Kind::kText, nullptr, nullptr, &TqrsData::Node},
    {"ProcName", Kind::kText, nullptr, nullptr, &TqrsData::ProcName},
    {"procName", Kind::kText, nullptr, nullptr, &TqrsData::ProcName},
    {"tag", Kind::kText, nullptr, nullptr, &TqrsData::Tag},
    {"submit_time", Kind::kText, nullptr, nullptr, &TqrsData::SubmitTime},
    {"aaa_user", Kind::kText, nullptr, nullptr, &TqrsData::AAA_user},
    {"AAA_USER", Kind::kText, nullptr, nullptr, &TqrsData::AAA_user},
};

int FindKey(const std::string& name) {
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (name == kKeys[i].name) return static_cast<int>(i);
  }
  return -1;
}

bool IsListKey(int key) {
  return kKeys[key].kind == Kind::kLines || kKeys[key].kind == Kind::kPieces;
}

// The value of one request key as far as the key table cares.
struct Value {
  enum Type { kString, kStrings, kOther } type = kOther;
  std::string text;                // kString
  std::vector<std::string> items;  // kStrings: the text elements, in order
};

struct Entry {
  int key;  // index into kKeys
  Value value;
};

// A member of the top-level object; only an object value carries keys.
struct Member {
  std::string name;
  bool is_object = false;
  std::vector<Entry> entries;  // in file order, a repeated key in place
};

// Length of the well-formed UTF-8 sequence at p, 0 when there is none.
int SequenceLength(const unsigned char* p, const unsigned char* end) {
  const size_t avail = static_cast<size_t>(end - p);
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i, unsigned char lo, unsigned char hi) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4
                                                                         : 0;
  }
  return 0;
}

// Walks the raw bytes and yields them with every byte that is not part of
// a well-formed UTF-8 sequence replaced by U+FFFD (EF BF BD), the way a
// lenient decoder reads them: one stray byte in a tag must not cost the
// whole request. Needs no copy of the content.
class Utf8Repair {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Utf8Repair() = default;
  Utf8Repair(const unsigned char* p, const unsigned char* end)
      : p_(p), end_(end) {
    Settle();
  }

  char operator*() const {
    static constexpr unsigned char kReplacement[] = {0xEF, 0xBF, 0xBD};
    return static_cast<char>(fill_ >= 0 ? kReplacement[fill_] : *p_);
  }

  Utf8Repair& operator++() {
    if (fill_ >= 0) {
      if (++fill_ < 3) return *this;
      fill_ = -1;
      ++p_;
      Settle();
      return *this;
    }
    ++p_;
    if (pending_ > 0) {
      --pending_;
    } else {
      Settle();
    }
    return *this;
  }

  Utf8Repair operator++(int) {
    Utf8Repair old = *this;
    ++*this;
    return old;
  }

  bool operator==(const Utf8Repair& o) const {
    return p_ == o.p_ && fill_ == o.fill_;
  }
  bool operator!=(const Utf8Repair& o) const { return !(*this == o); }

 private:
  // At the start of a sequence: pass it through, or replace its first byte.
  void Settle() {
    if (p_ == end_) return;
    const int n = SequenceLength(p_, end_);
    if (n == 0) {
      fill_ = 0;
    } else {
      pending_ = n - 1;
    }
  }

  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  int pending_ = 0;  // continuation bytes of the current sequence still due
  int fill_ = -1;    // byte of U+FFFD being yielded, -1 when passing through
};

// Keeps, while the parser walks the text, only what the key table needs:
// the member names of the top-level object and the request keys of the
// members whose value is an object. Arrays, numbers and strings anywhere
// else are walked but not kept, so a huge file costs little beyond itself.
// Members and keys keep the position of their first appearance and the
// value of their last, as nlohmann::ordered_json does.
class RequestSax : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override {
    return Scalar();
  }
  bool binary(binary_t&) override { return Scalar(); }

  bool string(string_t& val) override {
    if (depth_ == 1 && top_object_) {
      AddMember(false);
    } else if (depth_ == 2 && in_request_) {
      Value v;
      v.type = Value::kString;
      v.text = std::move(val);
      SetValue(std::move(v));
    } else if (depth_ == 3 && in_list_) {
      items_.push_back(std::move(val));
    }
    return true;
  }

  bool key(string_t& val) override {
    if (depth_ == 1) {
      member_ = std::move(val);
    } else if (depth_ == 2 && in_request_) {
      key_ = FindKey(val);
    }
    return true;
  }

  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }
  const std::deque<Member>& members() const { return members_; }

 private:
  bool Open(bool object) {
    if (depth_ >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    if (depth_ == 1) {
      top_object_ = object;
    } else if (depth_ == 2 && top_object_) {
      if (object) {
        in_request_ = true;
        request_.clear();
      } else {
        AddMember(false);
      }
    } else if (depth_ == 3 && in_request_) {
      if (!object && key_ >= 0 && IsListKey(key_)) {
        in_list_ = true;
        items_.clear();
      } else {
        SetValue(Value());
      }
    }
    return true;
  }

  bool Close() {
    if (depth_ == 3 && in_list_) {
      in_list_ = false;
      Value v;
      v.type = Value::kStrings;
      v.items = std::move(items_);
      items_.clear();
      SetValue(std::move(v));
    } else if (depth_ == 2 && in_request_) {
      in_request_ = false;
      AddMember(true);
    }
    --depth_;
    return true;
  }

  // A number, true, false or null. Inside a list such an element is not
  // text and is skipped; the other elements still count.
  bool Scalar() {
    if (depth_ == 1 && top_object_) {
      AddMember(false);
    } else if (depth_ == 2 && in_request_) {
      SetValue(Value());
    }
    return true;
  }

  void SetValue(Value v) {
    if (key_ < 0) return;
    for (Entry& e : request_) {
      if (e.key == key_) {
        e.value = std::move(v);
        return;
      }
    }
    request_.push_back(Entry{key_, std::move(v)});
  }

  void AddMember(bool is_object) {
    std::vector<Entry> entries;
    if (is_object) entries = std::move(request_);
    request_.clear();
    auto it = index_.find(member_);
    if (it != index_.end()) {
      Member& m = members_[it->second];
      m.is_object = is_object;
      m.entries = std::move(entries);
      return;
    }
    members_.push_back(
        Member{std::move(member_), is_object, std::move(entries)});
    member_.clear();
    // The deque never moves its elements, so the view stays valid.
    index_.emplace(members_.back().name, members_.size() - 1);
  }

  int depth_ = 0;
  bool top_object_ = false;  // the outermost value is an object
  bool in_request_ = false;  // the open depth-2 value is a member's object
  bool in_list_ = false;     // the open depth-3 value is a list key's array
  std::string member_;       // name of the member being read
  int key_ = -1;             // request key being read, -1 for others
  std::vector<Entry> request_;
  std::vector<std::string> items_;
  std::deque<Member> members_;
  std::unordered_map<std::string_view, size_t> index_;
  bool too_deep_ = false;
  std::string error_;
};

void PrintLine(std::string_view line) {
  fwrite(line.data(), 1, line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

// "[123 34 82 ...]": the bytes as unsigned decimals, written in pieces so
// that a large file needs no second copy.
void PrintBytes(std::string_view content) {
  std::string chunk = "[";
  for (size_t i = 0; i < content.size(); ++i) {
    if (i > 0) chunk += ' ';
    chunk += std::to_string(static_cast<unsigned char>(content[i]));
    if (chunk.size() >= 64 * 1024) {
      fwrite(chunk.data(), 1, chunk.size(), stdout);
      chunk.clear();
    }
  }
  chunk += "]\n";
  fwrite(chunk.data(), 1, chunk.size(), stdout);
  fflush(stdout);
}

// "[json.exception.parse_error.101] parse error at ..." without the tag,
// cut on a character boundary when overlong.
std::string DecoderMessage(const std::string& what) {
  std::string text = what;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  if (text.size() > kMaxMessage) {
    size_t keep = kMaxMessage;
    while (keep > 0 &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
      --keep;
    }
    text.resize(keep);
    text += "...";
  }
  return "invalid JSON: " + text;
}

// The parser takes a NUL byte for the end of the input, which would accept
// `{"R":{}}` followed by a NUL and anything at all. No JSON text holds a NUL
// byte, so its first one is the error.
bool NulFree(std::string_view content, std::string* message) {
  const size_t nul = content.find('\0');
  if (nul == std::string_view::npos) return true;
  const std::string_view before = content.substr(0, nul);
  const size_t line_start = before.rfind('\n');
  const size_t column =
      line_start == std::string_view::npos ? nul + 1 : nul - line_start;
  const size_t line =
      1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  *message = "invalid JSON: parse error at line " + std::to_string(line) +
             ", column " + std::to_string(column) + ": NUL byte in the text";
  return false;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// The value of the four hex digits after "\u" at `at`, -1 when there are
// not four.
int EscapeValue(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
    return -1;
  }
  int value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    if (!IsHex(text[i])) return -1;
    value = value * 16 + (text[i] <= '9'   ? text[i] - '0'
                          : text[i] <= 'F' ? text[i] - 'A' + 10
                                           : text[i] - 'a' + 10);
  }
  return value;
}

// Length of the JSON number at `at` (-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?),
// 0 when none starts there.
size_t NumberLength(std::string_view text, size_t at) {
  auto digits = [&](size_t i) {
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    return j - i;
  };
  size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size()) return 0;
  if (text[i] == '0') {
    ++i;
  } else {
    const size_t n = digits(i);
    if (n == 0) return 0;
    i += n;
  }
  if (i < text.size() && text[i] == '.') {
    const size_t n = digits(i + 1);
    if (n == 0) return 0;
    i += 1 + n;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t n = digits(j);
    if (n == 0) return 0;
    i = j + n;
  }
  return i - at;
}

// Valid JSON that the parser refuses, made acceptable without moving any
// byte (so error positions stay true):
//   "\ud800" (a lone surrogate escape) -> "\uFFFD", as an invalid byte is;
//   1e999 (beyond a double)            -> "0    ": no request key takes a
//                                         number, so it is ignored anyway.
// Returns false when nothing needed mending.
bool MendValidJson(std::string_view content, std::string* mended) {
  std::vector<std::pair<size_t, size_t>> numbers;  // position, length
  std::vector<size_t> surrogates;                  // position of "\u"
  bool in_string = false;
  size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        ++i;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const size_t n = NumberLength(content, i);
        if (n == 0) {
          ++i;
          continue;
        }
        std::string number(content.substr(i, n));
        errno = 0;
        if (std::isinf(std::strtod(number.c_str(), nullptr))) {
          numbers.emplace_back(i, n);
        }
        i += n;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c != '\\') {
      ++i;
    } else {
      const int value = EscapeValue(content, i);
      if (value < 0) {
        i += 2;  // any other escape; a bad one is the parser's to report
      } else if (value >= 0xD800 && value <= 0xDBFF) {
        const int low = EscapeValue(content, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          surrogates.push_back(i);
          i += 6;
        }
      } else {
        if (value >= 0xDC00 && value <= 0xDFFF) surrogates.push_back(i);
        i += 6;
      }
    }
  }
  if (numbers.empty() && surrogates.empty()) return false;
  mended->assign(content);
  for (const auto& [at, n] : numbers) {
    (*mended)[at] = '0';
    std::fill(mended->begin() + static_cast<std::ptrdiff_t>(at + 1),
              mended->begin() + static_cast<std::ptrdiff_t>(at + n), ' ');
  }
  for (size_t at : surrogates) mended->replace(at, 6, "\\uFFFD");
  return true;
}

// Parses `content`; on failure *message is the line to print.
bool Decode(std::string_view content, RequestSax* sax, std::string* message) {
  if (!NulFree(content, message)) return false;
  std::string mended;
  if (MendValidJson(content, &mended)) content = mended;
  const auto* begin = reinterpret_cast<const unsigned char*>(content.data());
  const auto* end = begin + content.size();
  bool ok = false;
  try {
    ok = Json::sax_parse(Utf8Repair(begin, end), Utf8Repair(end, end), sax,
                         Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {  // out of memory, in practice
    *message = DecoderMessage(e.what());
    return false;
  }
  if (ok) return true;
  if (sax->too_deep()) {
    *message = "invalid JSON: nesting deeper than " +
               std::to_string(kMaxDepth) + " levels";
  } else {
    *message = DecoderMessage(sax->error());
  }
  return false;
}

TqrsData Fallback() {
  TqrsData r;
  r.EventType = "ondemand";
  r.DoTgz = true;
  return r;
}

// "1", "t", "T", "TRUE", "true" and "True"; every other text is false.
bool Truth(const std::string& text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" ||
         text == "true" || text == "True";
}

void Apply(const KeySpec& key, const Value& v, TqrsData* r) {
  switch (v.type) {
    case Value::kString:
      switch (key.kind) {
        case Kind::kLines:
        case Kind::kPieces: {
          auto& list = r->*key.list;
          for (auto& piece :
               SplitString(v.text, key.kind == Kind::kLines ? "\n" : ";")) {
            list.push_back(std::move(piece));
          }
          break;
        }
        case Kind::kTruth:
          r->*key.flag = Truth(v.text);
          break;
        case Kind::kText:
          r->*key.text = v.text;
          break;
      }
      break;
    case Value::kStrings:
      if (key.list != nullptr) {
        auto& list = r->*key.list;
        list.insert(list.end(), v.items.begin(), v.items.end());
      }
      break;
    case Value::kOther:
      break;
  }
}

// Reads a request file: a plain file of at most 1 MiB. O_NONBLOCK keeps a
// FIFO from blocking the open; anything that is not a plain file (a FIFO,
// a link to /dev/zero) is unreadable. Sets *too_large for a bigger file.
bool ReadRequestFile(const std::string& path, std::string* content,
                     bool* too_large, FileIdentity* identity) {
  const int fd = OpenFile(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) {
    StatIdentity(path, identity);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  *identity = IdentityOf(st);
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  char buf[64 * 1024];
  bool ok = true;
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (content->size() + static_cast<size_t>(n) > kMaxRequestBytes) {
      *too_large = true;
      ok = false;
      break;
    }
    content->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

TqrsData ParseRequest(std::string_view content, std::string_view path) {
  RequestSax sax;
  std::string message;
  if (!Decode(content, &sax, &message)) {
    PrintLine(message);
    return Fallback();
  }
  if (Debug) {
    PrintBytes(content);
    PrintBytes(content);
  }
  const auto& members = sax.members();
  // The identifier is the name of the member taken last; without one the
  // request cannot be logged or announced, and running it anyway would
  // leave the file to be read again after every restart.
  if (members.empty() || members.back().name.empty()) {
    PrintLine("Unable to determie find identifier: " + std::string(path));
    return Fallback();
  }
  TqrsData r;
  r.DoTgz = true;
  for (const Member& m : members) {
    for (const Entry& e : m.entries) Apply(kKeys[e.key], e.value, &r);
  }
  r.Identifier = members.back().name;
  return r;
}

}  // namespace

TqrsData GetTqrsOnDemandCommands(const std::string& path, FileIdentity* read) {
  FileIdentity unused;
  if (read == nullptr) read = &unused;
  *read = FileIdentity{};
  try {
    std::string content;
    bool too_large = false;
    if (!ReadRequestFile(path, &content, &too_large, read)) {
      if (too_large) PrintLine("request file too large: " + path);
      return Fallback();
    }
    return internal::ParseTqrsRequest(content, path);
  } catch (...) {  // out of memory: the request is lost, not the agent
    return Fallback();
  }
}

}  // namespace kellibrary

namespace kellibrary::internal {

TqrsData ParseTqrsRequest(std::string_view content, std::string_view path) {
  try {
    return ParseRequest(content, path);
  } catch (...) {  // out of memory while splitting or copying
    return Fallback();
  }
}

}  // namespace kellibrary::internal
