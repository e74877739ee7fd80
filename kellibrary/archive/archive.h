// Archive step, completion message, execution log, event summary, copies.
#ifndef KELLIBRARY_ARCHIVE_ARCHIVE_H_
#define KELLIBRARY_ARCHIVE_ARCHIVE_H_

#include "kellibrary/archive/admin_copy.h"
#include "kellibrary/archive/async_check.h"
#include "kellibrary/archive/event_summary.h"

#endif  // KELLIBRARY_ARCHIVE_ARCHIVE_H_
