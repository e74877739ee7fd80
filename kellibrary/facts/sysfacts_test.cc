/*
 * Checks the system facts against a temporary root, with children answered by a recording runner.
 * NodeTest gives each test a fixed PATH and a readable cpuinfo. The table tests then remove and
 * rewrite the files each case needs before calling the function under test. Expected results are
 * whole records built by Os, or the exact command lines the recorder saw, so a change in a query's
 * spacing or in which children start shows up. Death tests cover the process exits, and small
 * tables cover address extraction, the markers and getPlatform.
 */
#include "kellibrary/facts/sysfacts.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/agent_env.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

namespace kt = kellibrary::testing;

// Readable and without a "model name ... VVQ" line, so IsVVQ gives "no" and GetOsType does not end
// the process; every case expects IsVvq "no" unless it overwrites this file.
constexpr char kCpuInfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon\n";
constexpr char kShownLine[] =
    "          inet addr:192.0.2.1  Bcast:192.0.2.255  Mask:255.255.255.0\n";

// The expected record from its non-empty fields; flags as "1".
datastructs::OsTypeInfo Os(const std::map<std::string, std::string>& fields) {
  // Starts from a default record, so every field a case leaves out keeps its default, and
  // GetOsType must leave it at that default too.
  datastructs::OsTypeInfo o;
  // Maps each text field's name to its member; the two bool flags are handled apart.
  const std::map<std::string, std::string*> text = {
      {"Platform", &o.Platform},
      {"PlatformType", &o.PlatformType},
      {"BoardType", &o.BoardType},
      {"Simulator", &o.Simulator},
      {"Vf1_3073IP", &o.Vf1_3073IP},
      {"HostType", &o.HostType},
      {"WS", &o.WS},
      {"QBN", &o.QBN},
      {"Hostname", &o.Hostname},
      {"BuildHost", &o.BuildHost},
      {"BuildDate", &o.BuildDate},
      {"QoretJobID", &o.QoretJobID},
      {"PVULogDir", &o.PVULogDir},
      {"MasterVqIP", &o.MasterVqIP},
      {"IsVvq", &o.IsVvq},
  };
  // A name that is neither a flag nor in the map fails the test rather than being ignored, so a
  // misspelt key in a table cannot pass silently. A flag is true only for "1".
  for (const auto& [name, value] : fields) {
    if (name == "IsThinVq") {
      o.IsThinVq = value == "1";
    } else if (name == "IsKelMaster") {
      o.IsKelMaster = value == "1";
    } else if (auto it = text.find(name); it != text.end()) {
      *it->second = value;
    } else {
      ADD_FAILURE() << "no field " << name;
    }
  }
  return o;
}

// Only the error is set. It stands for a tool that cannot be started, which ReadHostName treats as
// a failed run and retries without arguments.
RunResult NotStarted(const std::string& program) {
  RunResult r;
  r.error = "exec: \"" + program + "\": executable file not found in $PATH";
  return r;
}

// A node under a temporary root: fixed paths such as "/proc/cmdline" read
// the files written here, and every child is answered by the recorder.
class NodeTest : public ::testing::Test {
 protected:
  // Every test starts from the same PATH, whatever the agent environment held before.
  void SetUp() override {
    ResetAgentEnvForTest({{"PATH", "/usr/bin:/bin"}});
    // GetOsType and IsVVQ end the process when this file is unreadable, so it must exist before
    // either runs.
    root_.Write("/proc/cpuinfo", kCpuInfo);
  }

  kt::FakeRoot root_;
};

// ---------------------------------------------------------------------------
// GetOsType: the whole record per node.

struct OsCase {
  // Shown by SCOPED_TRACE when the case fails.
  const char* name;
  const char* cmdline;  // nullptr: /proc/cmdline missing
  // Printed by the host-name tool; line ends are stripped before use.
  const char* hostname;
  // Creates the thin marker directory.
  bool thin;
  // Extra files written under the root after the defaults, keyed by path. They may replace the
  // default cpuinfo.
  std::map<std::string, std::string> files;
  datastructs::OsTypeInfo want;
};

class GetOsTypeTest : public NodeTest {};

TEST_F(GetOsTypeTest, WholeRecord) {
  const std::string kIfconfig = kShownLine;
  // In "platform_given_twice_last_wins" the last "platform=" gives "gorvit", and with no
  // "_platformtype=" PlatformType is the first word "platform=a". In "thin_without_platform" the
  // thin marker gives Platform "wyd", an empty PlatformType and host type "vq" although vmtype
  // says host, and the master files are ignored. In "cmdline_unreadable" the rc.local file is
  // never read.
  const OsCase cases[] = {
      {"vq_router_with_every_key",
       "BOOT_IMAGE=/x platform=corvel boardtype=RP vmtype=vq-vm "
       "_platformtype=a\n",
       "router1\n",
       false,
       {},
       Os({{"Platform", "corvel"},
           {"PlatformType", "a"},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"Hostname", "RP-vq-router1"},
           {"IsVvq", "no"}})},
      {"platform_given_twice_last_wins",
       "platform=a boardtype=LC platform=gorvit vmtype=vq-vm\n",
       "r\n",
       false,
       {},
       Os({{"Platform", "gorvit"},
           {"PlatformType", "platform=a"},
           {"BoardType", "LC"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"Hostname", "LC-vq-r"},
           {"IsVvq", "no"}})},
      {"no_vmtype_first_word_vq_boot",
       "vq_boot=1 quiet",
       "router1",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vq_boot=1"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"IsVvq", "no"}})},
      {"no_vmtype_first_word_boot_image",
       "BOOT_IMAGE=/x boardtype=RP",
       "router1",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "BOOT_IMAGE=/x"},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", ""},
           {"Hostname", "RP--router1"},
           {"IsVvq", "no"}})},
      {"sysadmin_vm_is_dorimane",
       "platform=x boardtype=RP vmtype=sysadmin-vm",
       "sysadmin-vm",
       false,
       {},
       Os({{"Platform", "x"},
           {"PlatformType", "platform=x"},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "dorimane"},
           {"Hostname", "sysadmin-vm"},
           {"IsVvq", "no"}})},
      {"host_vm",
       "boardtype=CC vmtype=hostos",
       "node0_RP0",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "boardtype=CC"},
           {"BoardType", "CC"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "host"},
           {"Hostname", "CC-host-node0_RP0"},
           {"IsVvq", "no"}})},
      {"ild_host_name_beats_vq",
       "boardtype=RP vmtype=vq-vm",
       "ild-node0",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "boardtype=RP"},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "ild"},
           {"Hostname", "RP-ild-ild-node0"},
           {"IsVvq", "no"}})},
      {"ild_host_name_beats_dorimane",
       "vmtype=dorimane",
       "xILDx",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vmtype=dorimane"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "ild"},
           {"IsVvq", "no"}})},
      {"ild_host_name_beats_host",
       "vmtype=host",
       "ild",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vmtype=host"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "ild"},
           {"IsVvq", "no"}})},
      {"ild_host_name_beats_empty",
       "BOOT_IMAGE=/x",
       "ild",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "BOOT_IMAGE=/x"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "ild"},
           {"IsVvq", "no"}})},
      {"thin_without_platform",
       "BOOT_IMAGE=/x vmtype=host _platformtype=p",
       "xRP0",
       true,
       {{"/opt/kel/.kel_master", ""},
        {"/opt/kel/master_vq_eth_vf1_ip.txt", "10.0.0.9"}},
       Os({{"Platform", "wyd"},
           {"PlatformType", ""},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"Hostname", "RP-vq-xRP0"},
           {"IsVvq", "no"},
           {"IsThinVq", "1"}})},
      {"thin_skips_kel_master_even_on_listed_platform",
       "platform=gorvit boardtype=RP",
       "n",
       true,
       {{"/opt/kel/.kel_master", ""},
        {"/opt/kel/master_vq_eth_vf1_ip.txt", "10.0.0.9"}},
       Os({{"Platform", "gorvit"},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"Hostname", "RP-vq-n"},
           {"IsVvq", "no"},
           {"IsThinVq", "1"}})},
      {"board_from_host_name_is_case_sensitive",
       "vmtype=vq-vm",
       "rp0",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vmtype=vq-vm"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"IsVvq", "no"}})},
      {"card_with_vm_host_name_keeps_it",
       "boardtype=LC vmtype=vq",
       "vq-vm",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "boardtype=LC"},
           {"BoardType", "LC"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"Hostname", "vq-vm"},
           {"IsVvq", "no"}})},
      {"empty_host_name_on_a_card",
       "boardtype=RP vmtype=vq",
       "",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "boardtype=RP"},
           {"BoardType", "RP"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"IsVvq", "no"}})},
      {"board_value_empty_when_blank_follows_key",
       "boardtype= vmtype=vq",
       "vq-vm",
       false,
       {},
       Os({{"Platform", "unknown"},
           {"PlatformType", "boardtype="},
           {"BoardType", ""},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"IsVvq", "no"}})},
      {"kel_master_marker_without_address_file",
       "platform=gorvit vmtype=vq-vm",
       "n",
       false,
       {{"/opt/kel/.kel_master", ""}},
       Os({{"Platform", "gorvit"},
           {"PlatformType", "platform=gorvit"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"IsVvq", "no"},
           {"IsKelMaster", "1"}})},
      {"kel_master_files_off_the_list",
       "platform=corvel vmtype=x",
       "n",
       false,
       {{"/opt/kel/.kel_master", ""},
        {"/opt/kel/master_vq_eth_vf1_ip.txt", "10.0.0.1"}},
       Os({{"Platform", "corvel"},
           {"PlatformType", "platform=corvel"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", ""},
           {"IsVvq", "no"}})},
      {"kel_master_address_without_white_space",
       "platform=TAV730 vmtype=x",
       "n",
       false,
       {{"/opt/kel/master_vq_eth_vf1_ip.txt", " 10.0.0.1 \n"}},
       Os({{"Platform", "TAV730"},
           {"PlatformType", "platform=TAV730"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", ""},
           {"MasterVqIP", "10.0.0.1"},
           {"IsVvq", "no"}})},
      {"test_configuration_last_line_wins",
       "vmtype=vq",
       "n",
       false,
       {{"/etc/rc.d/rc.local",
         "pvu_logdir=/a\n  pvu_logdir = /b c\r\nqoret_jobId=12x\n"
         "# qoret_jobId=99\n"}},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vmtype=vq"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"QoretJobID", "12"},
           {"PVULogDir", "/b"},
           {"IsVvq", "no"}})},
      {"build_information_copied",
       "vmtype=vq",
       "n",
       false,
       {{"/etc/show_version.txt",
         "Workspace: /ws/a\nBuild Host = b1\nBuilt on: Mon Jan 1 2024\n"
         "QBN-77\n"}},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vmtype=vq"},
           {"BoardType", "unknown"},
           {"Simulator", "no"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"WS", "/ws/a"},
           {"QBN", "77"},
           {"BuildHost", "b1"},
           {"BuildDate", "Mon Jan 1 2024"},
           {"IsVvq", "no"}})},
      {"virtual_router",
       "vmtype=vq",
       "n",
       false,
       {{"/proc/cpuinfo", "processor : 0\nmodel name      : VVQ rev 2\n"}},
       Os({{"Platform", "unknown"},
           {"PlatformType", "vmtype=vq"},
           {"BoardType", "unknown"},
           {"Simulator", "yes"},
           {"Vf1_3073IP", "192.0.2.1"},
           {"HostType", "vq"},
           {"IsVvq", "yes"}})},
      {"cmdline_unreadable",
       nullptr,
       "router1",
       false,
       {{"/etc/rc.d/rc.local", "pvu_logdir=/a\n"}},
       Os({{"Platform", "corvel"},
           {"BoardType", "unknown"},
           {"Simulator", "unknown"},
           {"HostType", "unknown"}})},
      {"cmdline_unreadable_on_thin_variant",
       nullptr,
       "router1",
       true,
       {},
       Os({{"Platform", "corvel"},
           {"BoardType", "unknown"},
           {"Simulator", "unknown"},
           {"HostType", "unknown"}})},
  };
  // Each case rebuilds the files it depends on, so nothing from the previous case leaks in.
  for (const OsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing /proc also drops cpuinfo, hence the rewrite below. /opt and /etc hold the thin
    // marker, the master files, rc.local and the version file.
    root_.Remove("/proc");
    root_.Remove("/opt");
    root_.Remove("/etc");
    root_.Write("/proc/cpuinfo", kCpuInfo);
    // Its presence makes ReadHostName start /pkg/bin/hostname.
    root_.Write("/pkg/bin/hostname", "");
    if (c.cmdline != nullptr) root_.Write("/proc/cmdline", c.cmdline);
    if (c.thin) root_.Mkdir("/opt/norla/thinvq");
    // Written after the defaults, so "virtual_router" can replace cpuinfo.
    for (const auto& [path, content] : c.files) root_.Write(path, content);
    // A new recorder for each case, so answers and recorded lines from one case do not reach the
    // next.
    kt::ScopedRecordingRunner runner;
    runner->Answer("/pkg/bin/hostname", kt::Printed(c.hostname));
    // The same reply the interface-query table uses for being inside the namespace, so no query
    // here gets the namespace prefix.
    runner->Answer("netns identify", kt::Printed("vqnns\n"));
    runner->Answer("ifconfig", kt::Printed(kIfconfig));

    // The whole record is compared, so a field set where the case expects its default also fails.
    EXPECT_EQ(kt::Dump(GetOsType()), kt::Dump(c.want));
  }
}

// The version file under the root is ignored; only the command line and rc.local are read below
// `root`.
TEST_F(GetOsTypeTest, RootIsPutInFrontOfCmdlineAndRcLocalOnly) {
  // The cmdline under the root decides; "/proc/cmdline" itself is missing.
  root_.Write("/alt/proc/cmdline",
              "platform=corvel boardtype=RP vmtype=vq-vm\n");
  // Both rc.local files exist and differ, so QoretJobID shows which one was read; the expected "5"
  // is the /alt file.
  root_.Write("/alt/etc/rc.d/rc.local", "qoret_jobId=5\n");
  root_.Write("/etc/rc.d/rc.local", "qoret_jobId=6\n");
  // Build information always comes from the real root.
  root_.Write("/alt/etc/show_version.txt", "Workspace: /alt\n");
  // WS "/main" shows that the build facts came from the real root.
  root_.Write("/etc/show_version.txt", "Workspace: /main\n");
  root_.Write("/pkg/bin/hostname", "");
  kt::ScopedRecordingRunner runner;
  runner->Answer("/pkg/bin/hostname", kt::Printed("r1"));
  // Platform "corvel" alone would also match the early return for an unreadable command line;
  // HostType "vq" tells the two apart.
  datastructs::OsTypeInfo os = GetOsType("/alt");
  EXPECT_EQ(os.Platform, "corvel");
  EXPECT_EQ(os.HostType, "vq");
  EXPECT_EQ(os.QoretJobID, "5");
  EXPECT_EQ(os.WS, "/main");
}

// ---------------------------------------------------------------------------
// The host name tool: chosen by presence, started directly, retried bare.

struct HostNameCase {
  const char* name;
  // Each path is written empty under the root before the case runs.
  std::vector<std::string> tools_present;
  std::vector<std::pair<std::string, RunResult>> answers;  // in order
  // The exact lines the recorder should see from the host-name tool, in order.
  std::vector<std::string> want_runs;
  std::string want_hostname;  // as seen in Hostname with BoardType RP, vq
};

// With board RP and vq-vm, Hostname is "RP-vq-" plus the name, which makes the chosen output
// visible; an empty name leaves Hostname empty.
TEST_F(GetOsTypeTest, HostNameTool) {
  // A run that started but exited with status 1.
  const RunResult kFail = kt::Exited(1);
  // In "output_of_failed_run_ignored" the first run prints "junk" but exits 2, so its output is
  // dropped and the bare run's "r6" is used. In "tool_not_started" the search-path uname cannot
  // start at all, and the bare retry fails the same way.
  const HostNameCase cases[] = {
      {"hostname_preferred",
       {"/pkg/bin/hostname", "/pkg/bin/uname"},
       {{"hostname -n", kt::Printed("r1\r\n")}},
       {"/pkg/bin/hostname -n"},
       "RP-vq-r1"},
      {"pkg_uname_next",
       {"/pkg/bin/uname"},
       {{"uname -n", kt::Printed("r2\n")}},
       {"/pkg/bin/uname -n"},
       "RP-vq-r2"},
      {"uname_from_search_path_last",
       {},
       {{"uname -n", kt::Printed("r3\n")}},
       {"uname -n"},
       "RP-vq-r3"},
      {"failed_run_retried_without_arguments",
       {"/pkg/bin/hostname"},
       {{"hostname -n", kFail}, {"hostname", kt::Printed("r4\n")}},
       {"/pkg/bin/hostname -n", "/pkg/bin/hostname"},
       "RP-vq-r4"},
      {"empty_output_retried",
       {"/pkg/bin/hostname"},
       {{"hostname -n", kt::Printed("")}, {"hostname", kt::Printed("r5")}},
       {"/pkg/bin/hostname -n", "/pkg/bin/hostname"},
       "RP-vq-r5"},
      {"output_of_failed_run_ignored",
       {"/pkg/bin/hostname"},
       {{"hostname -n", kt::Exited(2, "junk")},
        {"hostname", kt::Printed("r6")}},
       {"/pkg/bin/hostname -n", "/pkg/bin/hostname"},
       "RP-vq-r6"},
      {"retry_fails_too",
       {"/pkg/bin/hostname"},
       {{"hostname", kFail}},
       {"/pkg/bin/hostname -n", "/pkg/bin/hostname"},
       ""},
      {"tool_not_started",
       {},
       {{"uname", NotStarted("uname")}},
       {"uname -n", "uname"},
       ""},
  };
  // No platform key and no thin marker, so no namespace test runs, and the only other child is the
  // interface query.
  root_.Write("/proc/cmdline", "boardtype=RP vmtype=vq-vm\n");
  for (const HostNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the tools from the previous case, so tools_present alone decides which tool is
    // chosen.
    root_.Remove("/pkg");
    for (const std::string& tool : c.tools_present) root_.Write(tool, "");
    kt::ScopedRecordingRunner runner;
    for (const auto& [key, result] : c.answers) runner->Answer(key, result);

    datastructs::OsTypeInfo os = GetOsType();
    EXPECT_EQ(os.Hostname, c.want_hostname);

    // The host name runs come first, each started directly; then only the
    // interface query.
    std::vector<std::string> want = c.want_runs;
    // Platform "unknown" is not listed and no admin driver exists, so the line has the leading
    // blank of an empty prefix and the spaced filter.
    want.push_back(" /sbin/ifconfig eth-vf1.3073| grep \"inet addr\"");
    EXPECT_EQ(runner->Lines(), want);
    std::vector<RunRequest> requests = runner->Requests();
    // Bounded by both sizes so a missing run cannot index past the requests; a bash argv[0] would
    // mean the tool went through the shell.
    for (size_t i = 0; i < c.want_runs.size() && i < requests.size(); ++i) {
      EXPECT_NE(requests[i].argv[0], "bash");
    }
  }
}

// Each gathering starts the host name tool (twice when the first run gives
// nothing), the namespace test where the interface query needs a prefix,
// and the interface query; nothing else.
TEST_F(GetOsTypeTest, StartsOnlyTheChildrenItNeeds) {
  struct Case {
    const char* name;
    const char* cmdline;
    bool thin;
    bool hostname_fails;
    std::vector<std::string> want;
  };
  // The exact line of the namespace test, as the recorder sees it.
  const std::string ns = kt::IdentifyLine();
  // In vq_gorvit, gorvit is listed, which gives eth-vf1 with the close filter and, since gorvit is
  // not a corvel-type platform, no namespace test. admin_plane has no vq-vm, so there is no test
  // either. cmdline_unreadable returns before any query and starts only the host-name tool.
  const Case cases[] = {
      {"vq_gorvit",
       "BOOT_IMAGE=/x platform=gorvit boardtype=RP vmtype=vq-vm",
       false,
       false,
       {"/pkg/bin/hostname -n", " /sbin/ifconfig eth-vf1|grep \"inet addr\""}},
      {"vq_corvel_tests_namespace",
       "BOOT_IMAGE=/x platform=corvel boardtype=RP vmtype=vq-vm",
       false,
       false,
       {"/pkg/bin/hostname -n", ns,
        "/sbin/ip netns exec vqnns  /sbin/ifconfig eth-vf1.3073| grep \"inet "
        "addr\""}},
      {"admin_plane",
       "BOOT_IMAGE=/x platform=corvel vmtype=sysadmin-vm",
       false,
       false,
       {"/pkg/bin/hostname -n",
        " /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
      {"thin_variant",
       "BOOT_IMAGE=/x boardtype=RP",
       true,
       false,
       {"/pkg/bin/hostname -n", ns,
        "/sbin/ip netns exec vqnns  /sbin/ifconfig eth-vf1.3074|grep \"inet "
        "addr\""}},
      {"host_name_retry",
       "BOOT_IMAGE=/x vmtype=host",
       false,
       true,
       {"/pkg/bin/hostname -n", "/pkg/bin/hostname",
        " /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
      {"cmdline_unreadable", nullptr, false, false, {"/pkg/bin/hostname -n"}},
  };
  // Present in every case, so each gathering starts "/pkg/bin/hostname -n" first.
  root_.Write("/pkg/bin/hostname", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the command line and the thin marker change between cases.
    root_.Remove("/proc/cmdline");
    root_.Remove("/opt");
    if (c.cmdline != nullptr) root_.Write("/proc/cmdline", c.cmdline);
    if (c.thin) root_.Mkdir("/opt/norla/thinvq");
    kt::ScopedRecordingRunner runner;
    // A reply other than the namespace name means outside it, so every query that runs the
    // namespace test here also gets the prefix.
    runner->Answer("netns identify", kt::Printed("default\n"));
    // Without this answer the plain "hostname" answer also serves the "-n" run, which then
    // succeeds, and no retry follows.
    if (c.hostname_fails) {
      runner->Answer("hostname -n", kt::Exited(1));
    }
    runner->Answer("hostname", kt::Printed("router1\n"));

    // The record is not checked here; only the children it started are.
    GetOsType();
    EXPECT_EQ(runner->Lines(), c.want);
  }
}

// ---------------------------------------------------------------------------
// The interface query.

struct VrfCase {
  const char* name;
  const char* cmdline;  // nullptr: unreadable
  bool thin;
  // Writes the admin driver file, which enables the VRF wrapper lines.
  bool admin_driver;
  // Chooses whether the namespace test prints the namespace name or nothing.
  bool inside_namespace;
  const char* intf;
  std::vector<std::string> want_lines;  // "NS" stands for the namespace test
};

class GetOsVrfIPTest : public NodeTest {};

TEST_F(GetOsVrfIPTest, CommandLines) {
  // In vrf2_interface_has_no_prefix, drimo with vq-vm runs the namespace test from outside, yet
  // the VRF 2 line has no prefix. In listed_platform_any_case, "PLATFORM=Tav7K" still matches and
  // its close filter wins over the admin driver. In platform_as_first_word_is_not_seen, without a
  // blank before "platform=" gorvit is missed and the spaced filter is used.
  const VrfCase cases[] = {
      {"admin_plane_corvel_without_vq_vm",
       "x platform=corvel vmtype=sysadmin\n",
       false,
       true,
       false,
       "eth-vf1.3073",
       {" /sbin/invrf 0 /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
      {"driver_absent",
       "x platform=corvel vmtype=sysadmin\n",
       false,
       false,
       false,
       "eth-vf1.3073",
       {" /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
      {"thin_outside_namespace",
       "BOOT_IMAGE=/x\n",
       true,
       false,
       false,
       "eth-vf1.3074",
       {"NS",
        "/sbin/ip netns exec vqnns  /sbin/ifconfig eth-vf1.3074|grep \"inet "
        "addr\""}},
      {"thin_inside_namespace",
       "BOOT_IMAGE=/x\n",
       true,
       true,
       true,
       "eth-vf1.3074",
       {"NS", " /sbin/ifconfig eth-vf1.3074|grep \"inet addr\""}},
      {"listed_platform_close_filter",
       "a platform=gorvit b\n",
       false,
       false,
       false,
       "eth-vf1",
       {" /sbin/ifconfig eth-vf1|grep \"inet addr\""}},
      {"listed_platform_any_case",
       "a PLATFORM=Tav7K\n",
       false,
       true,
       false,
       "eth-vf1.3073",
       {" /sbin/ifconfig eth-vf1.3073|grep \"inet addr\""}},
      {"tevoxwb_alone_is_not_listed",
       "a platform=tevoxwb\n",
       false,
       false,
       false,
       "eth-vf1.3073",
       {" /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
      {"platform_as_first_word_is_not_seen",
       "platform=gorvit b\n",
       false,
       false,
       false,
       "eth-vf1",
       {" /sbin/ifconfig eth-vf1| grep \"inet addr\""}},
      {"vq_vm_corvel_outside_namespace",
       "a platform=corvel vmtype=vq-vm\n",
       false,
       false,
       false,
       "eth-vf1.3073",
       {"NS",
        "/sbin/ip netns exec vqnns  /sbin/ifconfig eth-vf1.3073| grep \"inet "
        "addr\""}},
      {"vq_vm_tav2k_with_driver",
       "a platform=tav2k vmtype=VQ-VM\n",
       false,
       true,
       false,
       "eth-vf1.3074",
       {"NS",
        "/sbin/ip netns exec vqnns  /sbin/invrf 0 /sbin/ifconfig "
        "eth-vf1.3074| grep \"inet addr\""}},
      {"vrf2_interface_has_no_prefix",
       "a platform=drimo vmtype=vq-vm\n",
       false,
       true,
       false,
       "eth-vf1.513",
       {"NS", "/sbin/invrf 2 /sbin/ifconfig eth-vf1.513| grep \"inet addr\""}},
      {"vq_vm_on_other_platform_no_test",
       "a platform=lum2k vmtype=vq-vm\n",
       false,
       false,
       false,
       "eth-vf1.3073",
       {" /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
      {"cmdline_unreadable",
       nullptr,
       false,
       false,
       false,
       "eth-vf1.3073",
       {" /sbin/ifconfig eth-vf1.3073| grep \"inet addr\""}},
  };
  for (const VrfCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the command line, the thin marker and the driver between cases; cpuinfo stays.
    root_.Remove("/proc/cmdline");
    root_.Remove("/opt");
    if (c.cmdline != nullptr) root_.Write("/proc/cmdline", c.cmdline);
    if (c.thin) root_.Mkdir("/opt/norla/thinvq");
    if (c.admin_driver) root_.Write("/opt/norla/dorimane/sbin/hwctl_drv", "");
    kt::ScopedRecordingRunner runner;
    runner->Answer("netns identify",
                   kt::Printed(c.inside_namespace ? "vqnns\n" : ""));
    runner->Answer("ifconfig", kt::Printed(kShownLine));

    // Every case expects the same address, so the cases differ only in the lines recorded.
    EXPECT_EQ(GetOsVrfIP(c.intf), "192.0.2.1");
    std::vector<std::string> want = c.want_lines;
    // Replaces the "NS" placeholder with the real namespace test line.
    for (std::string& line : want) {
      if (line == "NS") line = kt::IdentifyLine();
    }
    EXPECT_EQ(runner->Lines(), want);
  }
}

TEST_F(GetOsVrfIPTest, ThinVariantPrependsLibraryPathOncePerCall) {
  root_.Write("/proc/cmdline", "BOOT_IMAGE=/x\n");
  // The path the thin variant puts in front of LD_LIBRARY_PATH.
  const std::string fixed = kFixedLibraryPath;
  struct Case {
    const char* name;
    bool thin;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // An empty value gives the fixed path alone with no trailing colon, and "/x" gives fixed +
  // ":/x". Without the thin marker the value stays as set.
  const Case cases[] = {
      {"unset", true, {}, fixed},
      {"empty", true, {{"LD_LIBRARY_PATH", ""}}, fixed},
      {"other_value", true, {{"LD_LIBRARY_PATH", "/x"}}, fixed + ":/x"},
      {"not_thin_unchanged", false, {{"LD_LIBRARY_PATH", "/x"}}, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.Remove("/opt");
    if (c.thin) root_.Mkdir("/opt/norla/thinvq");
    // Resets the environment for each case; otherwise each prepend would stack on the previous
    // case's value.
    ResetAgentEnvForTest(c.env);
    kt::ScopedRecordingRunner runner;
    GetOsVrfIP("eth-vf1.3074");
    EXPECT_EQ(GetAgentEnv("LD_LIBRARY_PATH"), c.want);
    // The query itself already sees the new value.
    std::vector<std::string> seen = runner->EnvValues("LD_LIBRARY_PATH");
    // ASSERT, so seen.back() below is never taken on an empty list.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.want);
  }
}

TEST(ExtractInetAddrTest, Table) {
  struct Case {
    const char* name;
    std::string out;
    std::string want;
  };
  // In five_parts the trailing group refuses a dot after the fourth octet. In octet_too_large, 256
  // fails the range check. In garbage_then_address, the label without a dotted quad does not match
  // and the next line does. In no_label, an address that does not follow "inet addr:" is never
  // taken.
  const Case cases[] = {
      {"shown_form", kShownLine, "192.0.2.1"},
      {"without_bcast", "          inet addr:10.1.2.3  Mask:255.0.0.0\n",
       "10.1.2.3"},
      {"point_to_point",
       "inet addr:10.0.0.5  P-t-P:10.0.0.6  Mask:255.255.255.255", "10.0.0.5"},
      {"two_matching_lines",
       "inet addr:192.0.2.1  Bcast:192.0.2.255  Mask:255.255.255.0\n"
       "inet addr:198.51.100.7  Bcast:198.51.100.255  Mask:255.255.255.0\n",
       "192.0.2.1"},
      {"crlf_line_ends", "inet addr:192.0.2.9  Bcast:192.0.2.255\r\n",
       "192.0.2.9"},
      {"garbage", "inet addr:not-an-address\n", ""},
      {"garbage_then_address", "inet addr:x\ninet addr:10.9.8.7 Bcast:y\n",
       "10.9.8.7"},
      {"five_parts", "inet addr:1.2.3.4.5  Bcast:1.2.3.255\n", ""},
      {"octet_too_large", "inet addr:256.1.1.1  Bcast:1.2.3.255\n", ""},
      {"no_label", "eth-vf1 Link encap:Ethernet  192.0.2.1\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::ExtractInetAddr(c.out), c.want);
  }
}

// The replacement must agree with the original clean-up wherever the
// original worked: one net-tools line, with or without line ends.
TEST(ExtractInetAddrTest, SameAsLineCleanUpForTheUsualForm) {
  // Only forms the old line clean-up handled: a single matching line that has "Bcast".
  const std::string outputs[] = {
      kShownLine,
      "inet addr:10.0.0.1  Bcast:10.0.0.255  Mask:255.255.255.0",
      "\t  inet addr:172.16.254.3 Bcast:172.16.254.255 Mask:255.255.255.0\r\n",
  };
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    // The old clean-up drops everything through "inet addr:", cuts at the blank before "Bcast",
    // then removes any CR and LF left.
    std::string old = ReplaceAllString(".*inet addr:", out, "");
    old = ReplaceAllString("\\s+Bcast.*", old, "");
    old = ReplaceAllString("[\\r\\n]", old, "");
    EXPECT_EQ(internal::ExtractInetAddr(out), old);
  }
}

// ---------------------------------------------------------------------------
// The thin and virtual-router tests, and their process exits.

class MarkerTest : public NodeTest {};

TEST_F(MarkerTest, IsThinVq) {
  // A fresh root has no /opt, so the marker is missing.
  EXPECT_FALSE(IsThinVq());
  root_.Mkdir("/opt/norla/thinvq");
  EXPECT_TRUE(IsThinVq());
  root_.Remove("/opt");
  // A status query that fails for another reason than absence (here a
  // symbolic link loop) counts as the thin variant.
  root_.Mkdir("/opt");
  std::error_code ec;
  // The relative link /opt/norla points at itself, so a status query of the marker fails with a
  // loop rather than absence.
  std::filesystem::create_symlink("norla", root_.Path("/opt/norla"), ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(IsThinVq());
}

TEST_F(MarkerTest, IsVVQ) {
  struct Case {
    const char* cpuinfo;
    const char* want;
  };
  // "VVQ-2" qualifies because nothing after "VVQ" is checked. Lower case, capitalised labels and a
  // missing blank before the colon all give "no", and an empty file is readable and gives "no".
  const Case cases[] = {
      {"model name\t: VVQ\n", "yes"},
      {"processor : 0\nmodel   name  :  VVQ-2 virtual\nflags : x\n", "yes"},
      {"model name\t: vvq\n", "no"},
      {"Model Name : VVQ\n", "no"},
      {"model name: VVQ\n", "no"},
      {"model name\t: Intel(R) Xeon VVQ\n", "no"},
      {"", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpuinfo);
    root_.Write("/proc/cpuinfo", c.cpuinfo);
    EXPECT_EQ(IsVVQ(), c.want);
  }
}

using SysFactsDeathTest = NodeTest;

// cpuinfo becomes a directory, so the read fails; the process exits with code 1 and a message that
// starts with a date and time stamp.
TEST_F(SysFactsDeathTest, UnreadableCpuInfoEndsTheProcess) {
  // The host-name run that GetOsType starts before reading cpuinfo is answered by the recorder.
  kt::ScopedRecordingRunner runner;
  root_.Write("/proc/cmdline", "vmtype=vq-vm\n");
  root_.Remove("/proc/cpuinfo");
  root_.Mkdir("/proc/cpuinfo");
  EXPECT_EXIT(GetOsType(), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} read /proc/cpuinfo: is a "
              "directory");
  // With the path gone the open fails instead, this time through IsVVQ alone.
  root_.Remove("/proc/cpuinfo");
  EXPECT_EXIT(IsVVQ(), ::testing::ExitedWithCode(1),
              "open /proc/cpuinfo: no such file or directory");
}

TEST_F(SysFactsDeathTest, UnreadableVersionFileEndsTheProcess) {
  kt::ScopedRecordingRunner runner;
  root_.Write("/proc/cmdline", "vmtype=vq-vm\n");
  // A directory at the version file's path is enough for GetOsType to exit; the message names it
  // as "//etc/show_version.txt".
  root_.Mkdir("/etc/show_version.txt");
  EXPECT_EXIT(GetOsType(), ::testing::ExitedWithCode(1),
              "read //etc/show_version.txt: is a directory");
}

// ---------------------------------------------------------------------------

TEST(GetPlatformTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // "a/OPH/b" matches only the last row. Plain "tevoxwb" has no row, since the row needs "-xgs".
  // Unmapped input, "" included, comes back with CR and LF removed.
  const Case cases[] = {
      {"corvel\n", "tav3k"},
      {"VEBRIK", "tav3k"},
      {"drimo", "tav2k"},
      {"xTarvelinx", "vqv1k"},
      {"gorvit", "tav7700"},
      {"TAV730x", "tav730"},
      {"tav720", "tav720"},
      {"hollent", "tav7k"},
      {"TevoxWB-XGS", "tevoxwb-xgs"},
      {"lubro", "tav8k"},
      {"jastrine", "tav8k"},
      {"tav8k", "tav8k"},
      {"a/OPH/b", "tav730"},
      // Earlier rows win: "corvel" before "drimo".
      {"drimo-corvel", "tav3k"},
      {"XGS-board", "XGS-board"},
      {"tevoxwb", "tevoxwb"},
      {"abc\r", "abc"},
      {"a\r\nb", "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(getPlatform(c.in), c.want);
  }
}

}  // namespace
}  // namespace kellibrary
