/*
 * Copies files to the same path on every other route processor in the router-OS inventory, one scp
 * run per peer and file. The namespace prefix and the inventory are read first; each
 * route-processor row then takes its address from NodeMap, and rows with no address or with the
 * agent's own address are passed over. A failed copy is logged and counted without stopping the
 * loop, so one unreachable peer does not keep the others from getting their files.
 */
#include "kellibrary/archive/peer_copy.h"

#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"

namespace kellibrary {

bool ScpFilesToRemoteRps(const std::vector<std::string>& files,
                         datastructs::OsTypeInfo osType) {
  const std::string prefix = GetNetNsEnv(osType);
  const datastructs::SysDBInfo inventory = GetRpIPFromSysdb(osType);
  // With known hosts sent to /dev/null and strict checking off, scp neither prompts for nor
  // records a peer's host key.
  const std::string head =
      prefix + " /usr/bin/scp -p " +
      "-q -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no";
  if (osType.Vf1_3073IP.empty()) {
    // Without it the agent's own node looks like a peer, and a copy of a
    // file onto itself can truncate it.
    KelLogger(
        "KEL: own control-plane address unknown - files not copied to the "
        "other route processors");
    return true;
  }
  int failures = 0;
  for (const datastructs::Node& entry : inventory.NodeList) {
    if (!IsRouteProcessor(entry.NodeName)) continue;
    const auto it = inventory.NodeMap.find(entry.NodeName);
    const std::string address =
        it == inventory.NodeMap.end() ? "" : it->second.IP;
    if (address.empty() || address == osType.Vf1_3073IP) continue;
    for (const std::string& file : files) {
      // Each file is checked again for every peer; a NUL would cut the shell line short, so such a
      // name is skipped.
      if (file.find('\0') != std::string::npos || !PathExists(file)) continue;
      const std::string line = head + " " + DoubleQuoted(file) + " " +
                               ShellWord(address) + ":" + DoubleQuoted(file);
      RunRequest options;
      options.timeout_seconds = 60;
      const RunResult r = RunBash(line, options);
      if (r.ok()) continue;
      const std::string msg = "KEL: Unable to copy file to " + entry.NodeName +
                              ": " + r.error + "\nCommand: '" + line + "'\n";
      KelLogger(msg);
      CreateSyslog(osType, msg, "warning");
      ++failures;
    }
  }
  return failures == 0;
}

}  // namespace kellibrary
