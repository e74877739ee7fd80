#include "tests/simnode/on_node.h"

#include <stdlib.h>
#include <unistd.h>

#include <utility>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"

extern char** environ;

namespace simnode {
namespace {

constexpr char kJournal[] = "/simnode/journal";
constexpr char kIp[] = "/sbin/ip";

// A path with no '/' makes rfind return npos, and npos + 1 wraps to 0, so the whole string comes
// back: "ip" stays "ip", while "/sbin/ip" becomes "ip".
std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

::testing::AssertionResult InsideNode() {
  if (access(kJournal, W_OK) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << kJournal
         << " is missing: run this test inside tests/simnode/simnode";
}

::testing::AssertionResult ProfileName(std::string* name) {
  const char* value = getenv("SIMNODE_PROFILE");
  if (value == nullptr) {
    return ::testing::AssertionFailure()
           << "run inside tests/simnode/simnode with "
              "--setenv SIMNODE_PROFILE NAME";
  }
  *name = value;
  return ::testing::AssertionSuccess();
}

std::map<std::string, std::string> ResetAgentEnvFromSandbox(
    const std::set<std::string>& without) {
  std::map<std::string, std::string> env;
  // The split is at the first '=', so "A=b=c" gives name "A" and value "b=c"; entries with no '='
  // are skipped.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (without.count(name) == 0) env[name] = entry.substr(eq + 1);
  }
  kellibrary::ResetAgentEnvForTest(env);
  return env;
}

std::ostream& operator<<(std::ostream& os, const Call& c) {
  os << c.tool;
  for (const std::string& a : c.args) os << " [" << a << "]";
  return os;
}

std::vector<JournalEntry> JournalSince(size_t from, std::string* err) {
  std::string why;
  std::vector<JournalEntry> all = ReadJournal(kJournal, &why);
  // A mark past the end yields no entries instead of an out-of-range erase, and a decode message
  // from ReadJournal is kept over the length message.
  if (from > all.size()) {
    if (why.empty()) {
      why = "the journal holds " + std::to_string(all.size()) +
            " entries, fewer than the " + std::to_string(from) + " before";
    }
    all.clear();
  } else {
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(from));
  }
  if (err != nullptr) *err = why;
  return all;
}

std::vector<JournalEntry> OfTool(const std::vector<JournalEntry>& entries,
                                 const std::string& tool) {
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : entries) {
    if (e.tool == tool) out.push_back(e);
  }
  return out;
}

std::vector<JournalEntry> WithNamespaceRuns(
    const std::vector<JournalEntry>& entries,
    const std::set<std::string>& tools) {
  std::set<std::string> names = tools;
  // Adding each file name lets a run that leaves the tool to PATH match, so "platdb_dump" counts
  // for "/pkg/bin/platdb_dump".
  for (const std::string& t : tools) names.insert(BaseName(t));
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : entries) {
    // "/sbin/ip netns exec vqnns TOOL ARGS..."
    const bool via_ip = e.tool == kIp && e.args.size() > 3 &&
                        e.args[1] == "exec" && names.count(e.args[3]) > 0;
    // Direct entries match only by full path; an ip run needs at least four arguments, and args[0]
    // and args[2] are not checked.
    if (tools.count(e.tool) > 0 || via_ip) out.push_back(e);
  }
  return out;
}

std::vector<Call> Calls(const std::vector<JournalEntry>& entries) {
  std::vector<Call> out;
  for (const JournalEntry& e : entries) out.push_back({e.tool, e.args});
  return out;
}

std::vector<Call> Behind(const std::string& tool,
                         const std::vector<std::string>& args,
                         const std::string& as_named) {
  // With `as_named` empty, the ip call names the tool by its full path.
  std::vector<std::string> ip = {"netns", "exec", "vqnns",
                                 as_named.empty() ? tool : as_named};
  ip.insert(ip.end(), args.begin(), args.end());
  return {{kIp, std::move(ip)}, {tool, args}};
}

std::vector<Call> WithPid(std::vector<Call> calls) {
  const std::string pid = std::to_string(getpid());
  for (Call& c : calls) {
    for (std::string& a : c.args) {
      // Only whole arguments equal to "PID" are replaced, so "PID=1" stays as it is.
      if (a == "PID") a = pid;
    }
  }
  return calls;
}

std::string ReadText(const std::string& path) {
  std::string content;
  if (!kellibrary::ReadFile(path, &content)) return "(unreadable " + path + ")";
  return content;
}

}  // namespace simnode
