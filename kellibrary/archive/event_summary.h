// The event summary file of one request: where the data was collected,
// what ran, what was collected, the image's version and the uptime.
//
//   SaveProcessEventSummary("/misc/disk1/norla_support/", {"show clock"},
//                           {"/misc/disk1/norla_support/show_clock.txt"},
//                           "ondemand")
//     -> "/misc/disk1/norla_support/ondemand_summary-2024Jan02-150405.txt"
//
// holding:
//   Event monitoring summary.
//
//   (Node Name: rp0).
//   platform=gorvit
//
//   ####################Commands executed####################.
//   'show clock'.
//
//   ####################Log/core files collected####################.
//   /misc/disk1/norla_support/show_clock.txt
//
//   <version text>
//
//   --- router localtime: Tue Jan 02 15:04:05 2024. system uptime: 86400
//   (seconds) ---
#ifndef KELLIBRARY_ARCHIVE_EVENT_SUMMARY_H_
#define KELLIBRARY_ARCHIVE_EVENT_SUMMARY_H_

#include <string>
#include <vector>

namespace kellibrary {

// Writes the summary into `dir` and returns its path; "" when no usable
// summary exists (an open failure is also reported to the agent log and
// syslog; a file whose write failed is removed again, without a report).
std::string SaveProcessEventSummary(const std::string& dir,
                                    const std::vector<std::string>& commands,
                                    const std::vector<std::string>& files,
                                    const std::string& eventType);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_EVENT_SUMMARY_H_
