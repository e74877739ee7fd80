#include "kellibrary/facts/buildinfo.h"

#include <string>
#include <vector>

#include "kellibrary/facts/fatal.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kVersionFile[] = "/etc/show_version.txt";
constexpr char kBuildFile[] = "/etc/build-info.txt";

// Tries the five line patterns in order; the first that matches decides,
// even when its rule then leaves the field alone (a second QBN- line).
//   "Workspace: /ws/a"           -> WS "/ws/a"
//   "Build Host = b1"            -> BuildHost "b1"
//   "Built on: Mon Jan 1 2024 "  -> BuildDate "Mon Jan 1 2024"
//   "QBN-77" or "77 QBN"         -> QBN "77" while QBN is empty
void ApplyLine(const std::string& raw, datastructs::WS* ws) {
  const std::string line = RemoveCrLf(raw);
  std::vector<std::string> m =
      FindStringSubmatch("Workspace\\s*[=:]\\s*(\\S+)", line);
  if (!m.empty()) {
    ws->WS = m[1];
    return;
  }
  m = FindStringSubmatch("Host\\s+[=:]\\s*(\\S+)", line);
  if (!m.empty()) {
    ws->BuildHost = m[1];
    return;
  }
  m = FindStringSubmatch(
      "(?i)^\\s*(?:Date|Buil[td]\\s+on)\\s*[=:]\\s*(.*?)\\s*$", line);
  if (!m.empty()) {
    ws->BuildDate = m[1];
    return;
  }
  m = FindStringSubmatch("(?i)QBN-(\\d+)\\D*", line);
  if (!m.empty()) {
    if (ws->QBN.empty()) ws->QBN = m[1];
    return;
  }
  const std::string match = FindString("(?i)\\d+\\s+QBN", line);
  if (!match.empty() && ws->QBN.empty()) {
    size_t digits = 0;
    while (digits < match.size() && match[digits] >= '0' &&
           match[digits] <= '9') {
      ++digits;
    }
    ws->QBN = match.substr(0, digits);
  }
}

std::string SectionTitle(const std::string& hostType) {
  if (MatchString("(?i)vq", hostType)) return "VQ Information";
  if (MatchString("(?i)dorimane|sysadmin", hostType)) {
    return "Dorimane Information";
  }
  if (MatchString("(?i)host", hostType)) return "Thirdparty Information";
  return "";
}

}  // namespace

datastructs::WS GetWS(const std::string& hostType, const std::string& root) {
  datastructs::WS ws;
  const std::string version = root + kVersionFile;
  if (StatPath(version) == PathState::kExists) {
    std::string text, err;
    if (!ReadFile(version, &text, &err)) FatalExit(err, 1);
    for (const std::string& line : SplitString(text, "\n")) {
      ApplyLine(line, &ws);
    }
    return ws;
  }

  const std::string build = root + kBuildFile;
  if (StatPath(build) != PathState::kExists) return ws;
  // The empty title (a host type of no known plane) matches every marker
  // line, so every section is read from the first marker on.
  const std::string title = SectionTitle(hostType);
  std::string text;
  if (!ReadFile(build, &text)) return ws;
  bool inSection = false;
  for (const std::string& raw : SplitString(text, "\n")) {
    const std::string line = RemoveCrLf(raw);
    if (line.find("###") != std::string::npos) {
      inSection = MatchString(title, line);
    }
    if (inSection) ApplyLine(line, &ws);
  }
  return ws;
}

std::string GetVersionContent(const std::string& root) {
  std::string cmdline;
  if (!ReadFile(root + "/proc/cmdline", &cmdline)) cmdline.clear();
  // Without a "platform=" word between blanks the whole line stands in.
  std::vector<std::string> m =
      FindStringSubmatch(".*\\s+(platform=\\S+)\\s+.*", cmdline);
  const std::string token = m.empty() ? cmdline : m[1];

  std::string content;
  for (const char* file : {kVersionFile, kBuildFile}) {
    RunRequest cat;
    cat.argv = {"/bin/cat", root + file};
    RunResult r = RunCommand(cat);
    if (r.started && r.ok()) {
      content = r.out;
      break;
    }
  }
  return content + token + "\n";
}

}  // namespace kellibrary
