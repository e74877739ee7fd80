// The archive step: the last stage of one request.
//
//   CreateLogArchive("/misc/disk1/norla_support/", files, retained, pr,
//                    nodeName, request)
//     ->
//     "harddisk:/norla_support/KEL-tav7700-ondemand-vq-r1-2024Jan02-150405.tgz"
//        (the announced archive), or "" when nothing was announced.
#ifndef KELLIBRARY_ARCHIVE_ARCHIVE_STEP_H_
#define KELLIBRARY_ARCHIVE_ARCHIVE_STEP_H_

#include <map>
#include <string>
#include <vector>

#include "datastructs/datastructs.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {

// Settles the request's outstanding work (background commands, show tech
// results, admin-plane copies), checks the log folder, packs the collected
// files into one archive, deletes what was packed and may go, announces the
// archive, appends the execution log line and copies the log to the other
// route processors. Without an archive (`request.DoTgz` false) it moves the
// collected files into the log folder instead and returns "". The lists
// passed in are never changed. An entry of `readFiles` (the request file
// as the agent read it) is packed and deleted only while its path is still
// that file: a request dropped again under the same name stays for its own
// run.
std::string CreateLogArchive(
    const std::string& logDir, const std::vector<std::string>& archiveList,
    const std::vector<std::string>& retainedList,
    const datastructs::PrInfo& prInfo, const std::string& nodeName,
    const datastructs::TqrsData& request,
    const std::map<std::string, FileIdentity>& readFiles = {});

// The parts of an archive name.
struct ArchiveNameInput {
  std::string folder = {};  // the archive folder, cleaned
  std::string model = {};   // platform model
  std::string event_type = {};
  bool on_demand = false;
  std::string host_type = {};
  std::string identifier = {};
  std::string tag = {};
  std::string node_prefix = {};
  std::string node = {};
  std::string proc_name = {};
  std::string timestamp = {};
  bool no_timestamp = false;
};

// The archive path; "/" and control characters in the identifier, tag,
// event type, node and process name become "_".
//   {folder "/misc/disk1/norla_support", model "tav7700", event "ondemand",
//    on-demand, host "vq", id "collect1", tag "t1", "2024Jan02-150405"}
//     -> "/misc/disk1/norla_support/KEL-tav7700-ondemand-vq-collect1-t1-"
//        "2024Jan02-150405.tgz"
std::string ArchivePath(const ArchiveNameInput& in);

// PrInfo.Node as the name and message use it:
//   "0/RP0/CPU0" -> "0_RP0_CPU0"   "vq-vm_node0_RP0_CPU0" -> "0_RP0_CPU0"
std::string NormalisedNode(const std::string& node);

// One name part made safe for a file name: "a/b\n" -> "a_b_".
std::string NamePart(const std::string& text);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_ARCHIVE_STEP_H_
