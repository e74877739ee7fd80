// The shared records. Plain values with their fields in the documented
// order; a freshly made record holds empty texts, 0, false and empty lists.
#ifndef DATASTRUCTS_DATASTRUCTS_H_
#define DATASTRUCTS_DATASTRUCTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace datastructs {

// The node's system facts.
struct OsTypeInfo {
  std::string Platform;
  std::string PlatformType;
  std::string BoardType;
  std::string Simulator;
  std::string Vf1_3073IP;
  std::string HostType;
  std::string WS;
  std::string QBN;
  std::string Hostname;
  std::string BuildHost;
  std::string BuildDate;
  std::string QoretJobID;
  std::string PVULogDir;
  std::string MasterVqIP;
  std::string IsVvq;
  bool IsThinVq = false;
  bool IsKelMaster = false;
};

// One node of a node inventory.
struct Node {
  std::string NodeName;
  std::string IP;
  std::string Type;
};

// A node inventory.
struct SysDBInfo {
  std::vector<Node> NodeList;
  std::map<std::string, Node> NodeMap;
  std::string ActiveIp;
  std::vector<std::string> IpList;
  std::map<std::string, Node> IpMap;
  std::vector<std::string> RpIpAddrs;
  bool IsActive = false;
};

// Build information of the running image.
struct WS {
  std::string WS;
  std::string BuildHost;
  std::string BuildDate;
  std::string QBN;
};

// One request as read from a request file.
struct TqrsData {
  std::string Tag;
  std::string Identifier;
  std::vector<std::string> ShellCommands;
  std::vector<std::string> Commands;
  bool DoAsync = false;
  std::string LogDir;
  bool DoTgz = false;
  std::string ProcName;
  std::string Node;
  std::string EventType;
  std::vector<std::string> RetainLogs;
  std::vector<std::string> NoRetainLogs;
  bool NoTimestamp = false;
  std::string SubmitTime;
  std::string AAA_user;
};

// One entry of the execution log; written out as JSON in this field order.
struct TqrsLogInfo {
  std::string Identifier;
  std::string Tag;
  std::string LogFile;
  std::string SubmitTime;
};

// Outcome of one request command.
struct CliAgentExecInfo {
  int64_t RC = 0;
  std::string Msg;
  std::vector<std::string> LogFiles;
  std::string Cmd;
  std::string ShowTechFilePath;
  std::vector<std::string> ShowTechOutputFiles;
  std::string PidCmd;
  std::string AAA_user;
};

// Outcome of one command run, of the show tech result gathering or of an
// admin-plane copy. Same fields as CliAgentExecInfo, but Cmd comes before
// LogFiles: never convert between the two by position.
struct ExecData {
  int64_t RC = 0;
  std::string Msg;
  std::string Cmd;
  std::vector<std::string> LogFiles;
  std::string ShowTechFilePath;
  std::vector<std::string> ShowTechOutputFiles;
  std::string PidCmd;
  std::string AAA_user;
};

// Outcome of starting one show tech.
struct ShowTechInfo {
  int64_t RC = 0;
  std::string ShowTechFilePath;
  std::string OutputFile;
  std::string PidCmd;
};

// What the job information tool reports about one process.
struct VqProc {
  std::string Jid;
  std::string Pid;
  std::string ExecPath;
  std::string LastStarted;
  std::string State;
};

// Options read from another process's command line.
struct InfoProcessArgs {
  std::string LowerU;
  std::string LowerI;
  std::string LowerP;
  std::string LowerO;
  int64_t UpperL = 0;
  std::string UpperP;
};

// The process-event description handed to the archive step.
struct PrInfo {
  std::string ProcName;
  std::string Node;
  std::string EventType;
  int64_t ShowTechCnt = 0;
  std::string StartTime;
  std::string StopTime;
  std::string TotalStart;
  std::string TotalStop;
  bool DeleteOriginal = false;
  std::vector<std::string> FullDiskList;
  std::vector<std::string> PidCmds;
  std::vector<std::string> ShowTechOutputFiles;
};

}  // namespace datastructs

#endif  // DATASTRUCTS_DATASTRUCTS_H_
