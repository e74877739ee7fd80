// Whether a user holds write and execute rights on the admin or aaa task,
// which admin-plane CLI commands need.
//
//   IsAAAUser(os, "root")
//     sets  AAA_USER=root  aaa_user=root
//           PATH=/pkg/sbin/:/pkg/bin/:/bin/:/sbin:/usr/bin:/usr/sbin:/usr/local/bin/
//           LD_LIBRARY_PATH=<fixed library path>:/pkg/thirdparty_lib/lib64:...
//     runs  "/sbin/ip netns exec vqnns  /pkg/bin/usertask_dump a"
//     -> true when a line such as
//        "Task:  admin  : READ    WRITE    EXECUTE    DEBUG" comes back
#ifndef KELLIBRARY_EXEC_AAA_RIGHTS_H_
#define KELLIBRARY_EXEC_AAA_RIGHTS_H_

#include <string>
#include <string_view>

#include "datastructs/datastructs.h"

namespace kellibrary {

// Sets "AAA_USER" and "aaa_user" to `user`, then "PATH" and
// "LD_LIBRARY_PATH" for the router OS's tools, and leaves them set for the
// admin CLI relay that runs next. Then asks the user task listing tool
// behind the namespace prefix of GetNetNsEnv(os). False when no line of its
// output, whatever its exit status, shows the rights.
bool IsAAAUser(datastructs::OsTypeInfo os, const std::string& user);

}  // namespace kellibrary

namespace kellibrary::internal {

// One output line of the tool shows the rights: "admin" or "aaa" (also at
// the end of a longer task name), " : ", exactly one word, then WRITE and
// EXECUTE; case-sensitive.
//   "Task:  admin  : READ    WRITE    EXECUTE    DEBUG"  -> true
//   "Task:  admin  : WRITE    EXECUTE"                   -> false
bool IsRightsLine(std::string_view line);

}  // namespace kellibrary::internal

#endif  // KELLIBRARY_EXEC_AAA_RIGHTS_H_
