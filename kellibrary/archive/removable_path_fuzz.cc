// libFuzzer target: the removable-path test on arbitrary text, against a
// node's disk with links that lead out of it (paths_fuzz_tree.h). Besides
// running without a crash or a sanitizer report on NUL, invalid UTF-8 or
// huge text (paths_fuzz_tree.h: FuzzText):
//   - a text holding NUL is never removable;
//   - the path given back is absolute, clean and strictly below /misc/disk1
//     or /tmp, never one of them itself;
//   - it exists (a link counts as itself: the link is what goes);
//   - its folder, resolved by the system, is the same folder in the tree:
//     removing it cannot reach through a link to anything outside;
//   - the verdict does not depend on whether the path is asked for.
#include <cstdint>
#include <string>

#include "kellibrary/archive/paths.h"
#include "kellibrary/archive/paths_fuzz_tree.h"

namespace {

using kellibrary::fuzz::AtOrBelow;
using kellibrary::fuzz::Check;
using kellibrary::fuzz::DiskTree;

const DiskTree& Tree() {
  static const DiskTree tree;
  return tree;
}

bool StrictlyBelow(const std::string& path, const std::string& root) {
  return path != root && AtOrBelow(path, root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DiskTree& tree = Tree();
  const std::string entry = kellibrary::fuzz::FuzzText(data, size);

  std::string real = "stale";
  const bool removable = kellibrary::RemovablePath(entry, &real);
  Check(removable == kellibrary::RemovablePath(entry), "same verdict");
  if (!removable) {
    Check(real.empty(), "no path when refused");
    return 0;
  }
  Check(entry.find('\0') == std::string::npos, "NUL refused");
  Check(kellibrary::fuzz::IsClean(real), "path clean");
  Check(StrictlyBelow(real, "/misc/disk1") || StrictlyBelow(real, "/tmp"),
        "path strictly inside /misc/disk1 or /tmp");
  Check(tree.LinkOrEntryExists(real), "path exists");

  const size_t slash = real.rfind('/');
  const std::string folder = real.substr(0, slash);
  Check(tree.Real(folder) == tree.InTree(folder), "no link in the folder");
  return 0;
}
