// Build information of the running image and the version text.
#ifndef KELLIBRARY_FACTS_BUILDINFO_H_
#define KELLIBRARY_FACTS_BUILDINFO_H_

#include <string>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Workspace, build host, build date and tracking number from
// "/etc/show_version.txt", else from the host type's section of
// "/etc/build-info.txt". Ends the process when the version file exists but
// cannot be read. Only the first root counts ("/" when none is given).
datastructs::WS GetWS(const std::string& hostType, const std::string& root = "/");

// The version file's content (else the build file's), the "platform=" word
// of the kernel command line and "\n".
std::string GetVersionContent(const std::string& root = "/");

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_BUILDINFO_H_
