// Node inventories of the router-OS plane and of the admin plane.
#ifndef KELLIBRARY_FACTS_INVENTORY_H_
#define KELLIBRARY_FACTS_INVENTORY_H_

#include <string>
#include <string_view>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Router-OS inventory, from "/pkg/sbin/cardtab_dump -D -A" on the thin
// variant, else from "/pkg/bin/platdb_dump -v".
datastructs::SysDBInfo GetRpIPFromSysdb(datastructs::OsTypeInfo os);

// Admin-plane inventory, from "/opt/norla/dorimane/bin/kel_nodes -A".
datastructs::SysDBInfo GetDorimaneKelShowSdr(datastructs::OsTypeInfo os);

// The rack in a node name:
//   "0/RP0/CPU0" -> "0"    "12/LC0" -> "2"    "abc" -> "abc"
std::string GetChassisIDFromNode(const std::string& node);

// True for a route processor's node name: matches "(?i)R[S]?P|\d+/CB\d+".
bool IsRouteProcessor(const std::string& nodeName);

}  // namespace kellibrary

// The parsers behind the two inventories, exposed for tests.
namespace kellibrary::internal {

// Output of "cardtab_dump -D -A": a node per address line, named by the
// latest "node name : X" line, first address of a name wins.
datastructs::SysDBInfo ParseCardtabDump(std::string_view out);

// Output of "platdb_dump -v": every matching line, the map keeps the last.
datastructs::SysDBInfo ParsePlatdbDump(std::string_view out);

// Output of "kel_nodes -A" on a platform: operational nodes, ".1" addresses
// skipped, names cleaned and renumbered, the map keeps the last.
datastructs::SysDBInfo ParseKelNodes(std::string_view out,
                                     const std::string& platform);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_FACTS_INVENTORY_H_
