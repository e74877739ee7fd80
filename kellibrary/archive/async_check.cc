#include "kellibrary/archive/async_check.h"

namespace kellibrary {

std::vector<std::string> GetAsyncData(const std::vector<std::string>& pidCmds,
                                      const std::vector<int64_t>& opts) {
  (void)pidCmds;
  (void)opts;
  return {};
}

}  // namespace kellibrary
