// The operations library.
#ifndef KELLIBRARY_KELLIBRARY_H_
#define KELLIBRARY_KELLIBRARY_H_

#include "kellibrary/archive/archive.h"
#include "kellibrary/exec/exec.h"
#include "kellibrary/facts/facts.h"
#include "kellibrary/intake/intake.h"

#endif  // KELLIBRARY_KELLIBRARY_H_
