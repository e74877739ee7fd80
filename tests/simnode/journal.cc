/*
 * Decodes the simulated node's journal into entries. ReadJournal reads the whole file, cuts it at
 * line feeds and hands each complete line to DecodeJournalLine. DecodeJournalLine splits the line
 * at tabs, unescapes every field, and reads the fields in order: the tool, then the argument
 * count, then that many arguments, then NAME=value environment fields. A line that fails to
 * decode, or a last line with no line feed, still becomes an entry under kMalformedTool holding
 * the raw line, and only the first such failure is reported. A journal file that does not exist
 * reads as empty, with no error.
 */
#include "tests/simnode/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace simnode {
namespace {

// Undoes the escaping of one field. Any other backslash sequence means the
// line was not written by the stand-ins' library.
bool Unescape(std::string_view field, std::string* out, std::string* err) {
  // Clearing first means a reused output string never keeps text from an earlier field.
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    // Raw carriage returns and line feeds are refused here; a raw TAB cannot reach this point
    // because SplitTabs has already cut the line at every tab.
    if (c == '\r' || c == '\n') {
      *err = "unescaped line break in a field";
      return false;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (i + 1 == field.size()) {
      *err = "backslash at the end of a field";
      return false;
    }
    // The pre-increment consumes the escape letter, so the loop goes on after it. For example, the
    // five characters \\\\t give one backslash followed by a plain t, not a tab.
    switch (field[++i]) {
      case '\\':
        out->push_back('\\');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      default:
        *err = std::string("unknown escape \\") + field[i];
        return false;
    }
  }
  return true;
}

// Each tab ends a field, so n tabs always give n+1 fields, including empty ones. For example,
// "a\t\tb" gives "a", "" and "b", and a trailing tab gives an empty last field. The views point
// into `line`, which must outlive the result.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// Nine digits at most keeps n at or below 999999999, so the sum never overflows. "9999999999" (ten
// digits) is refused before any arithmetic is done.
bool ParseCount(std::string_view text, size_t* count) {
  if (text.empty() || text.size() > 9) return false;
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  // "0" alone is accepted but "01" is not, so each count has only one spelling. On failure *count
  // is left untouched.
  if (text.size() > 1 && text[0] == '0') return false;
  *count = n;
  return true;
}

// Reads the whole file; *missing tells a file that does not exist apart.
bool ReadAll(const std::string& path, std::string* content, bool* missing,
             std::string* err) {
  *missing = false;
  // open is retried while a signal interrupts it, so only a real failure reaches the error path.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  // The file is read in 64 KiB pieces until read returns 0; an interrupted read is retried and
  // does not count as an error.
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = "read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool DecodeJournalLine(std::string_view line, JournalEntry* entry,
                       std::string* err) {
  // The entry is built in a local first, so on any failure the caller's *entry stays as it was.
  JournalEntry e;
  std::vector<std::string_view> fields = SplitTabs(line);
  // Fewer than two fields means the line has no tab at all, so there is no count to read.
  if (fields.size() < 2) {
    *err = "no argument count";
    return false;
  }
  if (!Unescape(fields[0], &e.tool, err)) return false;
  if (e.tool.empty()) {
    *err = "empty tool path";
    return false;
  }
  size_t count = 0;
  if (!ParseCount(fields[1], &count)) {
    *err = "bad argument count \"" + std::string(fields[1]) + "\"";
    return false;
  }
  // The check above guarantees at least two fields, so this subtraction cannot wrap. Fields beyond
  // the count are not an error; they are read as environment fields.
  if (fields.size() - 2 < count) {
    *err = "argument count " + std::to_string(count) + " but " +
           std::to_string(fields.size() - 2) + " fields follow";
    return false;
  }
  for (size_t i = 2; i < fields.size(); ++i) {
    std::string value;
    if (!Unescape(fields[i], &value, err)) return false;
    if (i < 2 + count) {
      e.args.push_back(std::move(value));
      continue;
    }
    // The value is split at the first '=', so "PATH=/a=b" gives the value "/a=b"; a leading '='
    // would leave an empty name and is refused.
    size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) {
      *err = "environment field without NAME=: \"" + value + "\"";
      return false;
    }
    std::string name = value.substr(0, eq);
    // emplace reports false when the name is already present, which catches a variable listed
    // twice.
    if (!e.env.emplace(name, value.substr(eq + 1)).second) {
      *err = "environment variable " + name + " twice";
      return false;
    }
  }
  *entry = std::move(e);
  return true;
}

std::vector<JournalEntry> ReadJournal(const std::string& path,
                                      std::string* err) {
  std::vector<JournalEntry> entries;
  std::string first_error;
  std::string content;
  bool missing = false;
  if (!ReadAll(path, &content, &missing, &first_error)) {
    // A file that does not exist gives an empty error and no entries, the same result as an empty
    // journal.
    if (missing) first_error.clear();
    if (err != nullptr) *err = first_error;
    return entries;
  }
  size_t start = 0;
  size_t number = 0;
  // The loop ends once start reaches the size, so a final line feed adds no empty line. A blank
  // line in the middle does decode as an empty line and fails with "no argument count".
  while (start < content.size()) {
    ++number;
    size_t end = content.find('\n', start);
    bool complete = end != std::string::npos;
    if (!complete) end = content.size();
    std::string_view line(content.data() + start, end - start);
    // For the unterminated last line, start becomes size+1, which ends the loop.
    start = end + 1;

    JournalEntry entry;
    std::string why;
    // A line with no line feed is marked malformed even if it would decode, because its write may
    // have been cut short.
    if (!complete) {
      why = "no line feed at the end";
    } else if (DecodeJournalLine(line, &entry, &why)) {
      entries.push_back(std::move(entry));
      continue;
    }
    // Only the first failure goes into the error; later failures show up only as marked entries.
    if (first_error.empty()) {
      first_error = path + " line " + std::to_string(number) + ": " + why;
    }
    // The malformed entry carries the undecoded raw line as its single argument and has no
    // environment.
    entries.push_back(
        JournalEntry{std::string(kMalformedTool), {std::string(line)}, {}});
  }
  if (err != nullptr) *err = first_error;
  return entries;
}

}  // namespace simnode
