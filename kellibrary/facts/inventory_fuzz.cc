// libFuzzer target: the node inventory parsers and the rack rule on
// arbitrary tool output. Besides running without a crash or a sanitizer
// report, each result must keep the shape its readers rely on:
//   - every node's IP is four dot-separated decimal numbers;
//   - cardtab_dump: each name once, the map holding exactly the list;
//   - platdb_dump and kel_nodes: the map holds the last list entry of each
//     name and no other name;
//   - kel_nodes: no ".1" address, and on a renumbering platform the same
//     nodes as elsewhere, a renumbered slot being the old one minus 16
//     (checked against plain arithmetic where the number fits);
//   - the rack of any line holds no carriage return or line feed.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "datastructs/datastructs.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/patterns.h"

namespace {

using datastructs::Node;
using datastructs::SysDBInfo;

void Check(bool ok) {
  if (!ok) abort();
}

bool DottedQuad(const std::string& ip) {
  return kellibrary::MatchString(R"(^\d+\.\d+\.\d+\.\d+$)", ip);
}

bool SameNode(const Node& a, const Node& b) {
  return a.NodeName == b.NodeName && a.IP == b.IP && a.Type == b.Type;
}

// The map holds, for each name of the list, its last entry, and nothing else.
void CheckLastWins(const SysDBInfo& info) {
  std::map<std::string, const Node*> last;
  for (const Node& n : info.NodeList) {
    Check(DottedQuad(n.IP));
    last[n.NodeName] = &n;
  }
  Check(last.size() == info.NodeMap.size());
  for (const auto& [name, node] : last) {
    auto it = info.NodeMap.find(name);
    Check(it != info.NodeMap.end() && SameNode(it->second, *node));
  }
}

void CheckCardtab(const SysDBInfo& info) {
  Check(info.NodeList.size() == info.NodeMap.size());
  for (const Node& n : info.NodeList) {
    Check(DottedQuad(n.IP));
    auto it = info.NodeMap.find(n.NodeName);
    Check(it != info.NodeMap.end() && SameNode(it->second, n));
  }
}

// `renumbered` comes from a corvel platform, `plain` from any other; both
// read the same output.
void CheckKelNodes(const SysDBInfo& renumbered, const SysDBInfo& plain) {
  CheckLastWins(renumbered);
  CheckLastWins(plain);
  Check(renumbered.NodeList.size() == plain.NodeList.size());
  for (size_t i = 0; i < plain.NodeList.size(); ++i) {
    const Node& a = plain.NodeList[i];
    const Node& b = renumbered.NodeList[i];
    Check(a.IP == b.IP && a.Type.empty() && b.Type.empty());
    Check(!a.IP.ends_with(".1"));
    if (a.NodeName == b.NodeName) continue;
    std::vector<std::string> m = kellibrary::FindStringSubmatch(
        R"(([BD]?\d+)\/([CB]?\d+)\/(VM\d+.*))", a.NodeName);
    Check(!m.empty());
    if (m[2].size() > 15) continue;  // beyond plain arithmetic
    const unsigned long long slot = std::stoull(m[2]);
    Check(slot >= 16);
    Check(b.NodeName == m[1] + "/" + std::to_string(slot - 16) + "/" + m[3]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);

  CheckCardtab(kellibrary::internal::ParseCardtabDump(out));
  CheckLastWins(kellibrary::internal::ParsePlatdbDump(out));
  CheckKelNodes(kellibrary::internal::ParseKelNodes(out, "corvel"),
                kellibrary::internal::ParseKelNodes(out, "gorvit"));

  // The rack rule and the route-processor test on the first line, as a
  // node name taken from a tool would reach them.
  const std::string name(out.substr(0, out.find('\n')));
  const std::string rack = kellibrary::GetChassisIDFromNode(name);
  Check(rack.find_first_of("\r\n") == std::string::npos);
  kellibrary::IsRouteProcessor(name);
  return 0;
}
