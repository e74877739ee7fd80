// One whole request through the daemon's own request pipeline against a
// bash script that starts the same children and tar, in the simulated node:
//
//   tests/simnode/simnode -- build/bench/request_bench [--rounds N]
//   ...
//   request/bash ratio: 1.01
//
// The request holds 10 router CLI commands; the pipeline runs them, writes
// the event summary, packs the archive with tar, deletes what it packed,
// announces the archive, appends the execution log line and copies the log
// to the peers (agent::ProcessRequest with the real operations: the
// daemon's code from its request file to its archive, without the pass
// loop's listing and its fixed 3 s pause). The children of a warm-up
// request are recorded, and the script starts each of them again with the
// same arguments, in a folder of its own: the command lines write their
// output files, tar packs the same members; what the agent writes itself
// (summary, request log and execution log lines) the script writes with
// builtins, and it deletes what the agent deleted with one rm. The two take
// turns, so that a change in machine load hits both alike; the pipeline's
// fixed pauses are taken off its time.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/node_name.h"
#include "agent/pipeline.h"
#include "bench/bench_args.h"
#include "bench/child_replay.h"
#include "datastructs/datastructs.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"
#include "kellibrary/facts/sysfacts.h"

namespace kellibrary::bench {
namespace {

constexpr char kLogDir[] = "/misc/disk1/norla_support/";
constexpr char kRequest[] = "/misc/disk1/norla_support/tqrs/bench.json";
constexpr char kRequestLog[] = "/misc/disk1/norla_support//tqrs.log";
constexpr char kExecLog[] = "/var/log/kel-tqrs-execution.log";
// The script's copy of the log folder: every path of the agent's folder in
// a child's arguments is taken there.
constexpr char kAgentTree[] = "misc/disk1/norla_support/";
constexpr char kBashTree[] = "misc/disk1/bench_bash/";
constexpr char kBashDir[] = "/misc/disk1/bench_bash/";
constexpr char kScript[] = "/tmp/kel_request_bench.sh";

constexpr const char* kCommands[] = {
    "show clock",
    "show platform",
    "show interfaces brief",
    "show processes cpu",
    "show memory summary",
    "show route summary",
    "show bgp summary",
    "show ipv4 interface brief",
    "show redundancy",
    "show install active",
};

std::string RequestText() {
  std::string list;
  for (const char* c : kCommands) {
    list += std::string(list.empty() ? "" : ", ") + "\"" + c + "\"";
  }
  return "{\"BENCH\": {\"commands\": [" + list + "], \"tag\": \"bench\"}}";
}

std::string Bash(const std::string& path) {
  return Swapped(path, kAgentTree, kBashTree);
}

std::string LastLine(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) return "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

int LineCount(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) return 0;
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

void RemoveArchives(const std::string& dir) {
  std::vector<std::string> names;
  if (!ListDir(dir, &names)) return;
  for (const std::string& n : names) {
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tgz") == 0) {
      RemovePath(dir + n);
    }
  }
}

// The request as the agent ran it, in the script's folder:
//   cd /
//   find /usr/ -name show >/dev/null 2>/dev/null
//   ...
//   printf '%s' '...summary...' >misc/disk1/bench_bash/ondemand_summary-...
//   /bin/tar czf /misc/disk1/bench_bash/KEL-....tgz misc/disk1/... >/dev/null
//   rm -f -- ...
//   printf '%s\n' '{"Identifier":"BENCH",...}' >>/misc/disk1/bench_bash/ex...
std::string Script(const std::vector<Child>& children,
                   const std::map<int, std::string>& outputs,
                   const std::vector<std::string>& deleted,
                   const std::string& exec_line) {
  std::string text = "cd /\nprintf '%s\\n' " + ShellWord(Bash(kRequest)) +
                     " >>" + ShellWord(Bash(kRequestLog)) + "\n";
  std::set<std::string> written;
  for (const Child& c : children) {
    Child mine = c;
    for (std::string& a : mine.argv) a = Bash(a);
    std::string out;
    if (StreamsToFile(c)) {
      auto it = outputs.find(c.call);
      out = it == outputs.end() ? "" : Bash(it->second);
      written.insert(out);
    }
    // Members the agent wrote itself, written here just before tar.
    for (const auto& [member, content] : c.members) {
      const std::string path = Bash(member);
      const std::string abs = path[0] == '/' ? path : "/" + path;
      if (written.count(abs) > 0) continue;
      text +=
          "printf '%s' " + ShellWord(content) + " >" + ShellWord(path) + "\n";
    }
    text += ScriptLine(mine, out) + "\n";
  }
  if (!deleted.empty()) {
    text += "rm -f --";
    for (const std::string& d : deleted) text += " " + ShellWord(Bash(d));
    text += "\n";
  }
  text += "printf '%s\\n' " + ShellWord(exec_line) + " >>" +
          ShellWord(std::string(kBashDir) + "exec.log") + "\n";
  return text;
}

int Main(int argc, char** argv) {
  long rounds = 4;
  if (!::bench::ParseCounts(argc, argv, {{"--rounds", &rounds, 1}}) ||
      !::bench::InsideNode(argv[0])) {
    return 2;
  }

  agent::AgentState start;
  start.os = GetOsType();
  start.node_name = agent::MakeNodeName(
      start.os.Hostname, GetRpIPFromSysdb(start.os), start.os.Vf1_3073IP);
  start.command_key = "commands";
  std::string err;
  if (!MkdirAll(std::string(kLogDir) + "tqrs", 0755, &err) ||
      !MkdirAll(std::string(kBashDir) + "tqrs", 0755, &err)) {
    fprintf(stderr, "request_bench: %s\n", err.c_str());
    return 1;
  }
  start.request_log_fd =
      OpenFile(kRequestLog, O_WRONLY | O_CREAT | O_APPEND, 0666);

  ChildRecorder recorder;
  SetProcessRunnerForTest(&recorder);
  PauseCountingClock clock;
  SetClockForTest(&clock);

  agent::PipelineOps ops = agent::RealPipelineOps();
  std::map<int, std::string> outputs;  // command index -> its output file
  int call = 0;
  const auto run_command = ops.run_command;
  ops.run_command = [&](datastructs::OsTypeInfo os, const std::string& mode,
                        const std::string& process, int64_t pid,
                        const std::string& cmd, const std::string& location,
                        datastructs::TqrsData tqrs) {
    recorder.SetCall(call);
    datastructs::CliAgentExecInfo info =
        run_command(os, mode, process, pid, cmd, location, tqrs);
    if (!info.LogFiles.empty()) outputs[call] = info.LogFiles[0];
    ++call;
    recorder.SetCall(-1);
    return info;
  };

  // One request: true when it was archived and logged.
  const auto serve = [&](double* seconds) {
    if (!WriteFile(kRequest, RequestText(), 0644, &err)) {
      fprintf(stderr, "request_bench: %s\n", err.c_str());
      return false;
    }
    const int logged = LineCount(kExecLog);
    agent::AgentState state = start;
    std::deque<std::string> pending = {kRequest};
    call = 0;
    const Steady::time_point t0 = Steady::now();
    agent::ProcessRequest(&state, ops, &pending);
    *seconds = Seconds(Steady::now() - t0).count();
    if (PathExists(kRequest) || LineCount(kExecLog) != logged + 1) {
      fprintf(stderr, "request_bench: the request was not served\n");
      return false;
    }
    return true;
  };

  double warm_s = 0;
  recorder.KeepTarMembers(true);
  if (!serve(&warm_s)) return 1;
  recorder.KeepTarMembers(false);
  const std::vector<Child> children = recorder.Take();
  std::vector<std::string> deleted;
  int tars = 0;
  for (const Child& c : children) {
    if (KindOf(c) != "tar") continue;
    ++tars;
    for (size_t i = 3; i < c.argv.size(); ++i) {
      const std::string& m = c.argv[i];
      if (!PathExists(m[0] == '/' ? m : "/" + m)) deleted.push_back(m);
    }
  }
  if (tars != 1 || outputs.size() != std::size(kCommands)) {
    fprintf(stderr,
            "request_bench: expected one tar run and %zu command outputs, "
            "found %d and %zu\n",
            std::size(kCommands), tars, outputs.size());
    return 1;
  }
  if (!WriteFile(kScript,
                 Script(children, outputs, deleted, LastLine(kExecLog)), 0644,
                 &err)) {
    fprintf(stderr, "request_bench: %s\n", err.c_str());
    return 1;
  }
  RemoveArchives(kLogDir);
  if (TimeScript(kScript) < 0) return 1;
  RemoveArchives(kBashDir);

  const double paused_before = clock.PausedSeconds();
  double bash_s = 0;
  double agent_s = 0;
  std::vector<Child> used;
  for (int round = 0; round < rounds; ++round) {
    const double script = TimeScript(kScript);
    if (script < 0) return 1;
    bash_s += script;
    double s = 0;
    if (!serve(&s)) return 1;
    agent_s += s;
    std::vector<Child> mine = recorder.Take();
    if (mine.size() != children.size()) {
      fprintf(stderr, "request_bench: %zu children in round %d, %zu before\n",
              mine.size(), round + 1, children.size());
      return 1;
    }
    used.insert(used.end(), mine.begin(), mine.end());
    RemoveArchives(kLogDir);
    RemoveArchives(kBashDir);
  }
  SetProcessRunnerForTest(nullptr);
  SetClockForTest(nullptr);

  const double paused = clock.PausedSeconds() - paused_before;
  const double agent_net = agent_s - paused;
  printf(
      "request_bench: %d requests of %zu router CLI commands, summary, tar, "
      "clean-up, log entry\n",
      static_cast<int>(rounds), std::size(kCommands));
  printf(
      "  %zu children per request, started by both sides; the script also "
      "runs one rm\n",
      children.size());
  printf("  bash script      %8.2f s  %8.2f ms per request\n", bash_s,
         1000 * bash_s / rounds);
  printf(
      "  ProcessRequest   %8.2f s  %8.2f ms per request (%.2f s of pauses "
      "taken off)\n",
      agent_net, 1000 * agent_net / rounds, paused);
  PrintBreakdown(used, rounds, agent_net, "request");
  printf("request/bash ratio: %.2f\n", bash_s > 0 ? agent_net / bash_s : 0);
  return 0;
}

}  // namespace
}  // namespace kellibrary::bench

int main(int argc, char** argv) { return kellibrary::bench::Main(argc, argv); }
