// Placeholder until the archive step lands.
#include <string>
#include <vector>

#include "datastructs/datastructs.h"

namespace agent {

std::string RunArchiveStep(const std::string&, std::vector<std::string>,
                           std::vector<std::string>, datastructs::PrInfo,
                           const std::string&, datastructs::TqrsData) {
  return "";
}

}  // namespace agent
