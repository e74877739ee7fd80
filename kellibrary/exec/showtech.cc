#include "kellibrary/exec/showtech.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/timestamp.h"

namespace kellibrary {
namespace {

constexpr char kRouterCli[] = "/pkg/bin/vq_cli";
constexpr size_t kMaxNameBytes = 100;
constexpr int kMaxLookPauses = 6;

// A line on standard output: the text, one blank, the value.
void PrintLine(std::string_view text, std::string_view value) {
  std::string line(text);
  line += ' ';
  line += value;
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

bool IsEscapable(char c) {
  return c == '\\' || c == '"' || c == '$' || c == '`';
}

// True when `body` could stand between double quotes as DoubleQuoted makes
// it: every \ " $ ` escaped, nothing else behind a backslash.
bool IsQuotedBody(std::string_view body) {
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\') {
      if (i + 1 == body.size() || !IsEscapable(body[i + 1])) return false;
      ++i;
    } else if (c == '"' || c == '$' || c == '`') {
      return false;
    }
  }
  return true;
}

// The text between the quotes of DoubleQuoted(text).
std::string QuotedBody(std::string_view text) {
  std::string quoted = DoubleQuoted(text);
  return quoted.substr(1, quoted.size() - 2);
}

// `body` with each backslash escape of DoubleQuoted undone.
std::string UnquoteBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && IsEscapable(body[i + 1])) {
      ++i;
    }
    out.push_back(body[i]);
  }
  return out;
}

// True when the character at `pos` stands behind an odd run of backslashes.
bool IsEscaped(std::string_view text, size_t pos) {
  size_t backslashes = 0;
  while (pos > backslashes && text[pos - backslashes - 1] == '\\') {
    ++backslashes;
  }
  return backslashes % 2 == 1;
}

// Removes every double quote at the start and every unescaped one at the
// end: the runner's own quotes go, an escaped quote of the command stays
// (dropping it would leave a lone backslash that escapes our closing quote).
std::string StripOuterQuotes(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && text[begin] == '"') ++begin;
  size_t end = text.size();
  while (end > begin && text[end - 1] == '"' && !IsEscaped(text, end - 1)) {
    --end;
  }
  return std::string(text.substr(begin, end - begin));
}

// Removes every double quote at both ends of the router's text, escaped
// ones with their backslash: a show tech written in quotes,
// "\"show tech-support ospf\"" as the runner hands it over, launches as
// show tech-support ospf.
std::string StripAllQuotes(std::string_view text) {
  while (true) {
    if (!text.empty() && text.front() == '"') {
      text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '\\' && text[1] == '"') {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  while (!text.empty() && text.back() == '"') {
    const bool escaped = IsEscaped(text, text.size() - 1);
    text.remove_suffix(escaped ? 2 : 1);
  }
  return std::string(text);
}

// Keeps the text that the launch puts between double quotes (from `from`
// on) a well-formed quoted body; text that is not one is quoted afresh.
std::string SafeQuotedTail(std::string text, size_t from) {
  if (from > text.size() || IsQuotedBody(std::string_view(text).substr(from))) {
    return text;
  }
  return text.substr(0, from) + QuotedBody(text.substr(from));
}

// The name ends up in a path after ">": plain file-name characters only,
// so no request text can point the capture elsewhere or break the line.
//   "routing_file_harddisk_a.tgz\"" -> "routing_file_harddisk_a.tgz"
//   "\\$(id)_x\""                    -> "___id__x"
std::string CaptureName(const std::string& name) {
  std::string safe = ReplaceAllString("[^A-Za-z0-9._-]",
                                      ReplaceAllString("\"", name, ""), "_");
  if (safe.size() > kMaxNameBytes) safe.resize(kMaxNameBytes);
  return safe;
}

// The router's command text as the CLI gets it, its escapes undone:
//   /pkg/bin/vq_cli "\"show tech \$(id)\""  -> show tech $(id)
// A text that is not a well-formed quoted body is taken as it stands.
std::string RouterCommandText(const std::string& cmdLine) {
  std::string text =
      StripAllQuotes(ReplaceAllString("^.*vq_cli\\s+", cmdLine, ""));
  return IsQuotedBody(text) ? UnquoteBody(text) : text;
}

// The file the show tech writes, from the file argument of the text its
// tool gets:
//   /pkg/bin/vq_cli "show tech-support file harddisk:/showtech/a.tgz"
//   /pkg/bin/vq_cli "\"show tech-support file harddisk:/showtech/a.tgz\""
//     -> "/harddisk://showtech/a.tgz"
// A router command is read unquoted, as the launch hands it to the CLI, so
// a command written in quotes does not leave its closing quote behind.
std::string ShowTechTarget(const std::string& cmdLine, bool isAdmin) {
  const std::string text = isAdmin ? cmdLine : RouterCommandText(cmdLine);
  std::vector<std::string> m =
      FindStringSubmatch("(?i)^.*\\s+file\\s+(\\S+)\\s*", text);
  if (m.size() != 2) return "";
  std::string word = m[1];
  if (isAdmin) {
    // The relay line's closing quote, not one of the path's own (those are
    // escaped inside its quotes).
    if (!word.empty() && word.back() == '"' &&
        !IsEscaped(word, word.size() - 1)) {
      word.pop_back();
    }
    word = UnquoteBody(word);
  }
  return ReplaceAllString(":", "/" + word, ":/");
}

// The text the launch quotes again; it stays escaped as the runner made it.
//   /pkg/bin/vq_cli "show tech \$(id)"  -> show tech \$(id)
//   RELAY "show tech"                    -> RELAY "show tech
// (RELAY is /pkg/sbin/admin-relay-vq_run_cmd; the launch closes the quote).
std::string ShowTechCommandText(const std::string& cmdLine,
                                const std::string& nsPrefix, bool isAdmin) {
  if (!isAdmin) return QuotedBody(RouterCommandText(cmdLine));
  std::string_view rest = cmdLine;
  if (!nsPrefix.empty() && rest.substr(0, nsPrefix.size()) == nsPrefix) {
    rest.remove_prefix(nsPrefix.size());
  }
  // The relay path, a blank, the opening quote and the command; the launch
  // closes the quote after " | nomore".
  std::string text = StripOuterQuotes(rest);
  const size_t quote = text.find('"');
  if (quote == std::string::npos) return text;
  return SafeQuotedTail(std::move(text), quote + 1);
}

}  // namespace

// "show tech-support routing file harddisk:/showtech/rt.tgz\"" gives
// "routing_file_harddisk_showtech_rt.tgz\"".
std::string GetVqShowTechName(const std::string& cmd) {
  std::vector<std::string> m =
      FindStringSubmatch("show\\s+tech(?:\\-support)*\\s+(.*)", cmd);
  if (m.size() != 2) return "";
  return ReplaceAllString("[\\s/:]+", m[1], "_");
}

// The router line for show tech-support ospf, outside the namespace (one
// line, ending in "& "):
//   cd /root/; /sbin/ip netns exec vqnns  nohup /pkg/bin/vq_cli  "show
//   tech-support ospf" > CAPTURE &
// with CAPTURE /misc/disk1/norla_support/showtech//ondemand-ospf-
// showtech_output-2024Jan02-150405.txt.
datastructs::ShowTechInfo DoVqShowtech(datastructs::OsTypeInfo os,
                                       const std::string& outDir,
                                       const std::string& prefix,
                                       const std::string& cmdLine,
                                       bool isAdmin) {
  datastructs::ShowTechInfo info;
  const std::string ns = GetVqCliNetnsEnv(os);

  // Only the capture folder itself: a missing parent means the disk layout
  // is not what the agent expects, and the look below then finds nothing.
  if (!PathExists(outDir)) {
    const std::string folder = CleanPath(outDir);
    const size_t slash = folder.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    if (PathExists(parent)) MkdirAll(outDir, 0755);
  }

  // A router command is named after the text the CLI gets: a$b gives a_b,
  // a command in quotes the name of the one without them.
  std::string named = cmdLine;
  if (!isAdmin) {
    const std::vector<std::string> head =
        FindStringSubmatch("^(.*vq_cli\\s+)", cmdLine);
    named = (head.empty() ? "" : head[1]) + RouterCommandText(cmdLine);
  }
  if (Debug) PrintLine("Show tech name: ", GetVqShowTechName(cmdLine));
  const std::string name = GetVqShowTechName(named);
  info.ShowTechFilePath = ShowTechTarget(cmdLine, isAdmin);

  const std::string capture = outDir + "/" + prefix + "-" + CaptureName(name) +
                              (isAdmin ? "-dorimane-trace" : "") +
                              "-showtech_output-" + GetTimeStamp() + ".txt";

  const std::string text = ShowTechCommandText(cmdLine, ns, isAdmin);
  std::string line = "cd /root/; " + ns + " nohup ";
  if (isAdmin) {
    line += " " + text + " | nomore\" -no_vty_present > ";
  } else {
    if (PathExists(kRouterCli)) line += std::string(kRouterCli) + " ";
    line += " \"" + text + "\" > ";
  }
  line += ShellWord(capture) + " & ";
  if (Debug) PrintLine("Command: ", line);

  RunRequest request;
  request.detach = true;
  RunResult run = RunBash(line, request);
  if (!run.started) {
    PrintLine("Error: ", run.error);
    return info;
  }
  const std::string pidCmd = std::to_string(run.pid) + "::" + text;

  bool found = PathExists(capture);
  for (int pauses = 0; !found && pauses < kMaxLookPauses; ++pauses) {
    SleepFor(std::chrono::seconds(1));
    found = PathExists(capture);
  }
  if (!found) return info;
  info.RC = 1;
  info.OutputFile = capture;
  info.PidCmd = pidCmd;
  return info;
}

}  // namespace kellibrary
