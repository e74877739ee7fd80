// Command line of the whole-process benchmarks: numeric options, each at
// least a given minimum, and the check that the program runs inside the
// simulated node.
//
//   long rounds = 4;
//   if (!bench::ParseCounts(argc, argv, {{"--rounds", &rounds, 1}})) return 2;
//   if (!bench::InsideNode(argv[0])) return 2;
#ifndef BENCH_BENCH_ARGS_H_
#define BENCH_BENCH_ARGS_H_

#include <initializer_list>

namespace bench {

struct CountOption {
  const char* name;  // "--rounds"
  long* value;       // holds the default on entry
  long min;
};

// Reads "NAME N" pairs; prints the usage or the minimum to standard error
// and returns false on anything else.
bool ParseCounts(int argc, char** argv,
                 std::initializer_list<CountOption> options);

// False, with a line on standard error, outside the simulated node.
bool InsideNode(const char* argv0);

}  // namespace bench

#endif  // BENCH_BENCH_ARGS_H_
