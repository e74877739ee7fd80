// The archive step against tar by hand, in the simulated node:
//
//   tests/simnode/simnode -- build/bench/archive_bench [--rounds N]
//       [--big-mib M]
//   ...
//   archive step   7.412 s   (tar by hand 7.301 s)
//   ...
//   archive step/tar ratio: 1.015
//   peak RSS growth: packing 412 KiB, moving 380 KiB
//
// Members: one incompressible file of M MiB (default 256) and 200 small
// files in the log folder. Each round re-makes them, runs CreateLogArchive
// (deleting what it packed), re-makes them again and runs "/bin/tar czf" on the
// same members from "/"; the two take turns so that a change in machine load
// hits both alike. Then the peak resident size of this process is watched while
// the step packs the big member and while the no-archive move copies it.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "bench/child_replay.h"
#include "datastructs/datastructs.h"
#include "kellibrary/archive/archive_step.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr char kDir[] = "/misc/disk1/norla_support";
constexpr char kMaster[] = "/tmp/kel_archive_bench_big.bin";
size_t big_bytes = 256u << 20;
constexpr int kSmall = 200;

// Incompressible bytes without reading /dev/urandom for a quarter of a
// gigabyte: xorshift output.
bool MakeMaster() {
  const int fd = OpenFile(kMaster, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint64_t> buf(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  bool ok = true;
  for (size_t done = 0; ok && done < big_bytes; done += buf.size() * 8) {
    for (uint64_t& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    ok = WriteAll(fd, std::string_view(reinterpret_cast<char*>(buf.data()),
                                       buf.size() * 8));
  }
  close(fd);
  return ok;
}

std::vector<std::string> MakeMembers() {
  std::error_code ec;
  fs::create_directories(kDir, ec);
  std::vector<std::string> files = {std::string(kDir) + "/big.bin"};
  fs::copy_file(kMaster, files[0], fs::copy_options::overwrite_existing, ec);
  if (ec) {
    fprintf(stderr, "copy %s: %s\n", kMaster, ec.message().c_str());
    exit(1);
  }
  for (int i = 0; i < kSmall; ++i) {
    files.push_back(std::string(kDir) + "/small" + std::to_string(i) + ".txt");
    WriteFile(files.back(), "line " + std::to_string(i) + "\n", 0644);
  }
  return files;
}

datastructs::TqrsData Request(bool tgz, const std::string& dir) {
  datastructs::TqrsData r;
  r.Identifier = "bench";
  r.LogDir = dir;
  r.DoTgz = tgz;
  r.NoTimestamp = true;
  return r;
}

datastructs::PrInfo Pr() {
  datastructs::PrInfo p;
  p.EventType = "ondemand";
  p.DeleteOriginal = true;
  return p;
}

double TimeStep(const std::vector<std::string>& files) {
  const auto t0 = Steady::now();
  const std::string got = CreateLogArchive(
      kDir, files, {}, Pr(), "", Request(true, std::string(kDir) + "/"));
  const double s = Seconds(Steady::now() - t0).count();
  if (got.empty()) {
    fprintf(stderr, "archive step made no archive\n");
    exit(1);
  }
  return s;
}

double TimeTar(const std::vector<std::string>& files) {
  RunRequest r;
  r.argv = {"/bin/tar", "czf", "/misc/disk1/bench_by_hand.tgz"};
  for (const std::string& f : files) r.argv.push_back(f.substr(1));
  r.timeout_seconds = 1800;
  const auto t0 = Steady::now();
  const RunResult res = RunCommand(r);
  const double s = Seconds(Steady::now() - t0).count();
  if (!res.ok()) {
    fprintf(stderr, "tar by hand: %s\n", res.error.c_str());
    exit(1);
  }
  return s;
}

int Main(int argc, char** argv) {
  long rounds = 3;
  long big_mib = static_cast<long>(big_bytes >> 20);
  if (!::bench::ParseCounts(
          argc, argv, {{"--rounds", &rounds, 1}, {"--big-mib", &big_mib, 1}}) ||
      !::bench::InsideNode(argv[0])) {
    return 2;
  }
  big_bytes = static_cast<size_t>(big_mib) << 20;
  if (chdir("/") != 0 || !MakeMaster()) {
    fprintf(stderr, "cannot make %s\n", kMaster);
    return 1;
  }
  double step = 0, tar = 0;
  bench::ChildRecorder recorder;
  std::vector<bench::Child> children;
  for (int i = 0; i < rounds; ++i) {
    const std::vector<std::string> members = MakeMembers();
    SetProcessRunnerForTest(&recorder);
    const double s = TimeStep(members);
    SetProcessRunnerForTest(nullptr);
    const std::vector<bench::Child> mine = recorder.Take();
    children.insert(children.end(), mine.begin(), mine.end());
    const double t = TimeTar(MakeMembers());
    printf("round %d: archive step %.3f s   (tar by hand %.3f s)\n", i + 1, s,
           t);
    fflush(stdout);
    step += s;
    tar += t;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kDir, ec)) {
      if (e.path().extension() == ".tgz") fs::remove(e.path(), ec);
    }
    fs::remove("/misc/disk1/bench_by_hand.tgz", ec);
  }
  printf("  where the archive step's time goes:\n");
  bench::PrintBreakdown(children, rounds, step, "step");
  printf("archive step/tar ratio: %.3f\n", step / tar);

  long packing = 0, moving = 0;
  std::string err;
  std::vector<std::string> files = MakeMembers();
  if (!testing::PeakRssGrowthKiB([&] { TimeStep(files); }, &packing, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  files = MakeMembers();
  std::error_code ec;
  fs::create_directories("/misc/disk1/moved", ec);
  if (!testing::PeakRssGrowthKiB(
          [&] {
            CreateLogArchive("/misc/disk1/moved", {files[0]}, {}, Pr(), "",
                             Request(false, "/misc/disk1/moved"));
          },
          &moving, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  if (!PathExists("/misc/disk1/moved/big.bin")) {
    fprintf(stderr, "the move did not happen\n");
    return 1;
  }
  printf("peak RSS growth: packing %ld KiB, moving %ld KiB\n", packing, moving);
  fs::remove(kMaster, ec);
  return 0;
}

}  // namespace
}  // namespace kellibrary

int main(int argc, char** argv) { return kellibrary::Main(argc, argv); }
