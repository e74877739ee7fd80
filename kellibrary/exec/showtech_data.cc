#include "kellibrary/exec/showtech_data.h"

namespace kellibrary {

datastructs::ExecData GetShowtechData(
    const std::string& dir, const std::string& pattern,
    const std::vector<std::string>& outputFiles) {
  (void)dir;
  (void)pattern;
  (void)outputFiles;
  return {};
}

}  // namespace kellibrary
