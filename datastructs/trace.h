// Trace text of values and records, for the debug trace lines.
//
//   Trace(std::vector<std::string>{"a", "b"})     -> "[a b]"
//   Trace(datastructs::Node{"0/RP0", "10.0.0.1", "ACTIVE"})
//                                   -> "{NodeName:0/RP0 IP:10.0.0.1 Type:ACTIVE}"
//   TraceLine("Commands:", cmds)                  -> "Commands: [a b]"
// Flags print as true/false, maps as "map[k:v k2:v2]" in key order.
#ifndef DATASTRUCTS_TRACE_H_
#define DATASTRUCTS_TRACE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "datastructs/datastructs.h"

namespace datastructs {

std::string Trace(const std::string& v);
std::string Trace(const char* v);
std::string Trace(bool v);
std::string Trace(int64_t v);
std::string Trace(int v);
std::string Trace(const std::vector<std::string>& v);
std::string Trace(const std::vector<Node>& v);
std::string Trace(const std::map<std::string, Node>& v);
std::string Trace(const std::map<std::string, std::string>& v);
std::string Trace(const std::map<std::string, int64_t>& v);

std::string Trace(const OsTypeInfo& r);
std::string Trace(const Node& r);
std::string Trace(const SysDBInfo& r);
std::string Trace(const WS& r);
std::string Trace(const TqrsData& r);
std::string Trace(const TqrsLogInfo& r);
std::string Trace(const CliAgentExecInfo& r);
std::string Trace(const ExecData& r);
std::string Trace(const ShowTechInfo& r);
std::string Trace(const VqProc& r);
std::string Trace(const InfoProcessArgs& r);
std::string Trace(const PrInfo& r);

// A trace line built from a text and a value: the text, one blank, the value.
template <typename T>
std::string TraceLine(std::string_view text, const T& value) {
  std::string line(text);
  line += ' ';
  line += Trace(value);
  return line;
}

}  // namespace datastructs

#endif  // DATASTRUCTS_TRACE_H_
