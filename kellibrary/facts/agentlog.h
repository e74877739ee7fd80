// The agent log and syslog messages.
#ifndef KELLIBRARY_FACTS_AGENTLOG_H_
#define KELLIBRARY_FACTS_AGENTLOG_H_

#include <string>
#include <vector>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Appends one framed entry to "/misc/disk1/norla_support/kel-tqrs.log":
//   ==========Tue Jan 02 15:04:05 2024==========
//   Command failed 
// False when the file cannot be opened or written.
bool KelLogger(const std::string& msg);

// Sends `msg` through the plane's syslog tool; severities outside the
// syslog list become "info". A message longer than 8192 bytes is cut on a
// character boundary and ends in " [cut]". Failures are not reported.
void CreateSyslog(datastructs::OsTypeInfo os, const std::string& msg,
                  const std::string& severity);

// True when some element of `list` equals `a`.
bool stringInSlice(const std::vector<std::string>& list, const std::string& a);

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_AGENTLOG_H_
