/*
 * Builds the final archive of one request and names it. CreateLogArchive reads the host facts and
 * picks a completion host and node prefix by host type. Unless the platform matches the pattern in
 * step 7, it first settles outstanding background commands and show tech captures. It then checks
 * the log folder and either moves the files (no archive) or names the archive with ArchivePath,
 * builds the member list, runs tar, deletes what was packed, announces the result through syslog
 * and appends the execution log. NamePart and NormalisedNode shape the pieces of the name, and
 * every early exit returns "".
 */
#include "kellibrary/archive/archive_step.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "kellibrary/archive/admin_copy.h"
#include "kellibrary/archive/async_check.h"
#include "kellibrary/archive/completion.h"
#include "kellibrary/archive/exec_log.h"
#include "kellibrary/archive/pack.h"
#include "kellibrary/archive/paths.h"
#include "kellibrary/archive/peer_copy.h"
#include "kellibrary/exec/showtech_data.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/agentlog.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/sysfacts.h"
#include "kellibrary/facts/text.h"
#include "kellibrary/facts/timestamp.h"

namespace kellibrary {
namespace {

// PATH set for the agent on an admin-plane host before any command runs, so the host-name run and
// tar find their tools there; the test checks that both carry it.
constexpr char kAdminPath[] =
    "/usr/local/sbin:/usr/bin:/bin:/usr/sbin:/sbin/"
    ":/opt/norla/dorimane/bin/:/opt/norla/dorimane/sbin/"
    ":/usr/local/bin/";
// Receives one JSON line per announced archive and is then copied to the other route processors.
constexpr char kExecutionLog[] = "/var/log/kel-tqrs-execution.log";

// Runs one shell line through RunBash with a 60-second limit. It is used for the completion-host
// query and the cache drop, where only the output text matters.
RunResult RunLimited(const std::string& line) {
  RunRequest options;
  options.timeout_seconds = 60;
  return RunBash(line, options);
}

// Prints one line listing the still-running commands, each Go-quoted and separated by a single
// space. The flush makes the line reach stdout before any later output.
void WarnStillRunning(const std::vector<std::string>& running) {
  std::string list;
  for (const std::string& cmd : running) {
    if (!list.empty()) list += " ";
    list += GoQuoted(cmd);
  }
  std::printf(
      "Warning: background CLIs still running at archive time (not "
      "stopped): [%s]\n",
      list.c_str());
  std::fflush(stdout);
}

}  // namespace

// Works byte by byte, so the length never changes: "/", bytes below 0x20 and DEL (0x7f) each
// become one "_", as in "../../etc/x" -> ".._.._etc_x". Bytes of 0x80 and above are kept.
std::string NamePart(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7f) c = '_';
  }
  return out;
}

// The order matters: slashes are replaced first ("0/RP0/CPU0" -> "0_RP0_CPU0"), then colons are
// dropped, then a leading "node" or "vq-vm_node" is removed. The anchor keeps "xnode0" as it is.
std::string NormalisedNode(const std::string& node) {
  std::string n = ReplaceAllString("/", node, "_");
  n = ReplaceAllString(":", n, "");
  return ReplaceAllString("^(vq-vm_)?node", n, "");
}

// Builds the name piece by piece, each piece ending in "-", so the last dash is either followed by
// the time stamp or stripped. Only the folder and model part passes through ResolveHarddisk, so a
// "harddisk:" inside the identifier stays literal.
std::string ArchivePath(const ArchiveNameInput& in) {
  std::string path = in.folder + "/KEL-";
  // A model that is empty or "unknown" leaves no model part, as in "KEL-ondemand-host-r1-...".
  if (!in.model.empty() && in.model != "unknown") path += in.model + "-";
  path = ResolveHarddisk(path);
  // Tested as written, as the node and process name are: the "_" that
  // NamePart puts for "/" or a control character is no word of the event.
  if (MatchString("\\w+", in.event_type)) {
    path += NamePart(in.event_type) + "-";
  }
  // On-demand names carry the host type, identifier and optional tag. Other names carry the node,
  // behind its plane prefix, and the process, each only when its raw text has a word character.
  if (in.on_demand) {
    path += in.host_type + "-" + NamePart(in.identifier) + "-";
    if (!in.tag.empty()) path += NamePart(in.tag) + "-";
  } else {
    // Blanks are removed before NamePart, so " my_ proc " becomes "my_proc".
    const std::string node = NamePart(ReplaceAllString("\\s+", in.node, ""));
    const std::string proc =
        NamePart(ReplaceAllString("\\s+", in.proc_name, ""));
    if (MatchString("\\w+", in.node)) path += in.node_prefix + node + "-";
    if (MatchString("\\w+", in.proc_name)) path += proc + "-";
  }
  // Every trailing dash goes, not just one: identifier "r1--" with no tag gives "...-vq-r1---",
  // which is trimmed to "...-vq-r1" before ".tgz" is added.
  if (in.no_timestamp) {
    while (!path.empty() && path.back() == '-') path.pop_back();
  } else {
    path += in.timestamp;
  }
  path += ".tgz";
  // Collapses doubled slashes, such as one left by a folder that ends in "/".
  return ReplaceAllString("/+", path, "/");
}

std::string CreateLogArchive(
    const std::string& logDir, const std::vector<std::string>& archiveList,
    const std::vector<std::string>& retainedList,
    const datastructs::PrInfo& prInfo, const std::string& nodeName,
    const datastructs::TqrsData& request,
    const std::map<std::string, FileIdentity>& readFiles) {
  // 1. Inputs: the caller's lists are never changed.
  std::vector<std::string> files = archiveList;
  std::vector<std::string> retained = retainedList;
  std::string event = prInfo.EventType;
  const bool delete_packed = prInfo.DeleteOriginal;
  // An empty Node stays empty, so no node part appears; otherwise "0/RP0/CPU0" becomes
  // "0_RP0_CPU0".
  const std::string node =
      prInfo.Node.empty() ? "" : NormalisedNode(prInfo.Node);

  // 2, 3. Facts, prefix and the plane's completion host.
  const datastructs::OsTypeInfo os = GetOsType();
  const std::string prefix = GetNetNsEnv(os);
  std::string host, node_prefix;
  // Only these two host-type families set PATH, a completion host and a node prefix. Any other
  // host type leaves host empty, which shows as "saved at  :" in the completion message.
  if (MatchString("(?i)vq", os.HostType)) {
    SetAgentEnv("PATH", kToolSearchPath);
    host = RunLimited(prefix + " /pkg/bin/nodeset_enum -f MY").out;
    node_prefix = "vq_";
  } else if (MatchString("(?i)sysadmin|dorimane", os.HostType)) {
    SetAgentEnv("PATH", kAdminPath);
    host = RunLimited("uname -n").out;
    node_prefix = "sysadmin_";
  }
  // Strips CR and LF from the command output, for example "sysadmin-vm0\r\n" -> "sysadmin-vm0".
  host = ReplaceAllString("[\\r\\n]", host, "");

  // 4, 5, 6.
  const std::string model = getPlatform(os.Platform);
  if (chdir("/") != 0) {
    // Ignored here; checked again before tar runs.
  }
  const std::string timestamp = GetTimeStamp();
  // The real path of logDir; it is compared later with the request's folder to decide whether that
  // folder must be created.
  std::string resolved = ResolveHarddisk(logDir);

  // 7. Gathering.
  if (!MatchString("(?i)corvel|drimo", os.Platform)) {
    // Runs only when async is requested and commands were recorded; the agent's own pid is passed
    // along with them.
    if (request.DoAsync && !prInfo.PidCmds.empty()) {
      const std::vector<std::string> running =
          GetAsyncData(prInfo.PidCmds, {static_cast<int64_t>(getpid())});
      if (!running.empty()) WarnStillRunning(running);
    }
    if (prInfo.ShowTechCnt >= 1) {
      // Everything from "logbuf_dump" on is cut, so "logbuf_dump_errors" becomes "logbuf_dump" in
      // the name and the message.
      event = ReplaceAllString("logbuf_dump.*", event, "logbuf_dump");
      // Capture files are named after the request mode, not the event.
      const datastructs::ExecData gathered =
          GetShowtechData("/misc/disk1/norla_support/showtech/", "ondemand",
                          prInfo.ShowTechOutputFiles);
      for (const std::string& path : gathered.LogFiles) {
        files.push_back(path);
        // A gathered path that names the admin plane, or one not present locally, is fetched
        // through the admin-plane copy. The path joins the members either way.
        if (path.find("admin") != std::string::npos ||
            StatPath(path) != PathState::kExists) {
          const datastructs::ExecData copy =
              CopyFromDorimaneToVq(nodeName, path, request);
          // Any RC other than 1 is logged as a warning carrying the copy's own message, and
          // packing still goes on.
          if (copy.RC != 1) CreateSyslog(os, copy.Msg, "warning");
        }
      }
    }
  }

  // 9, 10. The log folder.
  resolved = CleanPath(resolved);
  // A blank or whitespace-only folder stops the step before anything is packed or moved, though
  // only after gathering has run.
  if (MatchString("^(\\s*)$", request.LogDir)) {
    CreateSyslog(os, "Empty logDir defined in TQRS - skip archiving logs.",
                 "warning");
    return "";
  }
  if (!LogFolderAccepted(request.LogDir)) {
    CreateSyslog(os,
                 "Invalid logDir '" + request.LogDir +
                     "'defined in TQRS - skip archiving logs.",
                 "warning");
    return "";
  }

  // 11. The archive folder.
  const std::string folder = CleanPath(request.LogDir);
  // A folder is created only when the request's folder differs from the resolved logDir. For
  // example, "harddisk:/logs" stays textual while the resolved path is "/misc/disk1/logs", so the
  // real path is created with mode 0755.
  if (folder != resolved) {
    const std::string real = AbsoluteFromRoot(ResolveHarddisk(request.LogDir));
    if (StatPath(real) != PathState::kExists && !MkdirAll(real, 0755)) {
      CreateSyslog(os, "Unable to create log folder '" + folder + "'.",
                   "warning");
      return "";
    }
  }

  // 12, 13.
  const bool on_demand = MatchString("(?i)demand", event);

  // 16. Without an archive: the move.
  if (!request.DoTgz) {
    if (chdir("/") != 0) {
      // Every path below is made absolute from "/" anyway.
    }
    // Moves the collected files into the folder. Returning "" means nothing is announced by name
    // and no execution-log line is written.
    NoArchiveMove(os, files, folder);
    return "";
  }

  // 14, 15, 17. With an archive.
  const std::string archive = ArchivePath({
      .folder = folder,
      .model = model,
      .event_type = event,
      .on_demand = on_demand,
      .host_type = os.HostType,
      .identifier = request.Identifier,
      .tag = request.Tag,
      .node_prefix = node_prefix,
      .node = node,
      .proc_name = request.ProcName,
      .timestamp = timestamp,
      .no_timestamp = request.NoTimestamp,
  });
  // The member list looks at every path from "/" itself, so it can be
  // built first and a failed change of folder reported as the failed tar
  // run it is, command line included.
  const MemberList members =
      BuildMembers(files, resolved, &retained, readFiles);
  // BuildMembers may change the local retained copy through its pointer; DeletePacked later reads
  // that copy.
  if (chdir("/") != 0) {
    ReportTarFailure(os, archive, members, event,
                     "chdir /: " + ErrnoText(errno));
    return "";
  }
  // tar would write through a link left at the archive's name.
  struct stat st;
  if (LstatPath(AbsoluteFromRoot(archive), &st) == PathState::kExists &&
      S_ISLNK(st.st_mode)) {
    RemovePath(AbsoluteFromRoot(archive));
  }
  // RunTar reports its own failure. A false result returns before any deletion, announcement or
  // execution-log line.
  if (!RunTar(os, archive, members, event)) return "";
  if (Debug) {
    std::printf("%s has been created.\n", archive.c_str());
    std::fflush(stdout);
  }

  // 18.
  int cores = 0;
  // Counts names containing ".core.gz", with each boolean match added as 0 or 1; only whether the
  // count is above zero is used.
  for (const std::string& f : files) cores += MatchString("\\.core\\.gz", f);
  // Runs only after tar has succeeded, and is given the retained list so those files are kept.
  if (delete_packed) DeletePacked(files, members, retained, archive);

  // 19. Completion message, then the cache drop after core files.
  const Completion done = CompletionMessage({
      .on_demand = on_demand,
      .event_type = event,
      .node = ReplaceAllString("\\s+", node, ""),
      .proc_name = ReplaceAllString("\\s+", request.ProcName, ""),
      .identifier = request.Identifier,
      .tag = request.Tag,
      .host = host,
      .archive_path = archive,
      .full_disk_list = prInfo.FullDiskList,
      .start_time = prInfo.StartTime,
      .stop_time = prInfo.StopTime,
      .total_start = prInfo.TotalStart,
      .total_stop = prInfo.TotalStop,
  });
  // The archive is announced before the cache drop and the execution log, so a later failure still
  // leaves the announcement in place.
  CreateSyslog(os, done.message, done.severity);
  // Only one drop is made, however many core files were packed.
  if (cores > 0) RunLimited("sysctl vm.drop_caches=3 >/dev/null");

  // 20. Execution log and its copies.
  std::string err;
  datastructs::TqrsLogInfo entry;
  entry.Identifier = request.Identifier;
  entry.Tag = request.Tag;
  entry.LogFile = done.announced;
  entry.SubmitTime = request.SubmitTime;
  // Records the announced name, not the local path, together with the request's identifier, tag
  // and submit time.
  UpdateTqrsJsonLog(os, entry, kExecutionLog, 1048576, &err);
  // A failed log update is reported with the completion's severity and skips the copy; the
  // announced name is still returned.
  if (!err.empty()) {
    CreateSyslog(os, "KEL: Unable to update TQRS execution log: " + err,
                 done.severity);
  } else {
    ScpFilesToRemoteRps({kExecutionLog}, os);
  }
  return done.announced;
}

}  // namespace kellibrary
