// The command line of kel_cli_agent: one boolean option, "debug".
//
//   kel_cli_agent --debug            -> debug on
//   kel_cli_agent -debug=false       -> debug off
//   kel_cli_agent -debug false       -> debug on; "false" and what follows
//                                       are ignored
//   kel_cli_agent -x                 -> exit 2, standard error:
//     flag provided but not defined: -x
//     Usage of kel_cli_agent:
//       -debug
//         	Enables debugging
#ifndef AGENT_OPTIONS_H_
#define AGENT_OPTIONS_H_

#include <string>
#include <vector>

namespace agent {

struct Options {
  bool ok = true;  // false: print `error_text` and exit with status 2
  bool debug = false;
  std::string error_text;  // the problem line (if any) and the usage text
};

// `args` holds argument 0 first.
Options ParseOptions(const std::vector<std::string>& args);

// "Usage of PROGRAM:\n  -debug\n    \tEnables debugging\n".
std::string UsageText(const std::string& program);

}  // namespace agent

#endif  // AGENT_OPTIONS_H_
