// The watch over stalled show tech captures: the body of a show-tech
// thread. From 60 s after its start it looks at each capture file every
// 5 s; one that kept the size of its first look for sixteen looks, while
// its finished target file lies in the target's folder (modified no earlier
// than the capture was at that first look), is answered with a pseudo show
// tech entry naming that file:
//
//   ++ Show tech start time: xxx ++
//   Waiting for gathering to complete
//   ..................................
//   Compressing show tech output
//   Show tech output available at location : /harddisk://showtech//rt.tgz
//   ++ Show tech end time: xxx ++
//
// Gives up on a capture that changes, disappears or whose target folder
// cannot be listed; ends when every capture is done or 2040 s after the
// first pause. Never throws; shares only files, the clock and whole
// standard-output lines.
#ifndef KELLIBRARY_EXEC_SHOWTECH_WATCH_H_
#define KELLIBRARY_EXEC_SHOWTECH_WATCH_H_

#include <map>
#include <string>

namespace kellibrary {

// `showTechFilePaths`: capture file path -> show tech target file path.
void HandleShowTechFilePaths(
    std::map<std::string, std::string> showTechFilePaths);

}  // namespace kellibrary

#endif  // KELLIBRARY_EXEC_SHOWTECH_WATCH_H_
