/*
 * Parses the benchmarks' numeric options into caller-owned longs, checks each against its minimum,
 * and tells whether the program runs in the simulated node by looking for its journal file.
 */
#include "bench/bench_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kellibrary/facts/files.h"

namespace bench {

bool ParseCounts(int argc, char** argv,
                 std::initializer_list<CountOption> options) {
  std::string usage = std::string("usage: ") + argv[0];
  for (const CountOption& o : options)
    usage += std::string(" [") + o.name + " N]";
  for (int i = 1; i < argc; ++i) {
    const CountOption* hit = nullptr;
    for (const CountOption& o : options) {
      // A name given as the last argument has no value and so matches nothing, which prints the
      // usage.
      if (std::strcmp(argv[i], o.name) == 0 && i + 1 < argc) hit = &o;
    }
    if (hit == nullptr) {
      std::fprintf(stderr, "%s\n", usage.c_str());
      return false;
    }
    *hit->value = std::atol(argv[++i]);
  }
  for (const CountOption& o : options) {
    if (*o.value < o.min) {
      std::fprintf(stderr, "%s must be at least %ld\n", o.name, o.min);
      return false;
    }
  }
  return true;
}

bool InsideNode(const char* argv0) {
  if (kellibrary::PathExists("/simnode/journal")) return true;
  std::fprintf(stderr,
               "run inside the simulated node: tests/simnode/simnode -- %s\n",
               argv0);
  return false;
}

}  // namespace bench
