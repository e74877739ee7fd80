// Gathering the results of a request's show techs before its archive.
//
//   GetShowtechData("/misc/disk1/norla_support/showtech/", "ondemand",
//                   {".../showtech//ondemand-rt-showtech_output-2024Jan02-150405.txt"})
//     -> {.RC = 1, .LogFiles = {"/harddisk:/showtech/rt.tgz"}}
//
// Selects the capture files of `outputFiles` in `dir` whose names match
// `pattern`, reads them every 5 s until each has named its target file
// ("output available at PATH") or about 1800 s have passed, and deletes them.
// RC 1 all found, -1 time limit (LogFiles: what was found), 0 nothing to
// wait for. Only RC and LogFiles are set.
#ifndef KELLIBRARY_EXEC_SHOWTECH_DATA_H_
#define KELLIBRARY_EXEC_SHOWTECH_DATA_H_

#include <string>
#include <vector>

#include "datastructs/datastructs.h"

namespace kellibrary {

datastructs::ExecData GetShowtechData(
    const std::string& dir, const std::string& pattern,
    const std::vector<std::string>& outputFiles);

}  // namespace kellibrary

#endif  // KELLIBRARY_EXEC_SHOWTECH_DATA_H_
