/*
 * Checks GetWS and GetVersionContent against files written under a fake root, with one table of
 * cases per behaviour. BuildInfoTest owns the FakeRoot, and each case calls Clear first so that
 * files left by an earlier case cannot decide which file is read. Results are compared through
 * Dump, which joins the four fields into one string so that a failure shows every field at once.
 * The GetVersionContent cases also install a recording runner that returns canned results keyed by
 * text in the command and keeps every request, so the tests check both the returned text and which
 * files were read, in order.
 */
#include "kellibrary/facts/buildinfo.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = kellibrary::testing;

// Field names go into the string so that a mismatch names the differing field, e.g. "WS=/ws/a
// BuildHost=b1 BuildDate= QBN=77".
std::string Dump(const datastructs::WS& ws) {
  return "WS=" + ws.WS + " BuildHost=" + ws.BuildHost +
         " BuildDate=" + ws.BuildDate + " QBN=" + ws.QBN;
}

// Arguments are positional in Dump's order: workspace, build host, build date, QBN.
datastructs::WS Ws(const std::string& ws, const std::string& host,
                   const std::string& date, const std::string& qbn) {
  datastructs::WS w;
  w.WS = ws;
  w.BuildHost = host;
  w.BuildDate = date;
  w.QBN = qbn;
  return w;
}

class BuildInfoTest : public ::testing::Test {
 protected:
  // Removes what an earlier case wrote.
  void Clear() const {
    // Both trees go: /etc holds the two build files and /proc the command line, so neither the
    // file choice nor the platform word can carry over between cases.
    root_.Remove("/etc");
    root_.Remove("/proc");
  }

  // GetWS and GetVersionContent see the files written here, both at the default root "/" and under
  // an explicit root such as "/alt".
  kt::FakeRoot root_;
};

TEST_F(BuildInfoTest, VersionFileLines) {
  struct Case {
    const char* name;
    std::string text;
    datastructs::WS want;
  };
  // The cases trace ApplyLine's first-match order. In workspace_line_decides_alone the Workspace
  // pattern wins, so the QBN-5 on that line is never read. In date_line_decides_alone "QBN-9"
  // becomes the date. later_empty_date_clears shows that a blank value overwrites an earlier one.
  // In date_must_cover_the_line the "^" anchor rejects "x Date:", and the trailing blanks of "Tue
  // " are trimmed.
  const Case cases[] = {
      {"every_field",
       "Workspace: /ws/a\nBuild Host = b1\nBuilt on: Mon Jan 1 2024   \n"
       "QBN-77\nQBN-88\n",
       Ws("/ws/a", "b1", "Mon Jan 1 2024", "77")},
      {"digits_before_qbn_first", "55 QBN\nQBN-88\n", Ws("", "", "", "55")},
      {"workspace_line_decides_alone", "Workspace = w QBN-5\n",
       Ws("w", "", "", "")},
      {"date_line_decides_alone", "Date: QBN-9\n", Ws("", "", "QBN-9", "")},
      {"hostname_is_not_host", "Hostname: x\n", Ws("", "", "", "")},
      {"later_empty_date_clears", "Date: d1\nDate =   \r\n",
       Ws("", "", "", "")},
      {"later_lines_replace", "Workspace:a\nWorkspace :b\nHost:h1\nHost  =h2\n",
       Ws("b", "h2", "", "")},
      {"workspace_is_case_sensitive", "workspace: a\nHOST = h\n",
       Ws("", "", "", "")},
      {"date_must_cover_the_line", "x Date: d\n  build ON = Tue  \n",
       Ws("", "", "Tue", "")},
      {"qbn_any_case", "qbn-0042x\n", Ws("", "", "", "0042")},
      {"crlf_removed", "Workspace: /ws/r\r\nQBN-1\r\n",
       Ws("/ws/r", "", "", "1")},
      {"empty_file", "", Ws("", "", "", "")},
  };
  // Every case passes "vq", but while the version file exists the host type is never consulted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    root_.Write("/etc/show_version.txt", c.text);
    EXPECT_EQ(Dump(GetWS("vq")), Dump(c.want));
  }
}

TEST_F(BuildInfoTest, BuildFileSections) {
  // The /ws/top line comes before any marker, and inSection starts false, so no host type reads
  // it.
  const std::string two_sections =
      "Workspace: /ws/top\n"
      "### Dorimane Information ###\n"
      "Workspace: /ws/dor\nHost = hd\nDate: d-dor\nQBN-1\n"
      "### VQ Information ###\n"
      "Workspace: /ws/vq\nHost = hv\n";
  struct Case {
    const char* name;
    std::string text;
    std::string host_type;
    datastructs::WS want;
  };
  // The type "ild" matches no title pattern, so the title is empty and matches every marker. Both
  // sections are read, and the later VQ lines overwrite WS and BuildHost while the date and QBN
  // keep the Dorimane values. In marker_line_itself_is_tried the marker line is passed to
  // ApplyLine, so QBN-3 is taken before "55 QBN" can be. The title is matched without "(?i)", so
  // "vq information" is not a VQ marker.
  const Case cases[] = {
      {"vq_reads_only_its_section", two_sections, "vq",
       Ws("/ws/vq", "hv", "", "")},
      {"dorimane_section", two_sections, "dorimane",
       Ws("/ws/dor", "hd", "d-dor", "1")},
      {"sysadmin_is_dorimane", two_sections, "Sysadmin",
       Ws("/ws/dor", "hd", "d-dor", "1")},
      {"ild_reads_every_section_later_wins", two_sections, "ild",
       Ws("/ws/vq", "hv", "d-dor", "1")},
      {"empty_host_type_reads_every_section", two_sections, "",
       Ws("/ws/vq", "hv", "d-dor", "1")},
      {"host_without_its_section", two_sections, "host", Ws("", "", "", "")},
      {"marker_line_itself_is_tried",
       "### Thirdparty Information ### QBN-3\n55 QBN\n", "host",
       Ws("", "", "", "3")},
      {"title_is_case_sensitive", "### vq information ###\nHost = h\n", "vq",
       Ws("", "", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    root_.Write("/etc/build-info.txt", c.text);
    EXPECT_EQ(Dump(GetWS(c.host_type)), Dump(c.want));
  }
}

TEST_F(BuildInfoTest, FileChoice) {
  // The version file wins even when it says nothing.
  root_.Write("/etc/show_version.txt", "nothing here\n");
  root_.Write("/etc/build-info.txt", "### VQ Information ###\nWorkspace: /b\n");
  // The version file exists, so GetWS returns after reading it without opening the build file,
  // even though no line matched.
  EXPECT_EQ(Dump(GetWS("vq")), Dump(Ws("", "", "", "")));

  Clear();
  root_.Write("/etc/build-info.txt", "### VQ Information ###\nWorkspace: /b\n");
  EXPECT_EQ(GetWS("vq").WS, "/b");

  // Only the root's copy counts.
  root_.Write("/alt/etc/show_version.txt", "Workspace: /alt\n");
  // The /alt root has its own version file, so that file is read, while the default root's build
  // file is ignored.
  EXPECT_EQ(GetWS("vq", "/alt").WS, "/alt");

  // An unreadable build file is not fatal, unlike the version file.
  Clear();
  // A directory in place of the build file cannot be read as text; GetWS then returns the empty
  // struct instead of exiting.
  root_.Mkdir("/etc/build-info.txt");
  EXPECT_EQ(Dump(GetWS("vq")), Dump(Ws("", "", "", "")));

  Clear();
  // With neither file present, all four fields stay empty.
  EXPECT_EQ(Dump(GetWS("vq")), Dump(Ws("", "", "", "")));
}

using BuildInfoDeathTest = BuildInfoTest;

TEST_F(BuildInfoDeathTest, UnreadableVersionFileEndsTheProcess) {
  root_.Mkdir("/etc/show_version.txt");
  root_.Write("/etc/build-info.txt", "Workspace: /b\n");
  // The path is the root plus "/etc/...", hence the doubled slash in the message. FatalExit puts
  // the StderrPrefix date and time before it.
  EXPECT_EXIT(GetWS("vq", "/"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} read "
              "//etc/show_version.txt: is a directory");
}

TEST_F(BuildInfoTest, VersionContent) {
  struct Case {
    const char* name;
    const char* cmdline;  // nullptr: unreadable
    RunResult version_cat;
    RunResult build_cat;
    std::string want;
    int want_runs;
  };
  // The pattern needs blanks on both sides of the word. In last_platform_word the greedy ".*"
  // makes the later word win. In platform_at_line_end the final "\n" serves as the blank after the
  // word. In platform_as_first_word nothing precedes the word, so the whole line stands in with
  // its own newline, giving "\n\n". A cat that exits 1 has its output ignored even when it printed
  // "junk". An unreadable cmdline leaves only the trailing "\n".
  const Case cases[] = {
      {"version_file", "BOOT_IMAGE=/x platform=corvel quiet\n",
       kt::Printed("V\n"), kt::Printed("B\n"), "V\nplatform=corvel\n", 1},
      {"last_platform_word", "a platform=x b platform=y c\n",
       kt::Printed("V\n"), kt::Printed(""), "V\nplatform=y\n", 1},
      {"platform_at_line_end", "BOOT_IMAGE=/x platform=gorvit\n",
       kt::Printed("V\n"), kt::Printed(""), "V\nplatform=gorvit\n", 1},
      {"platform_as_first_word", "platform=corvel quiet\n", kt::Printed("V\n"),
       kt::Printed(""), "V\nplatform=corvel quiet\n\n", 1},
      {"no_platform_word", "BOOT_IMAGE=/x quiet", kt::Printed("V\n"),
       kt::Printed(""), "V\nBOOT_IMAGE=/x quiet\n", 1},
      {"build_file_when_version_cat_fails", "x platform=p y\n",
       kt::Exited(1, "junk"), kt::Printed("B\n"), "B\nplatform=p\n", 2},
      {"neither_file", "x platform=p y\n", kt::Exited(1), kt::Exited(1),
       "platform=p\n", 2},
      {"cmdline_unreadable", nullptr, kt::Printed("V\n"), kt::Printed(""),
       "V\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    if (c.cmdline != nullptr) root_.Write("/proc/cmdline", c.cmdline);
    // A fresh recorder per case keeps Requests to this case's runs only.
    kt::ScopedRecordingRunner runner;
    runner->Answer("show_version.txt", c.version_cat);
    runner->Answer("build-info.txt", c.build_cat);

    EXPECT_EQ(GetVersionContent(), c.want);

    // "/bin/cat" is started directly, never through a shell.
    const std::vector<std::vector<std::string>> argvs = {
        {"/bin/cat", "//etc/show_version.txt"},
        {"/bin/cat", "//etc/build-info.txt"}};
    std::vector<RunRequest> requests = runner->Requests();
    // want_runs shows that the loop stops at the first cat that succeeds and falls back to the
    // build file only after a failure.
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.want_runs));
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].argv, argvs[i]);
    }
  }
}

TEST_F(BuildInfoTest, VersionContentReadsUnderTheRoot) {
  root_.Write("/alt/proc/cmdline", "a platform=alt b\n");
  root_.Write("/proc/cmdline", "a platform=main b\n");
  kt::ScopedRecordingRunner runner;
  runner->Answer("/bin/cat", kt::Printed("V\n"));
  // The command line is read under the root too, so the /alt copy's platform word is chosen rather
  // than the main one.
  EXPECT_EQ(GetVersionContent("/alt"), "V\nplatform=alt\n");
  ASSERT_EQ(runner->Requests().size(), 1u);
  EXPECT_EQ(
      runner->Requests()[0].argv,
      (std::vector<std::string>{"/bin/cat", "/alt/etc/show_version.txt"}));
}

}  // namespace
}  // namespace kellibrary
