/*
 * Builds the announcement for a finished archive as one string, in this order: an opening chosen
 * by on_demand, at most one event clause picked by the first pattern that matches the event type,
 * then process and node for events not on demand. A clean-up plea follows for disk usage, then the
 * host, the announced path and a fixed closing sentence. The severity is set alongside the
 * message.
 */
#include "kellibrary/archive/completion.h"

#include "kellibrary/facts/patterns.h"

namespace kellibrary {

std::string AnnouncedArchivePath(const std::string& archive_path) {
  // The pattern is unanchored, so "/misc/disk10/a.tgz" becomes "harddisk:0/a.tgz". Leading slashes
  // are part of the match, and the slash after "disk1" is kept.
  return ReplaceAllString("[\\/]*misc\\/+disk1", archive_path, "harddisk:");
}

Completion CompletionMessage(const CompletionInput& in) {
  Completion c;
  c.announced = AnnouncedArchivePath(in.archive_path);
  std::string& m = c.message;
  m = in.on_demand ? "KEL has completed on-demand data collection"
                   : "KEL detected";
  const std::string& ev = in.event_type;
  if (!ev.empty()) {
    // Branch order matters: "ondemand_cpu_hog" takes the CPU hog branch, so it never gets the
    // identifier clause.
    if (MatchString("(?i)logbuf_dump", ev)) {
      m += " errors in show logging";
    } else if (MatchString("(?i)cpu.*hog", ev)) {
      m += " CPU hog";
    } else if (MatchString("(?i)disk_usage", ev)) {
      for (const std::string& disk : in.full_disk_list) m += " " + disk;
      // An empty list adds no disk name and still takes " is full".
      m += in.full_disk_list.size() > 1 ? " all full" : " is full";
    } else if (MatchString("(?i)memory.*leak", ev)) {
      m += " significant memory increase";
      if (!in.total_start.empty() && !in.start_time.empty() &&
          !in.total_stop.empty() && !in.stop_time.empty()) {
        m += " (from " + in.total_start + "MB" + " at " + in.start_time +
             " to " + in.total_stop + "MB" + " at " + in.stop_time + ")";
      }
    } else if (in.on_demand) {
      m += " for " + in.identifier;
      if (!in.tag.empty()) m += "(" + in.tag + ")";
    }
  }
  if (!in.on_demand && !in.proc_name.empty() &&
      MatchString("\\w+", in.proc_name)) {
    m += " for " + in.proc_name;
  }
  if (!in.on_demand && !in.node.empty() && MatchString("\\w+", in.node)) {
    m += " on " + in.node;
  }
  if (MatchString("(?i)disk_usage", ev)) {
    m += " (please clean up to avoid any fault caused by this)";
  }
  m += in.on_demand ? ". All files are archived and saved at"
                    : ". All necessary files for debug have been"
                      " collected and saved at";
  m += " " + in.host + " : " + c.announced;
  m += " (Please copy tgz file out of the router and send to Norla"
       " support. This tgz file will be removed after 14 days.)";
  // Unlike the checks above, this match is case-sensitive: "DISK_USAGE" gets the plea but
  // "warning", and any type containing "disk" gets "alert".
  c.severity = MatchString("disk", ev) ? "alert" : "warning";
  return c;
}

}  // namespace kellibrary
