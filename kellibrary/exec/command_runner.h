// Running one request command: classify, wrap, set the environment, run,
// keep the output in the command output file.
//
// Lines it runs on a VQ node outside the router's namespace:
//   show clock
//     /sbin/ip netns exec vqnns /pkg/bin/vq_cli "show clock"
//   show clock, in a request that sets do_async
//     /sbin/ip netns exec vqnns  nohup /pkg/bin/vq_cli "show clock" >
//     /misc/disk1/norla_support/show_clock-2024Jan02-150405.txt &
//   admin show platform
//     /sbin/ip netns exec vqnns /pkg/sbin/admin-relay-vq_run_cmd
//     "show platform | nomore " -no_vty_present
//   run ls -l /tmp
//     /sbin/ip netns exec vqnns ls -l /tmp
//   show logging, rack 0
//     /sbin/ip netns exec vqnns logbuf_dump -N 0x7d0 |
//     egrep "^(LC|R[S]?P)/0/(R[S]?P)?[0-9]+/"
// Router and admin CLI text goes through DoubleQuoted, the output path
// through ShellWord; shell, back-end and plain commands run as written.
// Every run has a limit of 1800 s.
#ifndef KELLIBRARY_EXEC_COMMAND_RUNNER_H_
#define KELLIBRARY_EXEC_COMMAND_RUNNER_H_

#include <string>
#include <string_view>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Runs `cmd` on this node and keeps its output in `outFile`. RC 1 on
// success, 0 with the reason in Msg on failure. `rack` selects the rack of
// a show logging command (any text that is not a decimal integer means no
// filter); `mode` names show tech capture files.
datastructs::ExecData DoVqShellCmdVerify(datastructs::OsTypeInfo os,
                                         const std::string& cmd,
                                         const std::string& outFile,
                                         const std::string& rack,
                                         const std::string& mode,
                                         datastructs::TqrsData tqrs);

}  // namespace kellibrary

namespace kellibrary::internal {

// The removal commands the runner refuses to run: rm (or /bin/rm, any
// folder) with -r, -R or -f, alone or combined (-rf, -fR, -vf), or
// --recursive / --force, in any simple command of the text (after ";",
// "&&", "||", "|", "(", a backquote or a line end, and behind sudo, nohup,
// xargs, env, ...), and find with -delete. Wrappers are known with their
// own options ("nice -n 5", "timeout 5", "/usr/bin/env"), braces and the
// words that open a command list too. Quotes and backslashes do not hide
// it. A guard against mistakes, not against a request author who wants a
// shell: shell commands run as written by design.
//   IsRejectedRemoval("rm -rf /misc/disk1")      -> true
//   IsRejectedRemoval("ls; /bin/rm -f x")        -> true
//   IsRejectedRemoval("rm core.1.gz")            -> false
//   IsRejectedRemoval("rmdir -r x")              -> false
//   IsRejectedRemoval("{ rm -rf x; }")           -> true
//   IsRejectedRemoval("find /tmp -delete")       -> true
bool IsRejectedRemoval(std::string_view cmd);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_EXEC_COMMAND_RUNNER_H_
