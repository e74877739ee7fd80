// Which background commands of a request are still running.
//
//   GetAsyncData({"4711::sleep 30", "4712::tail -f /x"}, {getpid()})
//     -> {"sleep 30"}     4711 still runs "bash -c sleep 30" ~10 s later
//   GetAsyncData({})     -> {}   at once, without a pause
#ifndef KELLIBRARY_ARCHIVE_ASYNC_CHECK_H_
#define KELLIBRARY_ARCHIVE_ASYNC_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kellibrary {

// Looks at "/proc/" for about 10 s (a look, 5 s, a look, 5 s) and returns
// the command of each pid-and-command text ("PID::COMMAND") whose process
// still ran it at the last look, blanks collapsed. `opts`: a pid to leave
// out (default 0, none), then the pid floor (default 100); only pids above
// the floor are looked at; further values are ignored.
std::vector<std::string> GetAsyncData(const std::vector<std::string>& pidCmds,
                                      const std::vector<int64_t>& opts = {});

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_ASYNC_CHECK_H_
