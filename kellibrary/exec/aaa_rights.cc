#include "kellibrary/exec/aaa_rights.h"

#include <string>
#include <string_view>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

constexpr char kThirdPartyLibraries[] =
    ":/pkg/thirdparty_lib/lib64:/pkg/thirdparty_lib/lib:"
    "/pkg/thirdparty_lib/usr/lib64";
constexpr char kUserTaskTool[] = " /pkg/bin/usertask_dump a";
constexpr char kRightsLine[] = "(admin|aaa)\\s+:\\s+\\w+\\s+WRITE\\s+EXECUTE";

}  // namespace

namespace internal {

bool IsRightsLine(std::string_view line) {
  return MatchString(kRightsLine, line);
}

}  // namespace internal

bool IsAAAUser(datastructs::OsTypeInfo os, const std::string& user) {
  // The tool finds the user in the environment; the admin CLI relay that
  // runs next relies on all four values staying set.
  SetAgentEnv("AAA_USER", user);
  SetAgentEnv("aaa_user", user);
  SetAgentEnv("PATH", kToolSearchPath);
  SetAgentEnv("LD_LIBRARY_PATH",
              std::string(kFixedLibraryPath) + kThirdPartyLibraries);

  const std::string prefix = GetNetNsEnv(os);
  const RunResult r = RunBash(prefix + kUserTaskTool);
  for (const std::string& line : SplitString(r.out, "\n")) {
    if (internal::IsRightsLine(line)) return true;
  }
  return false;
}

}  // namespace kellibrary
