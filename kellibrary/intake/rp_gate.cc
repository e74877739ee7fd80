#include "kellibrary/intake/rp_gate.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kellibrary/facts/fatal.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/patterns.h"

namespace kellibrary {
namespace {

constexpr char kAdminNodeTool[] = "/opt/norla/dorimane/bin/kel_nodes";

// The node that the map holds for `name`: where the list repeats a name,
// the map's (last) entry stands for every repetition.
datastructs::Node MapNode(const datastructs::SysDBInfo& info,
                          const std::string& name) {
  auto it = info.NodeMap.find(name);
  return it == info.NodeMap.end() ? datastructs::Node{} : it->second;
}

int VqPlaneAnswer(const datastructs::OsTypeInfo& os) {
  const datastructs::SysDBInfo info = GetRpIPFromSysdb(os);
  std::vector<std::string> active;
  for (const datastructs::Node& entry : info.NodeList) {
    const datastructs::Node node = MapNode(info, entry.NodeName);
    if (IsRouteProcessor(entry.NodeName) &&
        MatchString("(?i)active", node.Type)) {
      active.push_back(node.IP);
    }
  }
  if (active.empty()) {
    FatalExit("Error: expected more than 1 active node, found 0");
  }
  std::sort(active.begin(), active.end());  // as text: "10.0.0.10" < "10.0.0.9"
  return active.front() == os.Vf1_3073IP ? 0 : 1;
}

int AdminPlaneAnswer(const datastructs::OsTypeInfo& os) {
  const datastructs::SysDBInfo info = GetDorimaneKelShowSdr(os);
  for (const datastructs::Node& entry : info.NodeList) {
    if (!PathExists(kAdminNodeTool)) continue;
    if (!IsRouteProcessor(entry.NodeName)) continue;
    // The admin inventory's first route processor answers for the system
    // through its gateway address: 192.168.0.14 -> 192.168.0.1.
    const std::string ip =
        ReplaceAllString(".\\d+$", MapNode(info, entry.NodeName).IP, ".1");
    return ip == os.Vf1_3073IP ? 0 : 1;
  }
  return 1;
}

}  // namespace

int IsFirstActiveRP(datastructs::OsTypeInfo osType) {
  if (MatchString("(?i)vq", osType.HostType)) return VqPlaneAnswer(osType);
  if (MatchString("(?i)dori|sysadmin", osType.HostType)) {
    return AdminPlaneAnswer(osType);
  }
  return 1;
}

}  // namespace kellibrary
