// Bringing a show tech target file over from the admin plane's disk.
//
//   CopyFromDorimaneToVq("0/RP0/CPU0/VM1", "/harddisk:/showtech/a.tgz", req)
//   runs, with "AAA_USER" and "aaa_user" set to the request's user ("root"
//   when it names none):
//     /pkg/sbin/admin-relay-vq_run_cmd_script "copy harddisk:/showtech/a.tgz
//     harddisk:/showtech/ location 0/RP0/CPU0/VM1" -no_vty_present
//   -> {.RC = 1, .Msg = "<relay output holding ' copied successfully'>"}
#ifndef KELLIBRARY_ARCHIVE_ADMIN_COPY_H_
#define KELLIBRARY_ARCHIVE_ADMIN_COPY_H_

#include <string>

#include "datastructs/datastructs.h"

namespace kellibrary {

// RC 1 when the relay reports the copy successful, -1 otherwise; Msg is the
// relay's output or the failure text. Only RC and Msg are set.
datastructs::ExecData CopyFromDorimaneToVq(
    const std::string& nodeName, const std::string& file,
    const datastructs::TqrsData& request);

}  // namespace kellibrary

#endif  // KELLIBRARY_ARCHIVE_ADMIN_COPY_H_
