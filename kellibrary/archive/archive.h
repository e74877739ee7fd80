// Archive step, completion message, execution log, event summary, copies.
#ifndef KELLIBRARY_ARCHIVE_ARCHIVE_H_
#define KELLIBRARY_ARCHIVE_ARCHIVE_H_

#include "kellibrary/archive/admin_copy.h"
#include "kellibrary/archive/archive_step.h"
#include "kellibrary/archive/async_check.h"
#include "kellibrary/archive/completion.h"
#include "kellibrary/archive/event_summary.h"
#include "kellibrary/archive/exec_log.h"
#include "kellibrary/archive/pack.h"
#include "kellibrary/archive/paths.h"
#include "kellibrary/archive/peer_copy.h"

#endif  // KELLIBRARY_ARCHIVE_ARCHIVE_H_
