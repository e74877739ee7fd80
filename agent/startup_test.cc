/*
 * Checks, over a table of host types with and without the VQ CLI runner, that CommandListKey and
 * StartupLibraryPath pick the request key and the LD_LIBRARY_PATH value for each plane.
 */
#include "agent/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace agent {
namespace {

// The library path expected on the VQ plane, compared exactly, so the order of its folders
// matters.
constexpr char kFixed[] =
    "/pkg/lib/override:/pkg/lib:/pkg/lib/errtab:/pkg/lib/mib:"
    "/pkg/lib/fwd_plugins";

// The plane decides both values; the CLI runner only matters on the VQ
// plane.
TEST(StartupPlaneTest, CommandKeyAndLibraryPath) {
  struct Case {
    const char* host_type;
    bool vq_cli;
    std::string key;
    std::optional<std::string> library_path;  // nullopt: left as inherited
  };
  // The table shows that case does not matter ("VQ" acts as "vq"), that "dorimane" and "SysAdmin"
  // get "commands" and an empty path whatever the runner flag, and that other types keep the
  // inherited value.
  const Case cases[] = {
      {"vq", true, "commands", kFixed},
      {"vq", false, "shell_commands", kFixed},
      {"VQ", true, "commands", kFixed},
      {"dorimane", false, "commands", ""},
      {"dorimane", true, "commands", ""},
      {"SysAdmin", false, "commands", ""},
      {"host", true, "shell_commands", std::nullopt},
      {"host", false, "shell_commands", std::nullopt},
      {"unknown", true, "shell_commands", std::nullopt},
      {"ild", false, "shell_commands", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host_type) + (c.vq_cli ? " with" : " without") +
                 " the CLI runner");
    EXPECT_EQ(CommandListKey(c.host_type, c.vq_cli), c.key);
    EXPECT_EQ(StartupLibraryPath(c.host_type), c.library_path);
  }
}

}  // namespace
}  // namespace agent
