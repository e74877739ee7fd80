// Command pipeline, output file names, look-ups, runner, rights check, show tech.
#ifndef KELLIBRARY_EXEC_EXEC_H_
#define KELLIBRARY_EXEC_EXEC_H_

#include "kellibrary/exec/aaa_rights.h"
#include "kellibrary/exec/cli_agent_shell.h"
#include "kellibrary/exec/command_runner.h"
#include "kellibrary/exec/lookups.h"
#include "kellibrary/exec/output_name.h"
#include "kellibrary/exec/showtech.h"
#include "kellibrary/exec/showtech_data.h"
#include "kellibrary/exec/showtech_watch.h"

#endif  // KELLIBRARY_EXEC_EXEC_H_
