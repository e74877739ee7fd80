// The name of a request command's output file: the command rewritten into
// a file-name body, an optional process prefix, the compact time stamp and
// ".txt", in the log folder (its final "/" doubled; the runner folds runs
// of "/" when it writes the file).
//
//   CommandOutputFileName("show clock", "", "ondemand", "2024Jan02-150405")
//     -> {.refused = false, .body = "show_clock",
//         .path = "/misc/disk1/norla_support//show_clock-2024Jan02-150405.txt"}
//   CommandOutputFileName("show version", "my__proc", "event", ts)
//     -> .path "/misc/disk1/norla_support//my_proc-show_version-<ts>.txt"
//   CommandOutputFileName("/pkg/bin/verinfo_dump -a", "", "ondemand", ts)
//     -> .body "verinfo_dump_a", .path ".../show_version_a-<ts>.txt"
//   CommandOutputFileName("cat /proc/cmdline > /tmp/x", "", "ondemand", ts)
//     -> {.refused = true, .body = "cat_proc_cmdline_>_tmp_x", .path = ""}
#ifndef KELLIBRARY_EXEC_OUTPUT_NAME_H_
#define KELLIBRARY_EXEC_OUTPUT_NAME_H_

#include <string>
#include <string_view>

namespace kellibrary {

struct OutputFileName {
  // The body still holds "<" or ">" (an unexpanded placeholder or a
  // redirection): no file may be named after it.
  bool refused = false;
  // The command rewritten for the name, before the folder, prefix and time
  // stamp are added; the refusal message quotes it.
  std::string body;
  // Empty when refused.
  std::string path;
};

// Pure apart from its inputs: `timestamp` is the caller's GetTimeStamp().
// The process prefix ("my_proc-") is used only when `process` is not empty
// and `mode` does not contain "demand" (any case). When the file name (the
// last path component) would exceed 255 bytes, the body is cut from its end
// so that it fits, keeping the time stamp and ".txt"; `body` stays whole.
OutputFileName CommandOutputFileName(std::string_view cmd,
                                     std::string_view process,
                                     std::string_view mode,
                                     std::string_view timestamp);

}  // namespace kellibrary

#endif  // KELLIBRARY_EXEC_OUTPUT_NAME_H_
