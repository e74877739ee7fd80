// libFuzzer target: the log-folder test on arbitrary text, against a node's
// disk with links that lead out of it (paths_fuzz_tree.h). Besides running
// without a crash or a sanitizer report on NUL, invalid UTF-8 or huge text
// (paths_fuzz_tree.h: FuzzText):
//   - a text holding NUL is never allowed;
//   - an allowed folder is given back absolute and clean, at or below
//     /misc/disk1 (the target of "/harddisk:" too);
//   - the nearest folder of it that exists, resolved by the system, lies in
//     the tree's own /misc/disk1: no link on the way leads outside;
//   - the verdict does not depend on whether the folder is asked for.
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

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const DiskTree& tree = Tree();
  const std::string dir = kellibrary::fuzz::FuzzText(data, size);

  std::string folder = "stale";
  const bool allowed = kellibrary::LogFolderAllowed(dir, &folder);
  Check(allowed == kellibrary::LogFolderAllowed(dir), "same verdict");
  if (!allowed) {
    Check(folder.empty(), "no folder when refused");
    return 0;
  }
  Check(dir.find('\0') == std::string::npos, "NUL refused");
  Check(kellibrary::fuzz::IsClean(folder), "folder clean");
  Check(AtOrBelow(folder, "/misc/disk1"), "folder in /misc/disk1");

  std::string existing = folder;
  while (existing != "/" && !tree.Exists(existing)) existing = Parent(existing);
  const std::string real = tree.Real(existing);
  Check(!real.empty(), "existing part resolves");
  Check(AtOrBelow(real, tree.InTree("/misc/disk1")),
        "no link leads out of /misc/disk1");
  return 0;
}
