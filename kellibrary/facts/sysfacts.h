// The node's system facts.
#ifndef KELLIBRARY_FACTS_SYSFACTS_H_
#define KELLIBRARY_FACTS_SYSFACTS_H_

#include <string>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Reads the system facts afresh. Ends the process when "/proc/cpuinfo" is
// unreadable or "/etc/show_version.txt" exists but is unreadable.
datastructs::OsTypeInfo GetOsType(const std::string& root = "/");

// True unless "/opt/norla/thinvq/" is known to be missing.
bool IsThinVq();

// "yes" on the virtual router, else "no". Ends the process when
// "/proc/cpuinfo" cannot be read.
std::string IsVVQ();

// IPv4 address of interface `intf`, or "".
std::string GetOsVrfIP(const std::string& intf);

// Platform code name -> model name used in archive names.
//   getPlatform("corvel\n") -> "tav3k"     getPlatform("XGS-board") -> "XGS-board"
std::string getPlatform(const std::string& platform);

namespace internal {

// The address in the output of an interface query: the first dotted quad
// right after "inet addr:", whatever else the line holds.
//   "  inet addr:192.0.2.1  Bcast:192.0.2.255  Mask:..."  -> "192.0.2.1"
//   "  inet addr:10.0.0.5  Mask:255.0.0.0"                -> "10.0.0.5"
//   "  inet addr:garbage"                                 -> ""
std::string ExtractInetAddr(const std::string& out);

}  // namespace internal

}  // namespace kellibrary

#endif  // KELLIBRARY_FACTS_SYSFACTS_H_
