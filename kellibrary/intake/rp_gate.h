// Whether this node is the one that takes requests up: the first active
// route processor of its plane.
//
//   VQ plane, active route processors 10.0.0.9 and 10.0.0.10 (text order
//   puts "10.0.0.10" first):
//     IsFirstActiveRP(os with Vf1_3073IP "10.0.0.10")  -> 0
//     IsFirstActiveRP(os with Vf1_3073IP "10.0.0.9")   -> 1
#ifndef KELLIBRARY_INTAKE_RP_GATE_H_
#define KELLIBRARY_INTAKE_RP_GATE_H_

#include "datastructs/datastructs.h"

namespace kellibrary {

// 0 when this node is the first active route processor, 1 otherwise. Reads
// the inventory of the node's plane afresh on every call. On the VQ plane
// an inventory without an active route processor ends the process with
// status 1 ("Error: expected more than 1 active node, found 0").
int IsFirstActiveRP(datastructs::OsTypeInfo osType);

}  // namespace kellibrary

#endif  // KELLIBRARY_INTAKE_RP_GATE_H_
