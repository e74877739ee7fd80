// The request files of a folder, and their age clean-up. A request file is
// an entry whose name ends in ".json" (after its last "."; case counts),
// its path is the folder, "/" and the name joined as they are, and its age
// is now minus its modification time (following links), in whole seconds.
// A limit of 0 stands for 86400 s; an entry exactly at the limit is young.
//
//   GetTQRSFiles("/misc/disk1/norla_support/tqrs/", 0)
//     -> {"/misc/disk1/norla_support/tqrs//r1.json",
//         "/misc/disk1/norla_support/tqrs//r2.json"}
#ifndef KELLIBRARY_INTAKE_REQUEST_LISTING_H_
#define KELLIBRARY_INTAKE_REQUEST_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kellibrary {

// Paths of the request files of `dir` whose age is at most `max_age`, in
// byte order of their names ("B.json" before "a.json", "r10.json" before
// "r9.json"). Empty when `dir` is missing or cannot be read; an entry that
// cannot be examined is left out.
std::vector<std::string> GetTQRSFiles(const std::string& dir, int64_t max_age);

// Removes the request files of `dir` older than `max_age`, in name order,
// each after a notice on standard output followed by an empty line:
//   Tue Jan 02 15:04:05 2024: Remove /misc/disk1/norla_support/tqrs//old.json.
// A removal that fails (a non-empty folder) leaves the entry for the next
// clean-up. False only when `dir` is missing.
bool CleanupOldTqrsFiles(const std::string& dir, int64_t max_age);

}  // namespace kellibrary

#endif  // KELLIBRARY_INTAKE_REQUEST_LISTING_H_
