// Request files, listing and age clean-up, single-instance guard, pid file, gate.
#ifndef KELLIBRARY_INTAKE_INTAKE_H_
#define KELLIBRARY_INTAKE_INTAKE_H_

#endif  // KELLIBRARY_INTAKE_INTAKE_H_
