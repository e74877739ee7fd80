#include "kellibrary/facts/netns.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"

namespace kellibrary {
namespace {

constexpr char kLibraryPathVar[] = "LD_LIBRARY_PATH";
constexpr char kVqPlane[] = "(?i)vq";
constexpr char kNoNamespacePlatforms[] = "(?i)corvel|drimo|tav2k|tav3k";

// More leading copies than this add nothing for the loader and only bring
// the value closer to the kernel's limit for one environment string.
constexpr int kMaxLeadingCopies = 4;

}  // namespace

namespace internal {

std::string CapLeadingLibraryCopies(std::string value) {
  const std::string_view fixed = kFixedLibraryPath;
  std::string_view rest = value;
  int copies = 0;
  while (rest.substr(0, fixed.size()) == fixed &&
         (rest.size() == fixed.size() || rest[fixed.size()] == ':')) {
    ++copies;
    rest.remove_prefix(std::min(rest.size(), fixed.size() + 1));
  }
  if (copies <= kMaxLeadingCopies) return value;
  // Every surplus copy is followed by ":" (only the last copy of the run
  // can end the value), so each takes the path's length plus one.
  value.erase(
      0, static_cast<size_t>(copies - kMaxLeadingCopies) * (fixed.size() + 1));
  return value;
}

}  // namespace internal

void PrependFixedLibraryPath() {
  const std::string old = GetAgentEnv(kLibraryPathVar);
  std::string value = kFixedLibraryPath;
  if (!old.empty()) {
    value += ':';
    value += old;
  }
  SetAgentEnv(kLibraryPathVar, internal::CapLeadingLibraryCopies(value));
}

bool InsideVqNamespace() {
  // A missing tool, a failure or no output all mean "outside": only the
  // output is looked at.
  RunResult r = RunBash("/sbin/ip netns identify " + std::to_string(getpid()));
  return r.out.find("vqnns") != std::string::npos;
}

std::string GetVqCliNetnsEnv(datastructs::OsTypeInfo os) {
  if (!MatchString(kVqPlane, os.HostType)) return "";
  std::string prefix = InsideVqNamespace() ? "" : kNamespacePrefix;
  PrependFixedLibraryPath();
  return prefix;
}

std::string GetNetNsEnv(datastructs::OsTypeInfo os) {
  if (!MatchString(kVqPlane, os.HostType)) return "";
  if (MatchString(kNoNamespacePlatforms, os.Platform)) return "";
  std::string prefix = InsideVqNamespace() ? "" : kNamespacePrefix;
  if (os.IsThinVq) PrependFixedLibraryPath();
  return prefix;
}

}  // namespace kellibrary
