#include "agent/startup.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_state.h"
#include "agent/debug.h"
#include "agent/handover.h"
#include "agent/node_name.h"
#include "agent/options.h"
#include "agent/pass_loop.h"
#include "agent/pipeline.h"
#include "agent/watch.h"
#include "datastructs/trace.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/inventory.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/sysfacts.h"
#include "kellibrary/intake/instance_guard.h"
#include "kellibrary/intake/request_listing.h"
#include "kellibrary/intake/rp_gate.h"
#include "platform/kelvq_parser.h"

namespace agent {
namespace {

constexpr char kRequestLogPath[] = "/misc/disk1/norla_support//tqrs.log";
constexpr char kKelDir[] = "/opt/norla/kel/";
constexpr char kShowTechDir[] = "/misc/disk1/showtech/";
constexpr char kVqCli[] = "/pkg/bin/vq_cli";
constexpr char kPidFilePath[] = "/var/run/kel_cli_agent.pid";

// Ends the process at once: other threads may run, and their objects must
// not be destroyed under them.
[[noreturn]] void Exit(int status) {
  std::fflush(nullptr);
  _exit(status);
}

[[noreturn]] void ExitWithLine(FILE* stream, const std::string& line,
                               int status) {
  std::fputs((line + "\n").c_str(), stream);
  Exit(status);
}

void StderrLine(const std::string& line) {
  kellibrary::WriteAll(
      STDERR_FILENO, kellibrary::StderrPrefix(kellibrary::Now()) + line + "\n");
}

// The last element of argument 0: "/usr/bin/kel_cli_agent/" -> "kel_cli_agent".
std::string ProgramFileName(const std::string& arg0) {
  std::string path = arg0;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies started together would each find the other in the process scan
// and all refuse, leaving none to serve. The scan runs under an exclusive
// lock on the pid file: a copy that refuses holds it until it has ended,
// when its command line reads empty, so the copy after it runs; a copy that
// runs is visible before it lets go. -1 (no lock, the scan alone) when the
// file cannot be opened; its content is left as it is.
int LockForScan() {
  const int fd = open(kPidFilePath, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return fd;
}

bool IsAdminPlane(const std::string& host_type) {
  return kellibrary::MatchString("(?i)dorimane|sysadmin", host_type);
}

bool Missing(const std::string& path) {
  return kellibrary::StatPath(path) != kellibrary::PathState::kExists;
}

// Temporary output files that a killed agent left behind.
void RemoveStaleOutputFiles() {
  std::vector<std::string> names;
  if (!kellibrary::ListDir(kLogDir, &names)) return;
  for (const std::string& name : names) {
    if (kellibrary::MatchString("^\\.kel-output-.*\\.tmp$", name)) {
      kellibrary::RemovePath(std::string(kLogDir) + name);
    }
  }
}

}  // namespace

std::optional<std::string> StartupLibraryPath(const std::string& host_type) {
  if (kellibrary::MatchString("(?i)vq", host_type)) {
    return std::string(kellibrary::kFixedLibraryPath);
  }
  if (IsAdminPlane(host_type)) return std::string();
  return std::nullopt;
}

std::string CommandListKey(const std::string& host_type, bool vq_cli_present) {
  return (kellibrary::MatchString("(?i)vq", host_type) && vq_cli_present) ||
                 IsAdminPlane(host_type)
             ? "commands"
             : "shell_commands";
}

void Main(int argc, char** argv) {
  // Trace lines reach a log collector as they are printed; a reader that
  // went away must not end the agent.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv, argv + argc);
  const Options options = ParseOptions(args);
  if (!options.ok) {
    std::fputs(options.error_text.c_str(), stderr);
    Exit(2);
  }
  debug = options.debug;
  kellibrary::Debug = options.debug;

  kel_init(nullptr);

  AgentState state;
  state.os = kellibrary::GetOsType();
  const pid_t own_pid = getpid();
  const std::string program = ProgramFileName(args.empty() ? "" : args[0]);
  const datastructs::SysDBInfo inventory =
      kellibrary::GetRpIPFromSysdb(state.os);
  state.node_name =
      MakeNodeName(state.os.Hostname, inventory, state.os.Vf1_3073IP);

  if (state.os.HostType.empty()) ExitWithLine(stdout, "Unknown osType", 1);
  if (!kellibrary::MatchString("(?i)R[S]?P|CC", state.os.BoardType)) {
    ExitWithLine(stdout, program + " can only run on RP.", 1);
  }
  const int scan_lock = LockForScan();
  const std::vector<std::string> others =
      kellibrary::CheckProcess(program, state.os, own_pid);
  if (!others.empty()) {
    ExitWithLine(stdout,
                 "process " + program + " (pid=" + datastructs::Trace(others) +
                     ") is already running.",
                 1);
  }
  if (scan_lock >= 0) close(scan_lock);

  kellibrary::CreatePidFile(own_pid);
  // "harddisk:" paths resolve through "/harddisk:" alike before and after
  // the first archive step, which also works from "/".
  if (chdir("/") != 0) {
    // Relative paths would then resolve elsewhere; nothing else depends on it.
  }

  if (Missing(kLogDir)) {
    kellibrary::MkdirAll(kLogDir, 0755);
    if (Missing(kLogDir)) kellibrary::MkdirAll(kLogDir, 0777);
  }
  if (Missing(kRequestDir)) kellibrary::MkdirAll(kRequestDir, 0777);
  RemoveStaleOutputFiles();

  auto* handover = new Handover;
  auto* watch = new FolderWatch;
  watch->folder = kRequestDir;
  watch->fd = inotify_init1(IN_CLOEXEC);
  if (watch->fd < 0) {
    StderrLine("Unable to create new inotify object:" +
               kellibrary::ErrnoText(errno));
    Exit(1);
  }
  std::string err;
  if (!AddFolderWatch(watch, &err)) {
    StderrLine(std::string("Watch creation for '") + kRequestDir +
               "' failed: " + err);
    Exit(1);
  }

  if (const std::optional<std::string> library_path =
          StartupLibraryPath(state.os.HostType)) {
    kellibrary::SetAgentEnv("LD_LIBRARY_PATH", *library_path);
  }

  state.request_log_fd = kellibrary::OpenFile(
      kRequestLogPath, O_WRONLY | O_APPEND | O_CREAT, 0666, &err);
  if (state.request_log_fd < 0) {
    // A status of 0 would read as a clean stop to whatever restarts us.
    ExitWithLine(
        stdout,
        std::string("Failed to write to ") + kRequestLogPath + ": " + err, 1);
  }

  if (Missing(kKelDir)) kellibrary::MkdirAll(kKelDir, 0777);
  state.archived_requests.clear();
  state.command_key =
      CommandListKey(state.os.HostType, kellibrary::StatPath(kVqCli) ==
                                            kellibrary::PathState::kExists);

  try {
    std::thread(monitorFSRoutine, watch, handover).detach();
  } catch (const std::exception& e) {
    StderrLine(std::string("Unable to start the watch thread: ") + e.what());
    Exit(1);
  }

  if (Missing(kShowTechDir) && !kellibrary::MkdirAll(kShowTechDir, 0755)) {
    ExitWithLine(
        stderr,
        std::string("Unable to create show tech folder: ") + kShowTechDir, 2);
  }

  state.pass_counter = 1;
  state.current_log_dir = kLogDir;

  const PipelineOps pipeline = RealPipelineOps();
  LoopOps loop;
  loop.gate = kellibrary::IsFirstActiveRP;
  loop.folder_exists = [](const std::string& dir) {
    return kellibrary::StatPath(dir) == kellibrary::PathState::kExists;
  };
  loop.check_watch = [watch] { return RefreshFolderWatch(watch); };
  loop.wait_wakeup = [handover] {
    // The wait may last for days: what the last request freed goes back to
    // the system first, compiled patterns included.
    kellibrary::DropCompiledPatterns();
    malloc_trim(0);
    handover->Take();
  };
  loop.list = kellibrary::GetTQRSFiles;
  loop.process = [&state, &pipeline](std::deque<std::string>* pending) {
    ProcessRequest(&state, pipeline, pending);
  };
  PassLoop(&state, loop);
}

}  // namespace agent
