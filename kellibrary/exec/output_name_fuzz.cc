// libFuzzer target: the command output file name rule. The input is the
// command, the process and the mode separated by NUL bytes. A refusal must
// match a "<" or ">" in the body; an accepted name must end in the time
// stamp and ".txt" and fit in 255 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kellibrary/exec/output_name.h"

namespace {

std::string_view NextField(std::string_view* rest) {
  const size_t nul = rest->find('\0');
  std::string_view field = rest->substr(0, nul);
  rest->remove_prefix(nul == std::string_view::npos ? rest->size() : nul + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view cmd = NextField(&rest);
  const std::string_view process = NextField(&rest);
  const std::string_view mode = NextField(&rest);
  const std::string_view ts = "2024Jan02-150405";
  kellibrary::OutputFileName got =
      kellibrary::CommandOutputFileName(cmd, process, mode, ts);
  const bool angle = got.body.find_first_of("<>") != std::string::npos;
  if (got.refused != angle) abort();
  if (got.refused) return 0;
  const std::string_view path = got.path;
  const size_t slash = path.rfind('/');
  if (path.size() - slash - 1 > 255) abort();
  if (!path.ends_with("-2024Jan02-150405.txt")) abort();
  if (!path.starts_with("/misc/disk1/norla_support//")) abort();
  return 0;
}
