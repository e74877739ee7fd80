/*
 * Turns plain values and the shared records into one-line trace text. Each record overload traces
 * every field through the matching value overload and hands the name/text pairs to Record. Vectors
 * and maps go through List and Map, which call Trace again on each element, so records nest inside
 * lists and maps. No state is kept between calls, and no value is quoted or escaped, so a blank or
 * colon inside a value appears as it is.
 */
#include "datastructs/trace.h"

#include <initializer_list>
#include <utility>

namespace datastructs {
namespace {

using Field = std::pair<const char*, std::string>;

// "{Name:value Name2:value2}"
std::string Record(std::initializer_list<Field> fields) {
  // Fields appear in the order of the initializer list, and each value arrives already traced;
  // with no fields the result would be "{}".
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : fields) {
    // The first flag puts one blank between fields and none before the first or after the last,
    // e.g. {"IP","1"},{"Type",""} gives "{IP:1 Type:}".
    if (!first) out += ' ';
    first = false;
    out += name;
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

// "[a b]"
template <typename T>
std::string List(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    // Every element but the first gets a leading blank, even an empty one: {"", "x", ""} gives "[
    // x ]".
    if (i > 0) out += ' ';
    // Trace is chosen by element type, so a vector of Node prints each element as a braced record.
    out += Trace(v[i]);
  }
  out += ']';
  return out;
}

// "map[k:v k2:v2]", keys in order.
template <typename T>
std::string Map(const std::map<std::string, T>& m) {
  std::string out = "map[";
  bool first = true;
  // std::map walks keys in ascending string order, not insertion order: {"k2","v2"},{"k","v"}
  // gives "map[k:v k2:v2]".
  for (const auto& [key, value] : m) {
    if (!first) out += ' ';
    first = false;
    // Keys go in raw; only values pass through Trace.
    out += key;
    out += ':';
    out += Trace(value);
  }
  out += ']';
  return out;
}

}  // namespace

std::string Trace(const std::string& v) { return v; }
// A null pointer traces as empty text rather than being read.
std::string Trace(const char* v) { return v != nullptr ? v : ""; }
std::string Trace(bool v) { return v ? "true" : "false"; }
// std::to_string covers the full range, so the minimum int64_t prints as -9223372036854775808.
std::string Trace(int64_t v) { return std::to_string(v); }
// The int overload is needed because an int argument such as -1 would otherwise convert equally
// well to int64_t and to bool, making the call ambiguous.
std::string Trace(int v) { return std::to_string(v); }
std::string Trace(const std::vector<std::string>& v) { return List(v); }
std::string Trace(const std::vector<Node>& v) { return List(v); }
std::string Trace(const std::map<std::string, Node>& v) { return Map(v); }
std::string Trace(const std::map<std::string, std::string>& v) {
  return Map(v);
}

std::string Trace(const std::map<std::string, int64_t>& v) { return Map(v); }

// Each record overload lists the fields under their declared names in their declared order, and
// readers of the trace rely on both, so a new field belongs here at the same place it has in the
// struct.
std::string Trace(const OsTypeInfo& r) {
  return Record({
      {"Platform", Trace(r.Platform)},
      {"PlatformType", Trace(r.PlatformType)},
      {"BoardType", Trace(r.BoardType)},
      {"Simulator", Trace(r.Simulator)},
      {"Vf1_3073IP", Trace(r.Vf1_3073IP)},
      {"HostType", Trace(r.HostType)},
      {"WS", Trace(r.WS)},
      {"QBN", Trace(r.QBN)},
      {"Hostname", Trace(r.Hostname)},
      {"BuildHost", Trace(r.BuildHost)},
      {"BuildDate", Trace(r.BuildDate)},
      {"QoretJobID", Trace(r.QoretJobID)},
      {"PVULogDir", Trace(r.PVULogDir)},
      {"MasterVqIP", Trace(r.MasterVqIP)},
      {"IsVvq", Trace(r.IsVvq)},
      {"IsThinVq", Trace(r.IsThinVq)},
      {"IsKelMaster", Trace(r.IsKelMaster)},
  });
}

std::string Trace(const Node& r) {
  return Record({
      {"NodeName", Trace(r.NodeName)},
      {"IP", Trace(r.IP)},
      {"Type", Trace(r.Type)},
  });
}

std::string Trace(const SysDBInfo& r) {
  return Record({
      {"NodeList", Trace(r.NodeList)},
      {"NodeMap", Trace(r.NodeMap)},
      {"ActiveIp", Trace(r.ActiveIp)},
      {"IpList", Trace(r.IpList)},
      {"IpMap", Trace(r.IpMap)},
      {"RpIpAddrs", Trace(r.RpIpAddrs)},
      {"IsActive", Trace(r.IsActive)},
  });
}

std::string Trace(const WS& r) {
  return Record({
      {"WS", Trace(r.WS)},
      {"BuildHost", Trace(r.BuildHost)},
      {"BuildDate", Trace(r.BuildDate)},
      {"QBN", Trace(r.QBN)},
  });
}

std::string Trace(const TqrsData& r) {
  return Record({
      {"Tag", Trace(r.Tag)},
      {"Identifier", Trace(r.Identifier)},
      {"ShellCommands", Trace(r.ShellCommands)},
      {"Commands", Trace(r.Commands)},
      {"DoAsync", Trace(r.DoAsync)},
      {"LogDir", Trace(r.LogDir)},
      {"DoTgz", Trace(r.DoTgz)},
      {"ProcName", Trace(r.ProcName)},
      {"Node", Trace(r.Node)},
      {"EventType", Trace(r.EventType)},
      {"RetainLogs", Trace(r.RetainLogs)},
      {"NoRetainLogs", Trace(r.NoRetainLogs)},
      {"NoTimestamp", Trace(r.NoTimestamp)},
      {"SubmitTime", Trace(r.SubmitTime)},
      {"AAA_user", Trace(r.AAA_user)},
  });
}

std::string Trace(const TqrsLogInfo& r) {
  return Record({
      {"Identifier", Trace(r.Identifier)},
      {"Tag", Trace(r.Tag)},
      {"LogFile", Trace(r.LogFile)},
      {"SubmitTime", Trace(r.SubmitTime)},
  });
}

// LogFiles comes before Cmd here but after it in ExecData, each matching its own struct's order.
std::string Trace(const CliAgentExecInfo& r) {
  return Record({
      {"RC", Trace(r.RC)},
      {"Msg", Trace(r.Msg)},
      {"LogFiles", Trace(r.LogFiles)},
      {"Cmd", Trace(r.Cmd)},
      {"ShowTechFilePath", Trace(r.ShowTechFilePath)},
      {"ShowTechOutputFiles", Trace(r.ShowTechOutputFiles)},
      {"PidCmd", Trace(r.PidCmd)},
      {"AAA_user", Trace(r.AAA_user)},
  });
}

std::string Trace(const ExecData& r) {
  return Record({
      {"RC", Trace(r.RC)},
      {"Msg", Trace(r.Msg)},
      {"Cmd", Trace(r.Cmd)},
      {"LogFiles", Trace(r.LogFiles)},
      {"ShowTechFilePath", Trace(r.ShowTechFilePath)},
      {"ShowTechOutputFiles", Trace(r.ShowTechOutputFiles)},
      {"PidCmd", Trace(r.PidCmd)},
      {"AAA_user", Trace(r.AAA_user)},
  });
}

std::string Trace(const ShowTechInfo& r) {
  return Record({
      {"RC", Trace(r.RC)},
      {"ShowTechFilePath", Trace(r.ShowTechFilePath)},
      {"OutputFile", Trace(r.OutputFile)},
      {"PidCmd", Trace(r.PidCmd)},
  });
}

std::string Trace(const VqProc& r) {
  return Record({
      {"Jid", Trace(r.Jid)},
      {"Pid", Trace(r.Pid)},
      {"ExecPath", Trace(r.ExecPath)},
      {"LastStarted", Trace(r.LastStarted)},
      {"State", Trace(r.State)},
  });
}

std::string Trace(const InfoProcessArgs& r) {
  return Record({
      {"LowerU", Trace(r.LowerU)},
      {"LowerI", Trace(r.LowerI)},
      {"LowerP", Trace(r.LowerP)},
      {"LowerO", Trace(r.LowerO)},
      {"UpperL", Trace(r.UpperL)},
      {"UpperP", Trace(r.UpperP)},
  });
}

// ShowTechCnt traces through the int64_t overload, and the three lists nest as bracketed text.
std::string Trace(const PrInfo& r) {
  return Record({
      {"ProcName", Trace(r.ProcName)},
      {"Node", Trace(r.Node)},
      {"EventType", Trace(r.EventType)},
      {"ShowTechCnt", Trace(r.ShowTechCnt)},
      {"StartTime", Trace(r.StartTime)},
      {"StopTime", Trace(r.StopTime)},
      {"TotalStart", Trace(r.TotalStart)},
      {"TotalStop", Trace(r.TotalStop)},
      {"DeleteOriginal", Trace(r.DeleteOriginal)},
      {"FullDiskList", Trace(r.FullDiskList)},
      {"PidCmds", Trace(r.PidCmds)},
      {"ShowTechOutputFiles", Trace(r.ShowTechOutputFiles)},
  });
}

}  // namespace datastructs
