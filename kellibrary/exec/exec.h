// Command pipeline, output file names, look-ups, runner, rights check, show tech.
#ifndef KELLIBRARY_EXEC_EXEC_H_
#define KELLIBRARY_EXEC_EXEC_H_

#include "kellibrary/exec/aaa_rights.h"
#include "kellibrary/exec/lookups.h"
#include "kellibrary/exec/output_name.h"

#endif  // KELLIBRARY_EXEC_EXEC_H_
