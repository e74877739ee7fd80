/*
 * Checks the message, severity and announced path built by CompletionMessage and
 * AnnouncedArchivePath. The table cases give only the head of each message. The loop adds a shared
 * host and archive path, so each expected message is the head, then " 0/RP0/CPU0 : ", the
 * announced path and kTail.
 */
#include "kellibrary/archive/completion.h"

#include <string>

#include "gtest/gtest.h"

namespace kellibrary {
namespace {

constexpr char kTail[] =
    " (Please copy tgz file out of the router and send to Norla support."
    " This tgz file will be removed after 14 days.)";
// The path lies under /misc/disk1, so every expected message shows it after "harddisk:" with that
// prefix removed.
constexpr char kArchive[] =
    "/misc/disk1/norla_support/KEL-tav7700-ondemand-vq-collect1-t1-"
    "2024Jan02-150405.tgz";

TEST(CompletionTest, MessagesAndSeverities) {
  // An empty full_disk_list gives "KEL detected is full" with no disk name. "DISK_USAGE" gets the
  // plea, which ignores case, but stays "warning", since severity looks for lowercase "disk". "--"
  // and "//" have no word character, so they add no process or node.
  struct Case {
    const char* name;
    // The memory-leak cases show that all four figures are needed for the bracketed part, and that
    // "Memory-Leak" still matches without regard to case. A "crash" that is not on demand adds
    // neither identifier nor tag.
    CompletionInput in;
    std::string head;  // the message up to " <host> : <announced>"
    std::string severity;
  } cases[] = {
      {"on-demand with tag",
       {.on_demand = true,
        .event_type = "ondemand",
        .identifier = "collect1",
        .tag = "t1"},
       "KEL has completed on-demand data collection for collect1(t1). All "
       "files are archived and saved at",
       "warning"},
      {"on-demand, empty tag",
       {.on_demand = true, .event_type = "ondemand", .identifier = "r1"},
       "KEL has completed on-demand data collection for r1. All files are "
       "archived and saved at",
       "warning"},
      {"disk_usage from the pipeline (empty list)",
       {.event_type = "disk_usage", .node = "0_RP0_CPU0"},
       "KEL detected is full on 0_RP0_CPU0 (please clean up to avoid any "
       "fault caused by this). All necessary files for debug have been "
       "collected and saved at",
       "alert"},
      {"disk_usage, two disks",
       {.event_type = "disk_usage",
        .full_disk_list = {"/misc/disk1", "/misc/scratch"}},
       "KEL detected /misc/disk1 /misc/scratch all full (please clean up to "
       "avoid any fault caused by this). All necessary files for debug have "
       "been collected and saved at",
       "alert"},
      {"disk_usage, one disk",
       {.event_type = "disk_usage", .full_disk_list = {"/misc/disk1"}},
       "KEL detected /misc/disk1 is full (please clean up to avoid any fault "
       "caused by this). All necessary files for debug have been collected "
       "and saved at",
       "alert"},
      {"DISK_USAGE in capitals: words, plea, but warning",
       {.event_type = "DISK_USAGE"},
       "KEL detected is full (please clean up to avoid any fault caused by "
       "this). All necessary files for debug have been collected and saved at",
       "warning"},
      {"ondemand_cpu_hog",
       {.on_demand = true,
        .event_type = "ondemand_cpu_hog",
        .identifier = "r1"},
       "KEL has completed on-demand data collection CPU hog. All files are "
       "archived and saved at",
       "warning"},
      {"crash with process and node",
       {.event_type = "crash", .node = "0_RP0_CPU0", .proc_name = "bgp"},
       "KEL detected for bgp on 0_RP0_CPU0. All necessary files for debug "
       "have been collected and saved at",
       "warning"},
      {"empty event type",
       {.node = "0_RP0_CPU0", .proc_name = "bgp"},
       "KEL detected for bgp on 0_RP0_CPU0. All necessary files for debug "
       "have been collected and saved at",
       "warning"},
      {"node and process without a word character",
       {.event_type = "crash", .node = "--", .proc_name = "//"},
       "KEL detected. All necessary files for debug have been collected and "
       "saved at",
       "warning"},
      {"logbuf_dump",
       {.event_type = "logbuf_dump", .node = "0_RP0_CPU0"},
       "KEL detected errors in show logging on 0_RP0_CPU0. All necessary "
       "files for debug have been collected and saved at",
       "warning"},
      {"memory leak with figures",
       {.event_type = "memory_leak",
        .proc_name = "bgp",
        .start_time = "t0",
        .stop_time = "t1",
        .total_start = "10",
        .total_stop = "90"},
       "KEL detected significant memory increase (from 10MB at t0 to 90MB at "
       "t1) for bgp. All necessary files for debug have been collected and "
       "saved at",
       "warning"},
      {"memory leak, a figure missing",
       {.event_type = "Memory-Leak",
        .start_time = "t0",
        .stop_time = "t1",
        .total_start = "10"},
       "KEL detected significant memory increase. All necessary files for "
       "debug have been collected and saved at",
       "warning"},
      {"another event, not on demand",
       {.event_type = "crash", .identifier = "r1", .tag = "t"},
       "KEL detected. All necessary files for debug have been collected and "
       "saved at",
       "warning"},
  };
  // Taken by reference, not const, because host and archive path are written into each case before
  // the call.
  for (Case& c : cases) {
    c.in.host = "0/RP0/CPU0";
    c.in.archive_path = kArchive;
    const Completion got = CompletionMessage(c.in);
    EXPECT_EQ(got.message, c.head +
                               " 0/RP0/CPU0 : harddisk:/norla_support/"
                               "KEL-tav7700-ondemand-vq-collect1-t1-2024Jan02-"
                               "150405.tgz" +
                               kTail)
        << c.name;
    EXPECT_EQ(got.severity, c.severity) << c.name;
  }
}

TEST(CompletionTest, EmptyHostLeavesTwoBlanks) {
  const Completion got =
      CompletionMessage({.on_demand = true,
                         .event_type = "ondemand",
                         .identifier = "r1",
                         .archive_path = "/misc/disk1/x.tgz"});
  EXPECT_NE(got.message.find("saved at  : harddisk:/x.tgz ("),
            std::string::npos)
      << got.message;
}

// "//misc//disk1" shows that runs of slashes before and between the names are consumed. "/tmp"
// paths are left as they are. "disk10" still matches, which leaves "0" after "harddisk:".
TEST(CompletionTest, AnnouncedPaths) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/misc/disk1/norla_support/KEL-x.tgz",
       "harddisk:/norla_support/KEL-x.tgz"},
      {"//misc//disk1/a.tgz", "harddisk:/a.tgz"},
      {"/tmp/KEL-x.tgz", "/tmp/KEL-x.tgz"},
      {"/misc/disk10/a.tgz", "harddisk:0/a.tgz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnnouncedArchivePath(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kellibrary
