// Starting a show tech collection in the background.
//
//   GetVqShowTechName("/pkg/bin/vq_cli \"show tech-support routing file harddisk:/showtech/rt.tgz\"")
//     -> "routing_file_harddisk_showtech_rt.tgz\""
//   DoVqShowtech(os, "/misc/disk1/norla_support/showtech/", "ondemand", line, false)
//     -> {.RC = 1, .ShowTechFilePath = "/harddisk://showtech/rt.tgz",
//         .OutputFile = "/misc/disk1/norla_support/showtech//ondemand-routing_file_harddisk_showtech_rt.tgz-showtech_output-2024Jan02-150405.txt",
//         .PidCmd = "4711::show tech-support routing file harddisk:/showtech/rt.tgz"}
#ifndef KELLIBRARY_EXEC_SHOWTECH_H_
#define KELLIBRARY_EXEC_SHOWTECH_H_

#include <string>

#include "datastructs/datastructs.h"

namespace kellibrary {

// The part of the capture file name that comes from the command line.
std::string GetVqShowTechName(const std::string& cmd);

// Launches `cmdLine` (the runner's router CLI line, or its admin relay line
// when `isAdmin`) with its output in a capture file under `outDir`, and
// looks for that file for up to about 6 s. Never waits for the show tech.
datastructs::ShowTechInfo DoVqShowtech(datastructs::OsTypeInfo os,
                                       const std::string& outDir,
                                       const std::string& prefix,
                                       const std::string& cmdLine,
                                       bool isAdmin);

}  // namespace kellibrary

#endif  // KELLIBRARY_EXEC_SHOWTECH_H_
