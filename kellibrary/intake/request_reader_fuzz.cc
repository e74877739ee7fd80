// libFuzzer target: the request reader on arbitrary bytes. It must return,
// without a crash or a sanitizer report, either a request with an
// identifier or exactly the fallback record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kellibrary/intake/request_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused input prints a line; keep the fuzzer's output readable.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  datastructs::TqrsData r =
      kellibrary::internal::ParseTqrsRequest(content, "/fuzz/r.json");
  if (r.Identifier.empty()) {
    const bool fallback = r.EventType == "ondemand" && r.DoTgz && !r.DoAsync &&
                          !r.NoTimestamp && r.Tag.empty() && r.LogDir.empty() &&
                          r.ProcName.empty() && r.Node.empty() &&
                          r.SubmitTime.empty() && r.AAA_user.empty() &&
                          r.Commands.empty() && r.ShellCommands.empty() &&
                          r.RetainLogs.empty() && r.NoRetainLogs.empty();
    if (!fallback) abort();
  }
  return 0;
}
