// The single-instance guard and the pid file.
//
//   Processes 300 and 1200 run "kel_cli_agent -debug":
//     CheckProcess("kel_cli_agent", os, getpid())  -> {"1200", "300"}
//   CreatePidFile(4711)   /var/run/kel_cli_agent.pid holds "4711"
#ifndef KELLIBRARY_INTAKE_INSTANCE_GUARD_H_
#define KELLIBRARY_INTAKE_INSTANCE_GUARD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "datastructs/datastructs.h"

namespace kellibrary {

// The pids, in text order of "/proc/" ("1200" before "300"), of the
// processes above `bound` other than `skip_pid` whose command line holds
// `name` anywhere. An empty `name` looks for "kel_cli_agent". On the host
// OS (HostType matching "(?i)host") a process started with "-o VALUE"
// counts only when VALUE begins with the first two characters of HostType;
// a one-character VALUE never does.
std::vector<std::string> CheckProcess(const std::string& name,
                                      datastructs::OsTypeInfo osType,
                                      int64_t skip_pid = 0,
                                      int64_t bound = 200);

// The "-u", "-i", "-p", "-o", "-P" values and the "-L" flag of a process's
// command line; the last occurrence followed by a non-empty argument wins.
//   "x -u -i x"  -> LowerU "-i", LowerI "x"
// Every field empty when the command line cannot be read.
datastructs::InfoProcessArgs GetProcArgs();  // this process
datastructs::InfoProcessArgs GetProcArgs(int64_t pid);

// Writes `pid` without a line feed to "/var/run/kel_cli_agent.pid",
// creating "/var/run/" when it cannot be examined. Failures are printed on
// standard output and go no further.
void CreatePidFile(int64_t pid);

}  // namespace kellibrary

#endif  // KELLIBRARY_INTAKE_INSTANCE_GUARD_H_
