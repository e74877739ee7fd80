#include "kellibrary/exec/showtech_watch.h"

namespace kellibrary {

void HandleShowTechFilePaths(
    std::map<std::string, std::string> showTechFilePaths) {
  (void)showTechFilePaths;
}

}  // namespace kellibrary
