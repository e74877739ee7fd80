/*
 * Builds the production PipelineOps by binding each pipeline callee to its kellibrary function;
 * small lambdas adapt the call signatures. The only local logic starts the show tech watcher on a
 * detached thread, so that a request pass does not wait for it.
 */
#include <exception>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "agent/pipeline.h"
#include "kellibrary/archive/archive_step.h"
#include "kellibrary/archive/event_summary.h"
#include "kellibrary/archive/paths.h"
#include "kellibrary/exec/cli_agent_shell.h"
#include "kellibrary/exec/showtech_watch.h"
#include "kellibrary/facts/agentlog.h"
#include "kellibrary/intake/request_listing.h"
#include "kellibrary/intake/request_reader.h"

namespace agent {

namespace {

// Runs the watcher detached with the path map moved into it. Any exception it throws is logged
// inside the thread, because one escaping the thread would end the process. A failure to create
// the thread is logged, and the caller carries on without a watcher.
void StartShowTechThread(std::map<std::string, std::string> paths) {
  try {
    std::thread([paths = std::move(paths)]() mutable {
      try {
        kellibrary::HandleShowTechFilePaths(std::move(paths));
      } catch (const std::exception& e) {
        kellibrary::KelLogger(std::string("Show tech watch failed: ") +
                              e.what());
      } catch (...) {
        kellibrary::KelLogger("Show tech watch failed");
      }
    }).detach();
  } catch (const std::system_error& e) {
    kellibrary::KelLogger(std::string("Unable to start show tech thread: ") +
                          e.what());
  }
}

}  // namespace

// Returns the operations by value; each call builds a fresh set.
PipelineOps RealPipelineOps() {
  PipelineOps ops;
  ops.cleanup_old = kellibrary::CleanupOldTqrsFiles;
  ops.read_request = [](const std::string& path,
                        kellibrary::FileIdentity* read) {
    return kellibrary::GetTqrsOnDemandCommands(path, read);
  };
  ops.valid_log_dir = [](const std::string& dir) {
    return kellibrary::LogFolderAccepted(dir);
  };
  ops.syslog = kellibrary::CreateSyslog;
  ops.run_command = kellibrary::CliAgentShell;
  ops.agent_log = kellibrary::KelLogger;
  ops.save_summary = kellibrary::SaveProcessEventSummary;
  ops.start_showtech_thread = StartShowTechThread;
  ops.create_archive =
      [](const std::string& log_dir, std::vector<std::string> files,
         std::vector<std::string> retained, datastructs::PrInfo info,
         const std::string& node_name, datastructs::TqrsData tqrs,
         std::map<std::string, kellibrary::FileIdentity> read_files) {
        return kellibrary::CreateLogArchive(log_dir, files, retained, info,
                                            node_name, tqrs, read_files);
      };
  return ops;
}

}  // namespace agent
