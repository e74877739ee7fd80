// Copies of files to the same path on the other route processors.
//
//   ScpFilesToRemoteRps({"/var/log/kel-tqrs-execution.log"}, os)
//   runs, for the standby route processor at 192.0.2.12:
//     /sbin/ip netns exec vqnns  /usr/bin/scp -p -q -o
//     UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no
//     "/var/log/kel-tqrs-execution.log"
//     192.0.2.12:"/var/log/kel-tqrs-execution.log"
#ifndef KELLIBRARY_ARCHIVE_PEER_COPY_H_
#define KELLIBRARY_ARCHIVE_PEER_COPY_H_

#include <string>
#include <vector>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Copies each existing file of `files` to every route processor of the
// router-OS inventory whose address is not `osType.Vf1_3073IP`, one copy
// after another, each limited to 60 s. A peer without an address is passed
// over; with an empty own address nothing is copied (the agent's own node
// could not be told apart) and the agent log says so. A failed copy goes
// to the agent log and syslog ("warning"). True when no copy failed.
bool ScpFilesToRemoteRps(const std::vector<std::string>& files,
                         datastructs::OsTypeInfo osType);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_PEER_COPY_H_
