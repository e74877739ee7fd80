#include "agent/pipeline.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "agent/debug.h"
#include "datastructs/trace.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/timestamp.h"

namespace agent {
namespace {

using datastructs::Trace;
using datastructs::TraceLine;

constexpr int64_t kMaxRequestAge = 86400;
// A request file younger than this that does not read as a request is
// taken to be still on its way in.
constexpr int64_t kSettleSeconds = 60;

void TraceOut(const std::string& text) {
  if (debug) std::fputs(text.c_str(), stdout);
}

int64_t Seconds(kellibrary::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch())
      .count();
}

bool Exists(const std::string& path) {
  return kellibrary::StatPath(path) == kellibrary::PathState::kExists;
}

bool HoldsWordChar(const std::string& text) {
  return kellibrary::MatchString("\\w+", text);
}

// The fallback record of a file that was modified moments ago: a writer
// may still be filling it, and its next change wakes the loop again. A
// time in the future (a clock set back, a copied time stamp) is old: held
// until then, the request would wait for nothing.
bool StillBeingWritten(const kellibrary::FileIdentity& read,
                       const datastructs::TqrsData& request) {
  if (!request.Identifier.empty() || !read.known()) return false;
  const int64_t age = Seconds(kellibrary::Now()) - read.mtime_sec;
  return age >= 0 && age < kSettleSeconds;
}

// The path still names the file the reader read: a file dropped again under
// the same name is another request, to be served by its own pass.
bool StillTheFileRead(const std::string& path,
                      const kellibrary::FileIdentity& read) {
  kellibrary::FileIdentity now;
  return read.known() && kellibrary::StatIdentity(path, &now) && now == read;
}

// The list with each entry added once, remembering what it holds.
class PathList {
 public:
  void Add(const std::string& path) {
    list_.push_back(path);
    set_.insert(path);
  }
  bool Has(const std::string& path) const { return set_.count(path) > 0; }
  bool empty() const { return list_.empty(); }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
  std::set<std::string> set_;
};

}  // namespace

void ProcessRequest(AgentState* state, const PipelineOps& ops,
                    std::deque<std::string>* pending) {
  if (pending->empty()) return;

  std::vector<std::string> commands;
  std::set<std::string> seen;
  std::vector<std::string> executed;
  std::vector<std::string> pid_cmds;
  std::vector<std::string> showtech_outputs;
  std::map<std::string, std::string> showtech_paths;
  int64_t showtech_count = 0;
  bool showtech_flag = false;
  PathList archive;
  PathList retained;

  ops.cleanup_old(kRequestDir, kMaxRequestAge);

  const kellibrary::TimePoint start = kellibrary::Now();
  TraceOut("Started at: " + kellibrary::GetTimeStamp() + "\n");

  const std::string path = pending->front();
  pending->pop_front();

  kellibrary::FileIdentity read;
  datastructs::TqrsData request = ops.read_request(path, &read);
  TraceOut("Currently processing this TQRS json: " + Trace(request) + "\n");
  if (StillBeingWritten(read, request)) return;

  const std::vector<std::string>& source = state->command_key == "commands"
                                               ? request.Commands
                                               : request.ShellCommands;

  // The folder the summary and the archive go to. A named folder that the
  // archive step would refuse is neither created nor made current: the
  // request still runs, and the archive step reports the folder.
  std::string log_dir = state->current_log_dir;
  if (request.LogDir.empty()) {
    request.LogDir = state->current_log_dir;
    // The current folder may have gone since (an earlier request may even
    // have deleted it): made again, this request still gets its archive.
    if (!kellibrary::PathExists(log_dir)) kellibrary::MkdirAll(log_dir, 0755);
  } else if (ops.valid_log_dir(request.LogDir)) {
    if (!kellibrary::MkdirAll(request.LogDir, 0755)) {
      // Nothing of the request has run yet; it stays for a later pass.
      ops.syslog(state->os,
                 "Unable to create log folder '" + request.LogDir + "'.",
                 "warning");
      return;
    }
    state->current_log_dir = request.LogDir;
    log_dir = request.LogDir;
  }

  for (const std::string& command : source) {
    if (seen.insert(command).second) commands.push_back(command);
  }

  if (state->request_log_fd >= 0) {
    kellibrary::WriteAll(state->request_log_fd, path + "\n");
  }
  TraceOut("Commands to process: " + Trace(commands) + "\n");
  TraceOut("Started at: " + kellibrary::GetTimeStamp() + "\n");

  for (const std::string& command : commands) {
    TraceOut(TraceLine("Currently executing ", command) + "\n");
    const std::string first_field = command.substr(0, command.find(','));
    std::vector<std::string> m = kellibrary::FindStringSubmatch(
        "\\s+proc[cess]*\\s+(\\w+)", first_field);
    const std::string process = m.size() > 1 ? m[1] : "";
    m = kellibrary::FindStringSubmatch("\\s+loc[ation]*\\s+(\\w+)",
                                       first_field);
    const std::string location = m.size() > 1 ? m[1] : "";
    const bool is_showtech =
        kellibrary::MatchString("(?i)show\\s+tech", first_field);
    if (is_showtech) {
      ++showtech_count;
      kellibrary::SleepFor(std::chrono::seconds(1));
    }

    const datastructs::CliAgentExecInfo result = ops.run_command(
        state->os, "ondemand", process, 0, first_field, location, request);
    if (result.RC != 1) {
      TraceOut(TraceLine("This cli failed: ", first_field) + "\n");
      ops.agent_log(result.Msg);
      continue;
    }

    executed.push_back(result.Cmd);
    if (kellibrary::MatchString("(?i)\\s*sh(ow)?\\s+", first_field) &&
        !is_showtech) {
      pid_cmds.push_back(result.PidCmd);
    }
    if (!result.ShowTechFilePath.empty()) {
      const std::string key =
          kellibrary::ReplaceAllString("(?i)^.*saved to\\s+", result.Msg, "");
      showtech_paths[key] = result.ShowTechFilePath;
      TraceOut("Show tech file path used: " + result.ShowTechFilePath + "\n");
      showtech_flag = true;
    }
    for (const std::string& file : result.LogFiles) {
      if (HoldsWordChar(file) && Exists(file)) archive.Add(file);
    }
    if (state->archived_requests.count({path, read}) == 0 &&
        StillTheFileRead(path, read)) {
      state->archived_requests.insert({path, read});
      archive.Add(path);
    }
    for (const std::string& file : result.ShowTechOutputFiles) {
      if (HoldsWordChar(file)) showtech_outputs.push_back(file);
    }
  }

  if (request.DoTgz) {
    const std::string summary =
        ops.save_summary(log_dir, executed, archive.list(), "ondemand");
    if (!summary.empty()) archive.Add(summary);
  }

  // A pending request whose path an entry holds, as text: read as a
  // pattern, a.b.json would also match the entry of a-b.json.
  for (const std::string& other : *pending) {
    const size_t entries = archive.list().size();
    for (size_t i = 0; i < entries; ++i) {
      if (archive.list()[i].find(other) != std::string::npos) {
        archive.Add(other);
        break;
      }
    }
  }
  TraceOut(TraceLine("Saved log files: ", archive.list()) + "\n");

  if (!archive.empty()) {
    datastructs::PrInfo info;
    info.ProcName = request.ProcName;
    info.Node = request.Node.empty() ? state->os.Hostname : request.Node;
    info.EventType = request.EventType.empty() ? "ondemand" : request.EventType;
    info.ShowTechCnt = showtech_count;
    info.DeleteOriginal = true;
    info.PidCmds = pid_cmds;
    info.ShowTechOutputFiles = showtech_outputs;

    for (const std::string& file : request.RetainLogs) {
      if (!Exists(file)) continue;
      if (!archive.Has(file)) archive.Add(file);
      if (!retained.Has(file)) retained.Add(file);
    }
    for (const std::string& file : request.NoRetainLogs) {
      if (Exists(file) && !archive.Has(file)) archive.Add(file);
    }

    if (showtech_flag) ops.start_showtech_thread(std::move(showtech_paths));

    const std::string tgz =
        ops.create_archive(log_dir, archive.list(), retained.list(), info,
                           state->node_name, request, {{path, read}});
    TraceOut(TraceLine("Tgz file name: ", tgz) + "\n");
    TraceOut(TraceLine("SavedLogFiles: ", archive.list()) + "\n");
    TraceOut(TraceLine("RetainedLogs: ", retained.list()) + "\n");
  }

  if (StillTheFileRead(path, read)) kellibrary::RemovePath(path);

  TraceOut("Finished at: " + kellibrary::GetTimeStamp() + "\n");
  TraceOut("Duration : " +
           std::to_string(Seconds(kellibrary::Now()) - Seconds(start)) +
           "\n\n\n");
}

}  // namespace agent
