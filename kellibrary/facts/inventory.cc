#include "kellibrary/facts/inventory.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kCardtabDump[] = "/pkg/sbin/cardtab_dump";
constexpr char kPlatdbDump[] = "/pkg/bin/platdb_dump";
constexpr char kKelNodes[] = " /opt/norla/dorimane/bin/kel_nodes -A";

constexpr char kNodeNameLine[] = R"(node\s+name\s+:\s+(\S+))";
constexpr char kAddressLine[] = R"(address\s+:\s+(\d+\.\d+\.\d+\.\d+))";
constexpr char kRedStateLine[] = R"(red\s+state\s+:\s+(\S+))";
// How many lines after an address line may carry that node's red state
// (fewer when the next node's name comes first).
constexpr size_t kRedStateWindow = 4;

constexpr char kPlatdbLine[] =
    R"(\s*(\S+)\s+(R[S]?P|LC)\s+\((\S+)\)\s+\S+\s+FINAL\s+Band\s+(\d+\.\d+\.\d+\.\d+))";

constexpr char kKelNodesLine[] =
    R"(\s+name=(\S+)\s+ip=(\d+\.\d+\.\d+\.\d+)\s+state=OPERATIONAL)";
constexpr char kGatewayAddress[] = R"(\.1$)";
constexpr char kCpuPart[] = R"(CPU\d+\/)";
constexpr char kRenumberedName[] = R"(([BD]?\d+)\/([CB]?\d+)\/(VM\d+.*))";
constexpr char kInvrfPlatforms[] = "(?i)corvel|drimo|tav[23]";
constexpr char kRenumberPlatforms[] = "(?i)corvel|drimo";

constexpr char kRouteProcessor[] = R"((?i)R[S]?P|\d+/CB\d+)";

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `digits` (a plain decimal) minus 16 when it is at least 16, written without
// leading zeros; false when it is smaller. Works on the text, so no slot
// number is too long.
bool MinusSixteen(std::string_view digits, std::string* result) {
  size_t first = digits.find_first_not_of('0');
  std::string n(first == std::string_view::npos ? "0" : digits.substr(first));
  if (n.size() < 2 || (n.size() == 2 && n < "16")) return false;
  const int subtrahend[2] = {6, 1};  // 16, lowest digit first
  int borrow = 0;
  for (size_t k = 0; k < n.size(); ++k) {
    size_t i = n.size() - 1 - k;
    int d = (n[i] - '0') - (k < 2 ? subtrahend[k] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    n[i] = static_cast<char>('0' + (d < 0 ? d + 10 : d));
    if (k >= 1 && borrow == 0) break;
  }
  first = n.find_first_not_of('0');
  *result = first == std::string::npos ? "0" : n.substr(first);
  return true;
}

// On the two chassis kinds whose admin VMs number their slots from 16:
//   "0/18/VM1" -> "0/2/VM1"
std::string RenumberAdminNode(const std::string& name,
                              const std::string& platform) {
  std::vector<std::string> m = FindStringSubmatch(kRenumberedName, name);
  if (m.empty() || !AllDigits(m[2])) return name;
  if (!MatchString(kRenumberPlatforms, platform)) return name;
  std::string slot;
  if (!MinusSixteen(m[2], &slot)) return name;
  return m[1] + "/" + slot + "/" + m[3];
}

}  // namespace

namespace internal {

datastructs::SysDBInfo ParseCardtabDump(std::string_view out) {
  datastructs::SysDBInfo info;
  std::vector<std::string> lines = SplitString(out, "\n");
  std::string current;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> name = FindStringSubmatch(kNodeNameLine, lines[i]);
    if (!name.empty()) current = name[1];
    std::vector<std::string> addr = FindStringSubmatch(kAddressLine, lines[i]);
    if (addr.empty()) continue;
    if (info.NodeMap.count(current) != 0) continue;
    // A node without a red state of its own stays without one: carrying an
    // earlier node's state over, or taking the next node's, could make a
    // standby look active. The window ends at the next node's name.
    datastructs::Node node{current, addr[1], ""};
    for (size_t j = i + 1; j < lines.size() && j <= i + kRedStateWindow; ++j) {
      if (MatchString(kNodeNameLine, lines[j])) break;
      std::vector<std::string> red =
          FindStringSubmatch(kRedStateLine, lines[j]);
      if (!red.empty()) {
        node.Type = red[1];
        break;
      }
    }
    info.NodeList.push_back(node);
    info.NodeMap.emplace(current, std::move(node));
  }
  return info;
}

datastructs::SysDBInfo ParsePlatdbDump(std::string_view out) {
  datastructs::SysDBInfo info;
  for (const std::string& line : SplitString(out, "\n")) {
    std::vector<std::string> m = FindStringSubmatch(kPlatdbLine, line);
    if (m.empty()) continue;
    datastructs::Node node{m[1], m[4], m[3]};
    info.NodeList.push_back(node);
    info.NodeMap[node.NodeName] = std::move(node);
  }
  return info;
}

datastructs::SysDBInfo ParseKelNodes(std::string_view out,
                                     const std::string& platform) {
  datastructs::SysDBInfo info;
  for (const std::string& raw : SplitString(out, "\n")) {
    std::string line;
    line.reserve(raw.size());
    for (char c : raw) {
      if (c != '\r') line.push_back(c);
    }
    std::vector<std::string> m = FindStringSubmatch(kKelNodesLine, line);
    if (m.empty() || MatchString(kGatewayAddress, m[2])) continue;
    std::string name = ReplaceAllString(kCpuPart, m[1], "");
    datastructs::Node node{RenumberAdminNode(name, platform), m[2], ""};
    info.NodeMap[node.NodeName] = node;
    info.NodeList.push_back(std::move(node));
  }
  return info;
}

}  // namespace internal

datastructs::SysDBInfo GetRpIPFromSysdb(datastructs::OsTypeInfo os) {
  // Asked first on every call: on the thin variant it also sets the library
  // path, whether or not a tool is found.
  std::string prefix = GetNetNsEnv(os);
  if (os.IsThinVq) {
    if (!PathExists(kCardtabDump)) return {};
    RunResult r = RunBash(prefix + kCardtabDump + " -D -A");
    return internal::ParseCardtabDump(r.out);
  }
  if (!PathExists(kPlatdbDump)) return {};
  RunResult r = RunBash(prefix + kPlatdbDump + " -v");
  return internal::ParsePlatdbDump(r.out);
}

datastructs::SysDBInfo GetDorimaneKelShowSdr(datastructs::OsTypeInfo os) {
  std::string line = kKelNodes;
  if (MatchString(kInvrfPlatforms, os.Platform)) line = "invrf 0" + line;
  RunResult r = RunBash(line);
  return internal::ParseKelNodes(r.out, os.Platform);
}

std::string GetChassisIDFromNode(const std::string& node) {
  std::string name = RemoveCrLf(node);
  if (MatchString(R"(\d+\/LC\d+)", name)) {
    return ReplaceAllString(R"(.*(\d+)\/LC\d+.*)", name, "$1");
  }
  if (MatchString(R"(vq\-vm|^node\d+_)", name)) {
    std::string rack =
        ReplaceAllString(R"(.*node(\d+)_(R[S]?P)?\d+_.*)", name, "$1");
    return ReplaceAllString(R"(.*(\d+)_CB\d+_.*)", rack, "$1");
  }
  if (MatchString(R"(sysadmin\-vm:)", name)) {
    return ReplaceAllString(R"(.*\-vm:(\d+)_.*)", name, "$1");
  }
  if (MatchString(R"(\d+\/(R[S]?P)?\d+(\/(CPU|VM)?\d+)?)", name)) {
    return ReplaceAllString(R"(.*(\d+)\/(R[S]?P)?\d+.*)", name, "$1");
  }
  if (MatchString(R"(\d+\/CB\d+(\/(CPU|VM)?\d+)?)", name)) {
    return ReplaceAllString(R"(.*(\d+)\/CB\d+.*)", name, "$1");
  }
  return name;
}

bool IsRouteProcessor(const std::string& nodeName) {
  return MatchString(kRouteProcessor, nodeName);
}

}  // namespace kellibrary
