// The completion message that announces a finished archive through syslog.
//
//   CompletionMessage({.on_demand = true, .event_type = "ondemand",
//                      .identifier = "collect1", .tag = "t1",
//                      .host = "0/RP0/CPU0",
//                      .archive_path = "/misc/disk1/norla_support/KEL-x.tgz"})
//     .message  -> "KEL has completed on-demand data collection for
//                   collect1(t1). All files are archived and saved at
//                   0/RP0/CPU0 : harddisk:/norla_support/KEL-x.tgz (Please
//                   copy tgz file out of the router and send to Norla
//                   support. This tgz file will be removed after 14 days.)"
//     .severity -> "warning"      ("alert" when the event type holds "disk")
//     .announced -> "harddisk:/norla_support/KEL-x.tgz"
#ifndef KELLIBRARY_ARCHIVE_COMPLETION_H_
#define KELLIBRARY_ARCHIVE_COMPLETION_H_

#include <string>
#include <vector>

namespace kellibrary {

struct CompletionInput {
  bool on_demand = false;
  std::string event_type = {};
  std::string node = {};       // blanks already removed
  std::string proc_name = {};  // blanks already removed
  std::string identifier = {};
  std::string tag = {};
  std::string host = {};  // the completion host
  std::string archive_path = {};
  std::vector<std::string> full_disk_list = {};
  std::string start_time = {};
  std::string stop_time = {};
  std::string total_start = {};
  std::string total_stop = {};
};

struct Completion {
  std::string message = {};
  std::string severity = {};
  std::string announced = {};
};

// The archive path with every "[\/]*misc\/+disk1" written as "harddisk:".
//   "/misc/disk1/a/KEL-x.tgz" -> "harddisk:/a/KEL-x.tgz"   "/tmp/x" -> "/tmp/x"
std::string AnnouncedArchivePath(const std::string& archive_path);

// Message, severity and announced path; sends and runs nothing.
Completion CompletionMessage(const CompletionInput& in);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_COMPLETION_H_
