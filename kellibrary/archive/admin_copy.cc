/*
 * Copies one show tech target from the admin plane's disk into harddisk:/showtech/ on the named
 * node by running an admin relay under the request's user. The relay is picked and checked, the
 * user exported, and then one quoted copy line runs; success is read only from the relay's output.
 */
#include "kellibrary/archive/admin_copy.h"

#include <string>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/quoting.h"

namespace kellibrary {
namespace {

constexpr char kFailure[] =
    "The following error was hit during copying show tech data from Dorimane "
    "to VQ: ";
constexpr int kRelayTimeoutSeconds = 1800;

// The last element of a path, trailing slashes ignored:
// "/harddisk:/showtech/a.tgz" -> "a.tgz", "/x/a/" -> "a", "/" -> "/", "" ->
// ".".
std::string LastElement(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Empty input yields "."; the loop keeps one character, so "///" becomes "/".
  if (path.empty()) return ".";
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

datastructs::ExecData CopyFromDorimaneToVq(
    const std::string& nodeName, const std::string& file,
    const datastructs::TqrsData& request) {
  datastructs::ExecData result;
  // RC starts at -1 so every early return reports failure.
  result.RC = -1;
  const std::string copy = "copy harddisk:/showtech/" + LastElement(file) +
                           " harddisk:/showtech/ location " + nodeName;

  const std::string relay =
      StatPath("/pkg/sbin/admin-relay-vq_run_cmd_script") == PathState::kExists
          ? "/pkg/sbin/admin-relay-vq_run_cmd_script"
          : "/pkg/sbin/admin-relay-vq_run_cmd";
  std::string err;
  // The chosen relay is checked again so the failure text names it; with neither present, the
  // plain relay's stat error is returned.
  if (StatPath(relay, nullptr, &err) != PathState::kExists) {
    result.Msg = kFailure + err;
    return result;
  }

  const std::string user = request.AAA_user.empty() ? "root" : request.AAA_user;
  SetAgentEnv("AAA_USER", user);
  SetAgentEnv("aaa_user", user);

  // The names come from capture files and folders: quoted, they run nothing.
  RunRequest options;
  options.timeout_seconds = kRelayTimeoutSeconds;
  const RunResult run =
      RunBash(relay + " " + DoubleQuoted(copy) + " -no_vty_present", options);
  const std::string failure = ChildFailureText(run);
  if (!failure.empty()) {
    result.Msg = kFailure + failure;
    return result;
  }
  result.Msg = run.out;
  // The words may appear among error lines and still count; Msg keeps the whole output either way.
  if (run.out.find(" copied successfully") != std::string::npos) result.RC = 1;
  return result;
}

}  // namespace kellibrary
