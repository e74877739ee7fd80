// Archive step, completion message, execution log, event summary, copies.
#ifndef KELLIBRARY_ARCHIVE_ARCHIVE_H_
#define KELLIBRARY_ARCHIVE_ARCHIVE_H_

#endif  // KELLIBRARY_ARCHIVE_ARCHIVE_H_
