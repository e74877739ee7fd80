// Process, slot and core-file look-ups of the request command pipeline.
// None of them fails: a tool or folder that gives nothing gives empty
// results.
//
//   GetSlotID("0/RP0/CPU0")
//     runs  " /pkg/bin/slot_xlate -i node0_RP0_CPU0"   (prefix in front)
//     -> "16"                                          (its output, no CR/LF)
//   GetVqPidInfo("ifmgr", "0_RP0_CPU0")
//     runs  " /pkg/sbin/jobinfo_dump -o -p ifmgr -n 16" (prefix in front)
//     -> {.Jid = "312", .Pid = "4711", .ExecPath = "/pkg/bin/ifmgr", ...}
//   GetLocalCoreFiles()
//     -> {"/misc/disk1/core.ifmgr.4711.gz", "/misc/disk1/score.txt"}
#ifndef KELLIBRARY_EXEC_LOOKUPS_H_
#define KELLIBRARY_EXEC_LOOKUPS_H_

#include <string>
#include <string_view>
#include <vector>

#include "datastructs/datastructs.h"

namespace kellibrary {

// The router OS's slot id of `node` ("/" between its parts; a leading
// lower-case "node" is dropped before "node" is put back in front), read
// from the slot tool behind the namespace prefix of GetNetNsEnv. Reads the
// system facts afresh. "" when the tool prints nothing.
std::string GetSlotID(const std::string& node);

// What the job information tool reports about `process` on `node` ("_" may
// stand for "/"). Asks GetSlotID first, so the system facts are read and the
// namespace tested twice. Fields the output does not name stay empty.
datastructs::VqProc GetVqPidInfo(const std::string& process,
                                 const std::string& node);

// Entries of the core-file folder whose names match "(?i)core.*(gz|txt)",
// as paths in name order. The folder is "/mnt/ecu/vdd" when "/proc/cmdline"
// names platform=drimo or platform=tav3k and that folder's status can be
// read, else "/misc/disk1/".
std::vector<std::string> GetLocalCoreFiles();

}  // namespace kellibrary

namespace kellibrary::internal {

// The slot tool line without the prefix; the node name is one shell word.
//   SlotToolLine("0/RP0/CPU0")      -> " /pkg/bin/slot_xlate -i node0_RP0_CPU0"
//   SlotToolLine("Node0/RP0/CPU0")  -> " /pkg/bin/slot_xlate -i
//   nodeNode0_RP0_CPU0" SlotToolLine("")                -> "
//   /pkg/bin/slot_xlate -i node"
std::string SlotToolLine(std::string_view node);

// The job information tool line without the prefix; the process name and a
// non-empty slot id are one shell word each, an empty one stays empty.
//   JobToolLine("ifmgr", "16") -> " /pkg/sbin/jobinfo_dump -o -p ifmgr -n 16"
//   JobToolLine("ifmgr", "")   -> " /pkg/sbin/jobinfo_dump -o -p ifmgr -n "
std::string JobToolLine(std::string_view process, std::string_view slot);

// Reads the job information tool's output line by line; every line may set
// several fields and a later line replaces an earlier value.
//   "Job Id: 312\nPID: 4711\nLast started: Tue Jan  2 15:04:05 2024\r\n"
//     -> {.Jid = "312", .Pid = "4711",
//         .LastStarted = "Tue Jan  2 15:04:05 2024\r"}
datastructs::VqProc ParseJobInfo(std::string_view out);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_EXEC_LOOKUPS_H_
