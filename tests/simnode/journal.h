// Reader of the simulated node's journal, where every stand-in records its
// call. One line per call, fields separated by TAB, each field escaped
// (backslash -> \\, TAB -> \t, line feed -> \n, carriage return -> \r):
//
//   /pkg/bin/logger<TAB>2<TAB>-s<TAB>a\tb<TAB>PATH=/usr/bin<TAB>aaa_user=root
//
// decodes to {tool "/pkg/bin/logger", args {"-s", "a<TAB>b"},
// env {{"PATH", "/usr/bin"}, {"aaa_user", "root"}}}.
#ifndef TESTS_SIMNODE_JOURNAL_H_
#define TESTS_SIMNODE_JOURNAL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace simnode {

struct JournalEntry {
  std::string tool;               // the stand-in's path in the sandbox
  std::vector<std::string> args;  // its arguments, without argv[0]
  // LD_LIBRARY_PATH, PATH, AAA_USER and aaa_user, those that were set.
  std::map<std::string, std::string> env;

  bool operator==(const JournalEntry&) const = default;
};

// The tool name of the entry that stands for a line that does not decode.
inline constexpr std::string_view kMalformedTool = "(malformed)";

// Decodes one journal line, given without its line feed. On failure returns
// false and says why in *err.
bool DecodeJournalLine(std::string_view line, JournalEntry* entry,
                       std::string* err);

// The entries of the journal at `path`, in file order; none when the file
// does not exist. A line that does not decode, or a last line without its
// line feed, comes back as an entry whose tool is kMalformedTool and whose
// only argument is the raw line, so a test sees it instead of losing it;
// *err, when given, then describes the first such line ("" otherwise).
std::vector<JournalEntry> ReadJournal(
    const std::string& path = "/simnode/journal", std::string* err = nullptr);

}  // namespace simnode

#endif  // TESTS_SIMNODE_JOURNAL_H_
