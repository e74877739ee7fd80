#include "kellibrary/archive/admin_copy.h"

namespace kellibrary {

datastructs::ExecData CopyFromDorimaneToVq(const std::string& nodeName,
                                           const std::string& file,
                                           const datastructs::TqrsData& request) {
  (void)nodeName;
  (void)file;
  (void)request;
  datastructs::ExecData result;
  result.RC = -1;
  return result;
}

}  // namespace kellibrary
