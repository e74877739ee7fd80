// The namespace prefix for router-OS command lines, and the library path
// their children need.
//
//   GetVqCliNetnsEnv(os)  -> "/sbin/ip netns exec vqnns "   outside the
//   namespace GetVqCliNetnsEnv(os)  -> ""                             inside
//   it, or off the VQ plane
// Callers join the prefix to their command text with nothing in between.
#ifndef KELLIBRARY_FACTS_NETNS_H_
#define KELLIBRARY_FACTS_NETNS_H_

#include <string>

#include "datastructs/datastructs.h"

namespace kellibrary {

// The value of "LD_LIBRARY_PATH" that router-OS children need.
inline constexpr char kFixedLibraryPath[] =
    "/pkg/lib/override:/pkg/lib:/pkg/lib/errtab:/pkg/lib/mib:"
    "/pkg/lib/fwd_plugins";

// What a command line starts with to run inside the router OS's namespace.
inline constexpr char kNamespacePrefix[] = "/sbin/ip netns exec vqnns ";

// The "PATH" that the command runner and the rights check give children.
inline constexpr char kToolSearchPath[] =
    "/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/";

// Puts the fixed library path in front of "LD_LIBRARY_PATH" in the agent
// environment: the path alone replaces an empty value, otherwise the path
// and ":" go in front. A value never starts with more than four copies of
// the path, so a standby that asks every 10 s cannot grow it without bound.
void PrependFixedLibraryPath();

// True when "/sbin/ip netns identify <own pid>" reports "vqnns".
bool InsideVqNamespace();

// Prefix for router CLI, admin relay and shell lines and show tech
// launches. On the VQ plane it also prepends the fixed library path.
std::string GetVqCliNetnsEnv(datastructs::OsTypeInfo os);

// Prefix for back-end and information tools, syslog, inventories and peer
// copies. Prepends the fixed library path only on the thin variant.
std::string GetNetNsEnv(datastructs::OsTypeInfo os);

}  // namespace kellibrary

namespace kellibrary::internal {

// A leading run of more than four copies of the fixed library path (each
// followed by ":" or the end of the value) cut to four; the rest stays.
//   F:F:F:F:F:/x  -> F:F:F:F:/x      F:F:/x -> F:F:/x
std::string CapLeadingLibraryCopies(std::string value);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_FACTS_NETNS_H_
