#include "kellibrary/facts/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "kellibrary/facts/clock.h"
#include "kellibrary/facts/files.h"

namespace kellibrary {

void FatalExit(const std::string& message, int status) {
  // Whatever stdio still buffers goes out first, so earlier lines keep
  // their order ahead of this one.
  fflush(nullptr);
  WriteAll(STDERR_FILENO, StderrPrefix(Now()) + message + "\n");
  // Other threads may still run: _exit skips static destructors and
  // atexit handlers that could pull objects from under them.
  _exit(status);
}

}  // namespace kellibrary
