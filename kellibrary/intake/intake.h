// Request files, listing and age clean-up, single-instance guard, pid file, gate.
#ifndef KELLIBRARY_INTAKE_INTAKE_H_
#define KELLIBRARY_INTAKE_INTAKE_H_

#include "kellibrary/intake/instance_guard.h"
#include "kellibrary/intake/request_listing.h"
#include "kellibrary/intake/request_reader.h"
#include "kellibrary/intake/rp_gate.h"

#endif  // KELLIBRARY_INTAKE_INTAKE_H_
