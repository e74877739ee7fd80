// The request processing pipeline: one request from its request file to
// its archive, then the request file is deleted.
#ifndef AGENT_PIPELINE_H_
#define AGENT_PIPELINE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "datastructs/datastructs.h"
#include "kellibrary/facts/files.h"

namespace agent {

// The operations the pipeline drives; RealPipelineOps() gives the library's,
// tests give fakes.
struct PipelineOps {
  std::function<bool(const std::string& dir, int64_t max_age)> cleanup_old;
  // Also gives the identity of the file that was read.
  std::function<datastructs::TqrsData(const std::string& path,
                                      kellibrary::FileIdentity* read)>
      read_request;
  // The library's log-folder test: false for a folder the archive step
  // would refuse.
  std::function<bool(const std::string& dir)> valid_log_dir;
  std::function<void(datastructs::OsTypeInfo os, const std::string& msg,
                     const std::string& severity)>
      syslog;
  std::function<datastructs::CliAgentExecInfo(
      datastructs::OsTypeInfo os, const std::string& mode,
      const std::string& process, int64_t pid, const std::string& cmd,
      const std::string& location, datastructs::TqrsData tqrs)>
      run_command;
  std::function<bool(const std::string& msg)> agent_log;
  std::function<std::string(
      const std::string& dir, const std::vector<std::string>& commands,
      const std::vector<std::string>& files, const std::string& event_type)>
      save_summary;
  // Starts a thread that owns `paths` and is never waited for.
  std::function<void(std::map<std::string, std::string> paths)>
      start_showtech_thread;
  // `read_files`: the request file as it was read; packed and deleted only
  // while its path is still that file.
  std::function<std::string(
      const std::string& log_dir, std::vector<std::string> files,
      std::vector<std::string> retained, datastructs::PrInfo info,
      const std::string& node_name, datastructs::TqrsData tqrs,
      std::map<std::string, kellibrary::FileIdentity> read_files)>
      create_archive;
};

PipelineOps RealPipelineOps();

// Takes the head of `pending` as the request path and runs the request;
// the paths behind it stay pending, though some may join its archive list.
void ProcessRequest(AgentState* state, const PipelineOps& ops,
                    std::deque<std::string>* pending);

}  // namespace agent

#endif  // AGENT_PIPELINE_H_
