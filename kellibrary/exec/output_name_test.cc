/*
 * Checks CommandOutputFileName three ways: a table of commands with the body and path each must
 * give, cases at the 255-byte file-name limit, and random commands built from the characters the
 * rules treat specially, each checked against properties that must hold for any input. Expected
 * paths are built with PathOf from the file-name head alone.
 */
#include "kellibrary/exec/output_name.h"

#include <cstdint>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace kellibrary {
namespace {

// A fixed time stamp, so every accepted path ends in the same 21-byte tail: "-", 16 bytes, ".txt".
constexpr char kTs[] = "2024Jan02-150405";
// The log folder with the doubled "/" that Assemble leaves in place.
constexpr char kDir[] = "/misc/disk1/norla_support//";

std::string PathOf(const std::string& file_name_head) {
  return std::string(kDir) + file_name_head + "-" + kTs + ".txt";
}

// Everything after the last "/", the part the 255-byte limit applies to.
std::string FileName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Body and path can differ because the path rules run after the body is fixed. For "ls --all",
// "\s+[\-]?" turns " -" into "_", giving the body "ls_-all", and the path rule "_\-" makes it
// "ls-all". "pkgctl show install inactive" is renamed too, since ".*tive" also matches "inactive".
// "Gi0/0/0/0:1" loses its colon and becomes "Gi0_0_0_01".
TEST(CommandOutputFileNameTest, NameRule) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string process;
    std::string mode;
    std::string body;
    std::string path;  // "" when refused
  } cases[] = {
      {"plain command", "show clock", "", "ondemand", "show_clock",
       PathOf("show_clock")},
      {"wrapped for ssh",
       "/usr/bin/ssh -o UserKnownHostsFile=/dev/null -o "
       "StrictHostKeyChecking=no 192.168.0.4 \"show clock\"",
       "", "ondemand", "show_clock", PathOf("show_clock")},
      {"slashes and an option", "ls -l /misc/disk1", "", "ondemand",
       "ls_l_misc_disk1", PathOf("ls_l_misc_disk1")},
      {"double dash", "ls --all", "", "ondemand", "ls_-all", PathOf("ls-all")},
      {"interface name", "show interfaces Gi0/0/0/1", "", "ondemand",
       "show_interfaces_Gi0_0_0_1", PathOf("show_interfaces_Gi0_0_0_1")},
      {"install rename", "pkgctl show install active", "", "ondemand",
       "pkgctl_show_install_active", PathOf("show_install_active")},
      {"install rename is greedy", "pkgctl show install inactive", "",
       "ondemand", "pkgctl_show_install_inactive",
       PathOf("show_install_active")},
      {"version rename", "/pkg/bin/verinfo_dump -a", "", "ondemand",
       "verinfo_dump_a", PathOf("show_version_a")},
      {"redirection refused", "cat /proc/cmdline > /tmp/x", "", "ondemand",
       "cat_proc_cmdline_>_tmp_x", ""},
      {"unexpanded placeholder refused", "show proc <process>", "", "ondemand",
       "show_proc_<process>", ""},
      {"process prefix", "show version", "my__proc", "crash", "show_version",
       PathOf("my_proc-show_version")},
      {"no prefix on demand, any case", "show version", "my_proc", "OnDemand",
       "show_version", PathOf("show_version")},
      {"no prefix without a process", "show version", "", "crash",
       "show_version", PathOf("show_version")},
      {"leading white space", "  show clock", "", "ondemand", "_show_clock",
       PathOf("_show_clock")},
      {"only a tool folder", "/usr/bin/", "", "ondemand", "", PathOf("")},
      {"each tool folder", " /usr/sbin/a; /pkg/sbin/b", "", "ondemand",
       "a;_pkg_sbin_b", PathOf("a;_pkg_sbin_b")},
      {"only ssh and an address", "ssh 10.0.0.1", "", "ondemand", "",
       PathOf("")},
      {"ssh target kept without the word ssh", "ping 10.0.0.1", "", "ondemand",
       "ping_10.0.0.1", PathOf("ping_10.0.0.1")},
      {"pipe and colon", "show run int Gi0/0/0/0:1 | inc x", "", "ondemand",
       "show_run_int_Gi0_0_0_01_inc_x",
       PathOf("show_run_int_Gi0_0_0_01_inc_x")},
      {"removed characters",
       "echo $HOME @a !b ~c 'd' \"e\" *f %g ?h (i) {j} +k [l]", "", "ondemand",
       "echo_HOME_a_b_c_d_e_f_g_h_i_j_k_l",
       PathOf("echo_HOME_a_b_c_d_e_f_g_h_i_j_k_l")},
      {"kept characters", "a&b;c=d,e.f#g^h`i\\j", "", "ondemand",
       "a&b;c=d,e.f#g^h`i\\j", PathOf("a&b;c=d,e.f#g^h`i\\j")},
      {"tabs and line feeds", "ls\t-l\na", "", "ondemand", "ls_l_a",
       PathOf("ls_l_a")},
      // A NUL would cut the path short at the system call: the request log
      // "tqrs.log" would be overwritten.
      {"trailing NUL", std::string("tqrs.log\0", 9), "", "ondemand",
       "tqrs.log", PathOf("tqrs.log")},
      {"NUL inside", std::string("show\0clock", 10), "", "ondemand",
       "show_clock", PathOf("show_clock")},
      {"trailing white space", "show clock \n", "", "ondemand", "show_clock",
       PathOf("show_clock")},
  };
  // A case counts as refused exactly when its expected path is empty, so refusals need no column
  // of their own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputFileName got = CommandOutputFileName(c.cmd, c.process, c.mode, kTs);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.refused, c.path.empty());
    EXPECT_EQ(got.path, c.path);
  }
}

// A 234-byte head plus the 21-byte tail is exactly 255 bytes, so longer heads are cut from their
// end. In "far over" the rules first turn " b" into "_b", and the cut then removes it. With a
// process the prefix "proc-" stays and only the body is shortened.
TEST(CommandOutputFileNameTest, LongNamesAreCutToTheFileNameLimit) {
  const std::string tail = std::string("-") + kTs + ".txt";  // 21 bytes
  struct Case {
    const char* name;
    std::string cmd;
    std::string process;
    std::string want_head;  // the file name before the time stamp
  } cases[] = {
      {"exactly 255 bytes unchanged", std::string(234, 'a'), "",
       std::string(234, 'a')},
      {"one byte over", std::string(235, 'a'), "", std::string(234, 'a')},
      {"far over", std::string(10000, 'a') + " b", "", std::string(234, 'a')},
      {"the process prefix is kept", std::string(400, 'a'), "proc",
       "proc-" + std::string(229, 'a')},
      // 117 two-byte characters are 234 bytes; a cut never splits one.
      {"characters stay whole",
       "x" +
           [] {
             std::string s;
             // 200 two-byte characters after the "x", 401 bytes in all.
             for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
             return s;
           }(),
       "",
       "x" +
           [] {
             std::string s;
             // 116 characters: with the "x" that is 233 bytes. A 117th would end at byte 235, so
             // the cut at 234 falls inside it and backs up to its first byte.
             for (int i = 0; i < 116; ++i) s += "\xC3\xA9";
             return s;
           }()},
      // Cutting off "tive" undoes the shorter rename: cut again.
      {"a cut that lengthens the name",
       std::string(300, 'a') + " pkgctl show inst tive", "",
       std::string(234, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // mode "crash" lets the "proc" prefix into the name.
    OutputFileName got = CommandOutputFileName(c.cmd, c.process, "crash", kTs);
    ASSERT_FALSE(got.refused);
    EXPECT_LE(FileName(got.path).size(), 255u);
    EXPECT_EQ(got.path, std::string(kDir) + c.want_head + tail);
  }
  // The body stays whole for the messages that quote it.
  EXPECT_EQ(CommandOutputFileName(std::string(300, 'a'), "", "ondemand", kTs)
                .body.size(),
            300u);
}

// Random commands from the characters the rules care about. Whatever the
// command: the body holds none of the characters the rules remove or turn
// into "_", a refusal happens exactly when "<" or ">" remains, and an
// accepted name is in the log folder, ends in the time stamp, has no run
// of "_" and fits the limit.
TEST(CommandOutputFileNameTest, RandomCommands) {
  // Pieces cover every character a rule removes or replaces, the texts the ssh and rename rules
  // look for, the angle brackets that cause a refusal, two non-ASCII pieces and a 120-byte run
  // that lets a dozen pieces pass the length limit.
  const std::string pieces[] = {" ",
                                "\t",
                                "\n",
                                "-",
                                "--",
                                "/",
                                "//",
                                ":",
                                "|",
                                "_",
                                "$",
                                "@",
                                "!",
                                "~",
                                "'",
                                "\"",
                                "*",
                                "%",
                                "?",
                                "(",
                                ")",
                                "{",
                                "}",
                                "+",
                                "[",
                                "]",
                                "<",
                                ">",
                                "&",
                                ";",
                                "a",
                                "Z",
                                "9",
                                ".",
                                "ssh",
                                "ssh 10.1.2.3 ",
                                "/usr/bin/",
                                "/pkg/sbin/",
                                "pkgctl_show_inst",
                                "tive",
                                "verinfo_dump",
                                "-o UserKnownHostsFile=/dev/null",
                                "\xC3\xA9",
                                "\xFF",
                                std::string(120, 'x')};
  // Characters that must never reach the body: white space and the characters turned into "_",
  // plus those deleted outright. "\f" and "\r" are not among the pieces, yet "\s" covers them.
  const std::string removed = " \t\n\f\r:/|$@!~'\"*%?(){}+[]";
  // A fixed seed, so a failing command turns up again on the next run.
  std::mt19937 rng(20240102);
  auto below = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  // Stops at the first failure, so one fault does not print thousands of traces.
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    std::string cmd;
    const size_t n = below(12);
    for (size_t k = 0; k < n; ++k) cmd += pieces[below(std::size(pieces))];
    // About one case in three gets a process prefix built from the command's first bytes.
    const std::string process = below(3) == 0 ? "p_" + cmd.substr(0, 3) : "";
    // Half of the cases use ondemand, which leaves the prefix out even when a process is set.
    const char* mode = below(2) == 0 ? "ondemand" : "crash";
    OutputFileName got = CommandOutputFileName(cmd, process, mode, kTs);
    SCOPED_TRACE(cmd);
    EXPECT_EQ(got.body.find_first_of(removed), std::string::npos);
    // Refusal must follow from the body alone: exactly when "<" or ">" is still in it.
    EXPECT_EQ(got.refused, got.body.find_first_of("<>") != std::string::npos);
    if (got.refused) {
      EXPECT_EQ(got.path, "");
      continue;
    }
    // An empty body has no last character to check.
    if (!got.body.empty()) {
      EXPECT_NE(got.body.back(), '_');
    }
    // Checked on the file name after the path rules have folded runs of "_", the process prefix
    // included.
    EXPECT_EQ(FileName(got.path).find("__"), std::string::npos);
    // rfind with start 0 only finds a match at the very beginning, so this is a prefix test.
    EXPECT_EQ(got.path.rfind(kDir, 0), 0u);
    EXPECT_TRUE(got.path.ends_with(std::string("-") + kTs + ".txt"));
    EXPECT_LE(FileName(got.path).size(), 255u);
  }
}

}  // namespace
}  // namespace kellibrary
