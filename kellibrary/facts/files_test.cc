/*
 * Unit tests for the kellibrary file helpers, each FilesTest case working in a fresh TempDir that
 * P() joins names onto. Most tests check the exact error text as well as the result, since the
 * helpers promise "operation path: reason" in lower case. Some tests force conditions the helpers
 * must survive: size-zero /proc files, writes cut short by signals in a forked child, descriptors
 * held open on a FIFO. ScopedUmask and ScopedFileRoot change process-wide state for one scope and
 * put it back when the scope ends.
 */
#include "kellibrary/facts/files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using ::kellibrary::testing::ScopedFileRoot;
using ::kellibrary::testing::TempDir;

// Sets the process umask while in scope, so mode checks do not depend on
// the shell that ran the tests.
class ScopedUmask {
 public:
  // umask installs the new mask and returns the previous one, which old_ keeps for the destructor
  // to restore.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Permission bits, setuid, setgid and sticky included, after following links; 07777 on a failed
// stat equals none of the expected modes, so a missing file fails the check instead of matching.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

TEST(ErrnoTextTest, LowerCasesTheSystemText) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(EISDIR), "is a directory");
  // An unknown number still gives a text, not an empty string or a crash.
  EXPECT_EQ(ErrnoText(99999), "unknown error 99999");
}

class FilesTest : public ::testing::Test {
 protected:
  // P("") is the temp folder itself, used where a test needs a path that is a folder.
  std::string P(const std::string& name) const { return dir_.path() + name; }
  TempDir dir_;
};

TEST_F(FilesTest, ReadFileErrorsNameOperationPathAndReason) {
  ASSERT_TRUE(WriteFile(P("/file"), "x", 0644));
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"/missing", "open " + P("/missing") + ": no such file or directory"},
      // A file used as a folder: ENOTDIR, which root cannot bypass.
      {"/file/inner", "open " + P("/file/inner") + ": not a directory"},
      // A folder opens for reading, but reading it fails.
      {"", "read " + P("") + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // content starts as "stale" so the check below proves ReadFile empties it on each failure,
    // including the read failure after a successful open.
    std::string content = "stale";
    std::string err;
    EXPECT_FALSE(ReadFile(P(c.path), &content, &err));
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(content, "");
  }
}

TEST_F(FilesTest, ReadFileReadsProcFilesThatReportSizeZero) {
  struct stat st;
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  // A size of 0 is the precondition: a reader that trusted st_size would return nothing, while
  // ReadFile reads until read returns 0.
  ASSERT_EQ(st.st_size, 0);
  std::string content;
  std::string err;
  ASSERT_TRUE(ReadFile("/proc/self/status", &content, &err)) << err;
  EXPECT_NE(content.find("Pid:"), std::string::npos) << content;
}

TEST_F(FilesTest, WriteAndReadLargeFileWithEveryByteValue) {
  std::string data;
  data.reserve(3 << 20);
  // 3 << 20 is 3,145,728 bytes, 48 full chunks of ReadFile's 64 KiB buffer; over that length every
  // byte value, NUL included, occurs.
  for (size_t i = 0; i < (3u << 20); ++i) {
    data.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  }
  std::string err;
  ASSERT_TRUE(WriteFile(P("/big"), data, 0644, &err)) << err;
  std::string back;
  ASSERT_TRUE(ReadFile(P("/big"), &back, &err)) << err;
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
}

TEST_F(FilesTest, WriteFileTruncatesAndAppendFileAppends) {
  // With umask 022 a file created with 0666 ends up 0644; the second WriteFile's 0600 is ignored
  // because /f already exists.
  ScopedUmask mask(022);
  ASSERT_TRUE(WriteFile(P("/f"), "a long first text", 0644));
  ASSERT_TRUE(WriteFile(P("/f"), "short", 0600));
  ASSERT_TRUE(AppendFile(P("/f"), "+more", 0600));
  ASSERT_TRUE(AppendFile(P("/new"), "one", 0666));
  ASSERT_TRUE(AppendFile(P("/new"), "two", 0600));
  std::string content;
  ASSERT_TRUE(ReadFile(P("/f"), &content));
  // "short" replaced the longer text entirely, showing the truncation, and "+more" landed after
  // it.
  EXPECT_EQ(content, "short+more");
  ASSERT_TRUE(ReadFile(P("/new"), &content));
  EXPECT_EQ(content, "onetwo");
  // The mode applies only on creation, with the umask, as open(2) does.
  EXPECT_EQ(ModeOf(P("/f")), 0644u);
  EXPECT_EQ(ModeOf(P("/new")), 0644u);
}

TEST_F(FilesTest, WriteErrorsNameTheOperation) {
  std::string err;
  EXPECT_FALSE(WriteFile(P("/no/such/f"), "x", 0644, &err));
  EXPECT_EQ(err, "open " + P("/no/such/f") + ": no such file or directory");
  // Opening a folder for writing fails with EISDIR before any write, so the text names "open", not
  // "write".
  EXPECT_FALSE(AppendFile(P(""), "x", 0644, &err));
  EXPECT_EQ(err, "open " + P("") + ": is a directory");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  // The read end of a pipe is not writable.
  EXPECT_FALSE(WriteAll(fds[0], "x", &err));
  // WriteAll has only a descriptor, so its text carries no path; writing to the read-only end
  // gives EBADF.
  EXPECT_EQ(err, "write: bad file descriptor");
  close(fds[0]);
}

void IgnoreSignal(int) {}

TEST_F(FilesTest, WriteAllLoopsOverShortWritesAndEintr) {
  // A signal without SA_RESTART cuts a blocking pipe write short (or fails
  // it with EINTR when nothing went through); WriteAll must carry on.
  struct sigaction sa = {};
  // sa_flags stays zero from the = {} initialiser, so SA_RESTART is off and each signal interrupts
  // the child's blocked write instead of restarting it.
  sa.sa_handler = IgnoreSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // 4 MiB is far more than the pipe holds at once, so the child blocks many times; a 'z' every
  // 4093 bytes makes a lost or repeated chunk show as different content, not only a different
  // size.
  std::string data(4 << 20, 'q');
  for (size_t i = 0; i < data.size(); i += 4093) data[i] = 'z';
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    _exit(WriteAll(fds[1], data) ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    got.append(buf, n);
    // One signal per read keeps interrupting the writer for the whole transfer; read returns 0
    // only once the child exits and its write end closes.
    kill(child, SIGUSR1);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(FilesTest, StatPathTellsMissingFromOtherErrors) {
  ASSERT_TRUE(WriteFile(P("/file"), "x", 0644));
  // The link's target "loop" is relative, so it resolves to the link itself and stat fails with
  // ELOOP.
  ASSERT_EQ(symlink("loop", P("/loop").c_str()), 0);
  struct Case {
    std::string path;
    PathState want;
    std::string err;
  } cases[] = {
      {"/file", PathState::kExists, ""},
      {"", PathState::kExists, ""},
      {"/missing", PathState::kMissing,
       "stat " + P("/missing") + ": no such file or directory"},
      {"/file/inner", PathState::kMissing,
       "stat " + P("/file/inner") + ": not a directory"},
      {"/loop", PathState::kError,
       "stat " + P("/loop") + ": too many levels of symbolic links"},
      {"/" + std::string(5000, 'n'), PathState::kError,
       "stat " + P("/" + std::string(5000, 'n')) + ": file name too long"},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters go into the trace, keeping the 5000-byte name out of failure
    // output.
    SCOPED_TRACE(c.path.substr(0, 20));
    std::string err;
    struct stat st;
    EXPECT_EQ(StatPath(P(c.path), &st, &err), c.want);
    EXPECT_EQ(err, c.err);
    // PathExists is true only for kExists, so kMissing and kError both read as absent.
    EXPECT_EQ(PathExists(P(c.path)), c.want == PathState::kExists);
  }
  struct stat st;
  ASSERT_EQ(StatPath(P("/file"), &st), PathState::kExists);
  EXPECT_EQ(st.st_size, 1);
}

TEST_F(FilesTest, MkdirAllCreatesParentsWithMode) {
  // Umask 0 lets the 0750 passed in reach the folders unchanged.
  ScopedUmask mask(0);
  std::string err;
  ASSERT_TRUE(MkdirAll(P("/a/b/c/"), 0750, &err)) << err;
  EXPECT_EQ(ModeOf(P("/a")), 0750u);
  EXPECT_EQ(ModeOf(P("/a/b/c")), 0750u);
  // Existing folders are success and keep their mode.
  ASSERT_TRUE(MkdirAll(P("/a/b"), 0700, &err)) << err;
  EXPECT_EQ(ModeOf(P("/a/b")), 0750u);
  // ".../d/." is missing, its parent ".../a//b/./d" too, and that one's parent ".../a//b/." stats
  // as a folder; mkdir makes d, then mkdir of "d/." fails, but lstat sees a folder there, so the
  // call succeeds.
  ASSERT_TRUE(MkdirAll(P("/a//b/./d/."), 0755, &err)) << err;
  EXPECT_TRUE(PathExists(P("/a/b/d")));
}

TEST_F(FilesTest, MkdirAllOverAFileFails) {
  ASSERT_TRUE(WriteFile(P("/file"), "x", 0644));
  std::string err;
  EXPECT_FALSE(MkdirAll(P("/file"), 0755, &err));
  EXPECT_EQ(err, "mkdir " + P("/file") + ": not a directory");
  // The recursion climbs to the first existing ancestor, /file, which is no folder, so the error
  // names that ancestor rather than the path asked for, and nothing below it is created.
  EXPECT_FALSE(MkdirAll(P("/file/sub/deeper"), 0755, &err));
  EXPECT_EQ(err, "mkdir " + P("/file") + ": not a directory");
  EXPECT_FALSE(PathExists(P("/file/sub")));
}

TEST_F(FilesTest, ListDirSortsByByteOrderWithoutDots) {
  for (const char* name :
       {"b", "B", "a.json", "a", "\xc3\xa9", "_", "10", "9"}) {
    ASSERT_TRUE(WriteFile(P(std::string("/") + name), "", 0644));
  }
  ASSERT_TRUE(MkdirAll(P("/sub"), 0755));
  // names starts non-empty to prove ListDir clears it first.
  std::vector<std::string> names = {"stale"};
  std::string err;
  ASSERT_TRUE(ListDir(P(""), &names, &err)) << err;
  // std::string compares bytes as unsigned values, so "10" precedes "9", upper case and "_"
  // precede lower case, and the name made of high bytes comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "B", "_", "a", "a.json",
                                             "b", "sub", "\xc3\xa9"}));

  ASSERT_TRUE(ListDir(P("/sub"), &names, &err));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ListDir(P("/missing"), &names, &err));
  EXPECT_EQ(err, "open " + P("/missing") + ": no such file or directory");
  // The open uses O_DIRECTORY, so a plain file fails with ENOTDIR.
  EXPECT_FALSE(ListDir(P("/b"), &names, &err));
  EXPECT_EQ(err, "open " + P("/b") + ": not a directory");
}

TEST_F(FilesTest, RemovePathRemovesFilesAndEmptyFolders) {
  ASSERT_TRUE(WriteFile(P("/f"), "x", 0644));
  ASSERT_TRUE(MkdirAll(P("/d/inner"), 0755));
  std::string err;
  EXPECT_TRUE(RemovePath(P("/f"), &err)) << err;
  EXPECT_TRUE(RemovePath(P("/d/inner"), &err)) << err;
  EXPECT_FALSE(PathExists(P("/f")));
  EXPECT_FALSE(PathExists(P("/d/inner")));

  ASSERT_TRUE(WriteFile(P("/d/keep"), "x", 0644));
  // unlink fails on a folder and rmdir with ENOTEMPTY; rmdir's errno is not ENOTDIR, so its reason
  // is reported.
  EXPECT_FALSE(RemovePath(P("/d"), &err));
  EXPECT_EQ(err, "remove " + P("/d") + ": directory not empty");
  EXPECT_FALSE(RemovePath(P("/gone"), &err));
  EXPECT_EQ(err, "remove " + P("/gone") + ": no such file or directory");
}

// With a NUL inside, the system call would see only "<dir>/victim": the
// helpers must refuse the whole path instead of reaching that shorter one.
TEST_F(FilesTest, PathWithNulIsRefusedAndTheShorterPathIsUntouched) {
  const std::string victim = P("/victim");
  // The explicit length 5 keeps the NUL inside the std::string; built from a plain C string it
  // would stop at the NUL and equal victim.
  const std::string cut = victim + std::string("\0.tmp", 5);
  struct Case {
    const char* name;
    std::function<bool(std::string*)> call;
    std::string want;
  };
  std::string content;
  std::vector<std::string> names;
  const Case cases[] = {
      {"ReadFile", [&](std::string* e) { return ReadFile(cut, &content, e); },
       "open " + cut},
      {"WriteFile", [&](std::string* e) { return WriteFile(cut, "x", 0644, e); },
       "open " + cut},
      {"AppendFile",
       [&](std::string* e) { return AppendFile(cut, "x", 0644, e); },
       "open " + cut},
      {"OpenFile",
       [&](std::string* e) {
         return OpenFile(cut, O_WRONLY | O_TRUNC, 0644, e) >= 0;
       },
       "open " + cut},
      {"StatPath",
       [&](std::string* e) {
         // HasNul makes StatPath return kError, so any other state would mean the call went
         // through.
         return StatPath(cut, nullptr, e) != PathState::kError;
       },
       "stat " + cut},
      {"MkdirAll", [&](std::string* e) { return MkdirAll(cut, 0755, e); },
       "mkdir " + cut},
      {"ListDir", [&](std::string* e) { return ListDir(cut, &names, e); },
       "open " + cut},
      {"RemovePath", [&](std::string* e) { return RemovePath(cut, e); },
       "remove " + cut},
      {"RenamePath from",
       [&](std::string* e) { return RenamePath(cut, P("/other"), e); },
       "rename " + cut + " " + P("/other")},
      {"RenamePath to",
       [&](std::string* e) { return RenamePath(P("/src"), cut, e); },
       "rename " + P("/src") + " " + cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // victim and /src are rewritten before each case so that a call reaching the shorter path, by
    // truncating, writing, removing or renaming, shows in the checks below.
    ASSERT_TRUE(WriteFile(victim, "kept", 0644));
    ASSERT_TRUE(WriteFile(P("/src"), "src", 0644));
    std::string err;
    EXPECT_FALSE(c.call(&err));
    EXPECT_EQ(err, c.want + ": invalid argument");
    ASSERT_TRUE(ReadFile(victim, &content));
    EXPECT_EQ(content, "kept");
    EXPECT_TRUE(PathExists(P("/src")));
  }
  EXPECT_FALSE(PathExists(cut));
}

// Flags (from /proc/self/fdinfo) of the descriptor other than `own` that
// refers to `path`, or -1 when there is none.
long FlagsOfOtherDescriptor(const std::string& path, int own) {
  std::vector<std::string> fds;
  if (!ListDir("/proc/self/fd", &fds)) return -1;
  for (const std::string& fd : fds) {
    if (fd == std::to_string(own)) continue;
    char target[4096];
    std::string link = "/proc/self/fd/" + fd;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink does not add a NUL, so the target is built from its length; a failed or empty read
    // skips the entry.
    if (n <= 0 || std::string(target, n) != path) continue;
    std::string info;
    if (!ReadFile("/proc/self/fdinfo/" + fd, &info)) return -1;
    size_t at = info.find("flags:");
    if (at == std::string::npos) return -1;
    // fdinfo prints the flags in octal after the six characters of "flags:", hence the offset and
    // base 8; strtol skips the whitespace before the digits.
    return std::strtol(info.c_str() + at + 6, nullptr, 8);
  }
  return -1;
}

// Each call blocks on a FIFO while the test looks at the descriptor it
// holds: every descriptor the agent opens must be close-on-exec, or a
// background child would keep it.
TEST_F(FilesTest, DescriptorsAreCloseOnExec) {
  const std::string fifo = P("/fifo");
  // Each call blocks inside open until the test opens the other end of the FIFO, which keeps the
  // helper's descriptor alive long enough to inspect.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* name;
    std::function<bool()> call;
    int peer_flags;  // how the test opens its end
  } cases[] = {
      {"ReadFile",
       [&] {
         std::string content;
         return ReadFile(fifo, &content) && content == "done";
       },
       O_WRONLY},
      {"WriteFile", [&] { return WriteFile(fifo, big, 0600); }, O_RDONLY},
      {"AppendFile", [&] { return AppendFile(fifo, big, 0600); }, O_RDONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ok{false};
    std::thread t([&] { ok = c.call(); });
    // Opening a FIFO waits for the other end, so once this returns the
    // call under test is opening its descriptor.
    int peer = open(fifo.c_str(), c.peer_flags | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    // The other side's descriptor is installed just after its open returns.
    long flags = -1;
    // Polls up to 5000 times with a 1 ms sleep, since the helper's descriptor may not yet be
    // listed in /proc/self/fd when the test's open returns.
    for (int i = 0; i < 5000 && flags == -1; ++i) {
      flags = FlagsOfOtherDescriptor(fifo, peer);
      if (flags == -1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(flags, -1);
    EXPECT_NE(flags & O_CLOEXEC, 0) << std::oct << flags;
    // Finishing the transfer lets the helper return: after "done" and the close ReadFile sees end
    // of file, and reading until 0 drains the 1 MiB the writers could not otherwise complete.
    if (c.peer_flags == O_WRONLY) {
      EXPECT_TRUE(WriteAll(peer, "done"));
    } else {
      char buf[65536];
      size_t total = 0;
      ssize_t n;
      while ((n = read(peer, buf, sizeof buf)) > 0) total += n;
      EXPECT_EQ(total, big.size());
    }
    close(peer);
    t.join();
    EXPECT_TRUE(ok);
  }
}

TEST_F(FilesTest, OpenFileIsCloseOnExecAndNamesErrors) {
  ScopedUmask mask(022);
  std::string err;
  int fd = OpenFile(P("/log"), O_WRONLY | O_APPEND | O_CREAT, 0666, &err);
  ASSERT_GE(fd, 0) << err;
  // F_GETFD reports FD_CLOEXEC although the flags passed lack O_CLOEXEC, so OpenFile added it.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(WriteAll(fd, "entry\n"));
  close(fd);
  // 0666 with umask 022 gives 0644.
  EXPECT_EQ(ModeOf(P("/log")), 0644u);
  std::string content;
  ASSERT_TRUE(ReadFile(P("/log"), &content));
  EXPECT_EQ(content, "entry\n");

  EXPECT_EQ(OpenFile(P("/no/log"), O_WRONLY | O_CREAT, 0666, &err), -1);
  EXPECT_EQ(err, "open " + P("/no/log") + ": no such file or directory");
}

TEST_F(FilesTest, NoDescriptorLeaksOnErrorPaths) {
  ASSERT_TRUE(WriteFile(P("/f"), "x", 0644));
  // open returns the lowest free descriptor, so reopening after the calls below yields the same
  // number unless one of them left a descriptor open.
  int before = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  close(before);
  std::string content;
  std::vector<std::string> names;
  // P("") is a folder: open succeeds and read fails with EISDIR, the path where the descriptor
  // must be closed before returning.
  EXPECT_FALSE(ReadFile(P(""), &content));  // read fails after open
  EXPECT_FALSE(ListDir(P("/f"), &names));   // open fails
  EXPECT_TRUE(ListDir(P(""), &names));
  int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before) << "a descriptor leaked";
  close(after);
}

TEST_F(FilesTest, FileRootRedirectsAbsolutePathsOnly) {
  ASSERT_TRUE(MkdirAll(P("/proc"), 0755));
  ASSERT_TRUE(WriteFile(P("/proc/cmdline"), "platform=wyd\n", 0644));
  std::string content;
  std::string err;
  {
    // While this root is set, the absolute paths below resolve inside the temp folder, and error
    // texts keep the paths as written.
    ScopedFileRoot root(dir_.path() + "/");
    ASSERT_TRUE(ReadFile("/proc/cmdline", &content, &err)) << err;
    EXPECT_EQ(content, "platform=wyd\n");
    // Errors name the path the caller gave.
    EXPECT_FALSE(ReadFile("/proc/missing", &content, &err));
    EXPECT_EQ(err, "open /proc/missing: no such file or directory");
    ASSERT_TRUE(MkdirAll("/misc/disk1/norla_support", 0755, &err)) << err;
    ASSERT_TRUE(WriteFile("/misc/disk1/norla_support/x", "1", 0644));
    std::vector<std::string> names;
    ASSERT_TRUE(ListDir("/", &names, &err)) << err;
    // "/" maps to the temp folder itself, which holds only the two trees made above.
    EXPECT_EQ(names, (std::vector<std::string>{"misc", "proc"}));
    EXPECT_TRUE(PathExists("/misc/disk1/norla_support/x"));
    EXPECT_TRUE(RemovePath("/misc/disk1/norla_support/x"));
    int fd = OpenFile("/misc/log", O_WRONLY | O_CREAT, 0644, &err);
    ASSERT_GE(fd, 0) << err;
    close(fd);
  }
  // Checked through real paths after the root is restored: the removal, the folders and the log
  // all happened inside the temp folder.
  EXPECT_FALSE(PathExists(P("/misc/disk1/norla_support/x")));
  EXPECT_TRUE(PathExists(P("/misc/disk1/norla_support")));
  EXPECT_TRUE(PathExists(P("/misc/log")));
  // Restored: the real /proc/cmdline again.
  ASSERT_TRUE(ReadFile("/proc/cmdline", &content));
  // With the root cleared the real /proc/cmdline is read, whose content differs from the test
  // file's.
  EXPECT_NE(content, "platform=wyd\n");
}

// The temp file lands beside the path, and a name planted there (even a
// link to a file elsewhere) is never reused or written through.
TEST_F(FilesTest, CreateTempBesideMakesAFreshFileInTheSameFolder) {
  const std::string target = dir_.path() + "/out.txt";
  std::string a, b;
  ASSERT_TRUE(CreateTempBeside(target, &a));
  ASSERT_TRUE(CreateTempBeside(target, &b));
  // Each call draws a new counter value, so two names from the same process differ.
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    EXPECT_EQ(t.rfind(dir_.path() + "/.kel-output-", 0), 0u) << t;
    std::string content = "x";
    ASSERT_TRUE(ReadFile(t, &content));
    EXPECT_EQ(content, "");
  }
  std::string none;
  // The folder is missing, so every one of the 100 open attempts fails and the call returns false.
  EXPECT_FALSE(CreateTempBeside(dir_.path() + "/missing/out.txt", &none));
}

// A replacement appears in one step, and only over a file that is there:
// a destination someone deleted meanwhile is not created again.
TEST_F(FilesTest, ReplaceExistingOnlyOverAnExistingFile) {
  struct Case {
    const char* label;
    bool to_exists;
    PathState want;
    std::string to_after;  // "" when it must be missing
  };
  const Case cases[] = {
      {"replaces", true, PathState::kExists, "new"},
      {"destination gone", false, PathState::kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string from = dir_.path() + "/x.tmp";
    const std::string to = dir_.path() + "/x.txt";
    RemovePath(to);
    ASSERT_TRUE(WriteFile(from, "new", 0644));
    if (c.to_exists) {
      ASSERT_TRUE(WriteFile(to, "old content", 0644));
    }
    std::string err;
    EXPECT_EQ(ReplaceExisting(from, to, &err), c.want) << err;
    std::string content;
    EXPECT_EQ(ReadFile(to, &content), !c.to_after.empty());
    EXPECT_EQ(content, c.to_after);
    // On success from is gone, whether the exchange unlinked the old content or the fallback
    // renamed from over to; on kMissing from stays and is removed below.
    if (c.to_exists) {
      EXPECT_FALSE(PathExists(from));
    } else {
      EXPECT_EQ(err,
                "exchange " + from + " " + to + ": no such file or directory");
      EXPECT_TRUE(PathExists(from));
      RemovePath(from);
    }
  }
}

TEST(CleanPathTest, MatchesGoPathClean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // Already clean.
      {"", "."},
      {".", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      // Trailing slash.
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"a/b/c/", "a/b/c"},
      {"./", "."},
      {"../", ".."},
      {"../../", "../.."},
      {"/abc/", "/abc"},
      // Doubled slashes.
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc//", "abc"},
      // "." elements.
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      // ".." elements.
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      // Combinations.
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      // Names that only look like dots.
      {"/.../..a/a..", "/.../..a/a.."},
      {"/../x", "/x"},
      {"a//b/../c/", "a/c"},
  };
  for (const Case& c : cases) {
    // Worked case "abc/def/../../..": two ".." remove def and abc, leaving out empty with dotdot
    // 0; the third has nothing to back over and the path is not rooted, so ".." is appended and
    // dotdot moves to 2, giving "..".
    EXPECT_EQ(CleanPath(c.in), c.want) << "CleanPath(\"" << c.in << "\")";
    // Clean is idempotent.
    EXPECT_EQ(CleanPath(c.want), c.want) << c.want;
  }
}

TEST(LinkAndCanonicalTest, ThroughTheSeam) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/disk").c_str(), 0755), 0);
  // The target "/disk" is stored as text; ReadLink returns it as stored, without applying the
  // root.
  ASSERT_EQ(symlink("/disk", (dir.path() + "/hd:").c_str()), 0);
  ASSERT_EQ(symlink("disk", (dir.path() + "/rel").c_str()), 0);
  ScopedFileRoot root(dir.path());
  std::string text, err;
  EXPECT_TRUE(ReadLink("/hd:", &text, &err)) << err;
  EXPECT_EQ(text, "/disk");
  // A folder that is no link makes readlink fail with EINVAL; the text names the caller's path,
  // not the real one.
  EXPECT_FALSE(ReadLink("/disk", &text, &err));
  EXPECT_EQ(err, "readlink /disk: invalid argument");
  // realpath resolves "rel" to the real "disk" folder under the root, and CanonicalPath strips the
  // root prefix, giving "/disk".
  EXPECT_TRUE(CanonicalPath("/rel/./", &text, &err)) << err;
  EXPECT_EQ(text, "/disk");
  // "/" maps to the root itself, and a result equal to the root comes back as "/".
  EXPECT_TRUE(CanonicalPath("/", &text, &err)) << err;
  EXPECT_EQ(text, "/");
  EXPECT_FALSE(CanonicalPath("/missing/x", &text, &err));
  EXPECT_EQ(err, "realpath /missing/x: no such file or directory");
}

}  // namespace
}  // namespace kellibrary
