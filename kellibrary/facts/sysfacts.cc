/*
 * Gathers the node's system facts into one OsTypeInfo record from the kernel command line, marker
 * files under /opt, /proc/cpuinfo, rc.local and the output of child processes. GetOsType drives
 * it: it first starts the host-name tool and checks the thin marker and cpuinfo, then reads the
 * command line under `root` and derives platform, board, host type and, on listed platforms, the
 * master facts. It then builds an ifconfig query line for one interface, runs it through bash and
 * takes the first valid address from the output. Build facts come from GetWS on the real root, and
 * test settings come from rc.local under `root`.
 */
#include "kellibrary/facts/sysfacts.h"

#include <string>
#include <vector>

#include "kellibrary/facts/buildinfo.h"
#include "kellibrary/facts/fatal.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/netns.h"
#include "kellibrary/facts/patterns.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"

namespace kellibrary {
namespace {

// Its presence marks the thin variant, but IsThinVq and InterfaceQueryLine test it by different
// rules: any status but missing, against known to exist.
constexpr char kThinVqDir[] = "/opt/norla/thinvq/";
constexpr char kAdminDriver[] = "/opt/norla/dorimane/sbin/hwctl_drv";
constexpr char kKelMasterFile[] = "/opt/kel/.kel_master";
constexpr char kMasterAddressFile[] = "/opt/kel/master_vq_eth_vf1_ip.txt";

// Deliberately different from the interface-query list below: this one ends
// in "tevoxwb" and names tav720 before tav7700.
constexpr char kKelMasterPlatforms[] =
    "(?i)gorvit|lum1k|hollent|tav7k|tav720|tav7700|lubro|tav8|jastrine|tav730|"
    "tevoxwb";
// A match makes the query use kCloseFilter. Matching is case-insensitive and unanchored, so
// "Tav7K" qualifies, while "tevoxwb" alone fails only because the entry is "tevoxwb-xgs".
constexpr char kCloseFilterPlatforms[] =
    "(?i)gorvit|lum1k|hollent|tav7k|tav7700|tav720|lubro|tav8|jastrine|tav730|"
    "tevoxwb-xgs";

// The two filters differ only in the blank after the pipe; the tests compare whole query lines, so
// the choice of filter shows in every expected line.
constexpr char kCloseFilter[] = "|grep \"inet addr\"";
constexpr char kSpacedFilter[] = "| grep \"inet addr\"";

// A tool that could not be started fails here just like one that exited non-zero, so both lead to
// the retry.
bool Succeeded(const RunResult& r) { return r.started && r.ok(); }

// Started directly, not through bash. A tool that fails or prints nothing
// with "-n" gets one more chance without arguments.
std::string ReadHostName() {
  // Bare "uname" is found through the search path; the /pkg/bin tools are preferred when present,
  // hostname before uname.
  std::string tool = "uname";
  if (PathExists("/pkg/bin/hostname")) {
    tool = "/pkg/bin/hostname";
  } else if (PathExists("/pkg/bin/uname")) {
    tool = "/pkg/bin/uname";
  }
  RunRequest first;
  first.argv = {tool, "-n"};
  RunResult r = RunCommand(first);
  std::string name;
  // Empty output also leads to the retry, so a "-n" run that prints nothing counts as failed.
  if (Succeeded(r) && !r.out.empty()) {
    name = r.out;
  } else {
    RunRequest retry;
    retry.argv = {tool};
    RunResult again = RunCommand(retry);
    // The retry's output is taken even when empty; a failed retry leaves the name empty.
    if (Succeeded(again)) name = again.out;
  }
  // Line ends are stripped, so "r1\r\n" becomes "r1".
  return RemoveCrLf(name);
}

// The value of `key` on the kernel command line: the text after its last
// occurrence up to the first white space. Without the key this yields the
// first word of the line, which callers rely on for "vmtype=".
//   CmdlineKey("BOOT_IMAGE=/x platform=corvel quiet", "platform=") -> "corvel"
std::string CmdlineKey(const std::string& cmdline, const std::string& key) {
  // Greedy ".*" removes everything through the last occurrence of `key`: "platform=a x
  // platform=gorvit vmtype=vq-vm" becomes "gorvit vmtype=vq-vm", and the cut at the first blank
  // gives "gorvit". A blank right after the key, as in "boardtype= vmtype=vq", yields "".
  std::string v = ReplaceAllString(".*" + key, cmdline, "");
  return ReplaceAllString("\\s+.*", v, "");
}

// The interface query of GetOsVrfIP; it may run the namespace test and, on
// the thin variant, prepends the fixed library path.
std::string InterfaceQueryLine(const std::string& cmdline,
                               const std::string& intf) {
  std::string platform;
  // White space is required before "platform=", so a key that is the first word is not seen here,
  // although GetOsType sees it. The cut below also drops the trailing newline of the unstripped
  // line.
  if (MatchString("(?i).*\\s+platform=", cmdline)) {
    platform = ReplaceAllString("(?i).*\\s+platform=", cmdline, "");
    platform = ReplaceAllString("\\s+.*", platform, "");
  } else {
    platform = IsThinVq() ? "wyd" : "unknown";
  }

  // This needs the directory to be known to exist; a status query that fails for another reason
  // counts as not thin here, though IsThinVq calls it thin.
  const bool thin = StatPath(kThinVqDir) == PathState::kExists;
  std::string prefix;
  // The namespace test runs only for a vq-vm line on corvel, drimo, tav2k or tav3k, or on the thin
  // variant. The prefix stays empty when already inside the namespace.
  if ((MatchString("(?i)=vq\\-vm", cmdline) &&
       MatchString("(?i)platform=(corvel|drimo|tav[23]k)", cmdline)) ||
      thin) {
    if (!InsideVqNamespace()) prefix = kNamespacePrefix;
  }
  // The agent environment changes before the query is started, so the child already sees the new
  // library path.
  if (thin) PrependFixedLibraryPath();

  // Thin or listed platforms always get the close filter and never the VRF wrapper, even when the
  // admin driver exists.
  if (MatchString(kCloseFilterPlatforms, platform) || thin) {
    return prefix + " /sbin/ifconfig " + intf + kCloseFilter;
  }
  // With the admin driver, eth-vf1.513 runs in VRF 2 without the namespace prefix, and
  // eth-vf1.3073 or .3074 runs in VRF 0 behind it. Other interfaces fall through.
  if (PathExists(kAdminDriver)) {
    if (MatchString("eth\\-vf1\\.513", intf)) {
      return "/sbin/invrf 2 /sbin/ifconfig " + intf + kSpacedFilter;
    }
    if (MatchString("eth\\-vf1\\.307[34]", intf)) {
      return prefix + " /sbin/invrf 0 /sbin/ifconfig " + intf + kSpacedFilter;
    }
  }
  // With an empty prefix the line starts with a blank, e.g. " /sbin/ifconfig eth-vf1.3073| grep
  // "inet addr"".
  return prefix + " /sbin/ifconfig " + intf + kSpacedFilter;
}

}  // namespace

namespace internal {

// The first dotted quad that directly follows "inet addr:". Cutting the
// line at "Bcast" only works for the usual net-tools line
//   "          inet addr:192.0.2.1  Bcast:192.0.2.255  Mask:255.255.255.0"
// and leaves junk when "Bcast" is missing or two lines match.
std::string ExtractInetAddr(const std::string& out) {
  // The trailing group refuses a fourth octet followed by a digit or dot, so "1.2.3.4.5" does not
  // match. Matches are tried in order until one has all four octets in range.
  for (const std::vector<std::string>& m : FindAllStringSubmatch(
           "inet addr:(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})"
           "(?:[^\\d.]|$)",
           out)) {
    bool valid = true;
    for (size_t i = 1; i <= 4; ++i) {
      int octet = 0;
      // There are at most three digits, so the value stays at or below 999; 256 fails the check.
      for (char c : m[i]) octet = octet * 10 + (c - '0');
      valid = valid && octet <= 255;
    }
    // The octets are returned as written in the output.
    if (valid) return m[1] + "." + m[2] + "." + m[3] + "." + m[4];
  }
  return "";
}

}  // namespace internal

// Any status other than missing counts as thin, including a failed query such as a symbolic link
// loop.
bool IsThinVq() { return StatPath(kThinVqDir) != PathState::kMissing; }

std::string IsVVQ() {
  std::string cpuinfo, err;
  if (!ReadFile("/proc/cpuinfo", &cpuinfo, &err)) FatalExit(err, 1);
  for (const std::string& line : SplitString(cpuinfo, "\n")) {
    // The match is case-sensitive and needs white space on both sides of the colon, with "VVQ"
    // first after it. "model name: VVQ" and "...: Intel(R) Xeon VVQ" both give "no".
    if (MatchString("model\\s+name\\s+:\\s+VVQ", line)) return "yes";
  }
  return "no";
}

std::string GetOsVrfIP(const std::string& intf) {
  std::string cmdline;
  // This is always the real /proc/cmdline, not one under a root. An unreadable file counts as
  // empty, which gives platform "wyd" or "unknown".
  if (!ReadFile("/proc/cmdline", &cmdline)) cmdline.clear();
  // The run's success is not checked; whatever it printed is parsed, and output without an address
  // gives "".
  RunResult r = RunBash(InterfaceQueryLine(cmdline, intf));
  return internal::ExtractInetAddr(r.out);
}

datastructs::OsTypeInfo GetOsType(const std::string& root) {
  datastructs::OsTypeInfo os;
  // These run before the command line is read, so the host-name tool starts, and an unreadable
  // cpuinfo ends the process, even when /proc/cmdline is missing.
  const std::string hostname = ReadHostName();
  const bool thin = IsThinVq();
  const std::string vvq = IsVVQ();

  std::string cmdline;
  // Only the command line and rc.local are read under `root`; every other path is the real one.
  if (!ReadFile(root + "/proc/cmdline", &cmdline)) {
    // An unreadable command line returns these fixed values at once, with no interface query,
    // build facts or rc.local.
    os.HostType = "unknown";
    os.Platform = "corvel";
    os.BoardType = "unknown";
    os.Simulator = "unknown";
    return os;
  }
  cmdline = RemoveCrLf(cmdline);

  // Unlike in the interface query, a "platform=" that is the first word counts here.
  if (MatchString(".*platform=", cmdline)) {
    os.Platform = CmdlineKey(cmdline, "platform=");
  } else {
    os.Platform = thin ? "wyd" : "unknown";
  }

  if (MatchString(".*boardtype=", cmdline)) {
    os.BoardType = CmdlineKey(cmdline, "boardtype=");
  } else {
    // The check is case-sensitive: host name "rp0" leaves "unknown".
    os.BoardType = hostname.find("RP") != std::string::npos ? "RP" : "unknown";
  }

  os.Simulator = vvq == "yes" ? "yes" : "no";
  os.IsVvq = vvq;
  os.IsThinVq = thin;

  if (thin) {
    os.HostType = "vq";
    os.PlatformType = "";
  } else {
    // Without the key, CmdlineKey returns the first word, so PlatformType can be "BOOT_IMAGE=/x".
    // For vmtype, a first word "vq_boot=1" makes the host type "vq".
    os.PlatformType = CmdlineKey(cmdline, "_platformtype=");
    const std::string vmtype = CmdlineKey(cmdline, "vmtype=");
    // The first match in this order wins; no match leaves HostType empty.
    if (MatchString("(?i)vq", vmtype)) {
      os.HostType = "vq";
    } else if (MatchString("(?i)dorimane|sysadmin", vmtype)) {
      os.HostType = "dorimane";
    } else if (MatchString("(?i)host", vmtype)) {
      os.HostType = "host";
    }
    // "ild" anywhere in the host name, in any case, overrides the host type chosen above.
    if (MatchString("(?i)ild", hostname)) os.HostType = "ild";

    if (MatchString(kKelMasterPlatforms, os.Platform)) {
      os.IsKelMaster = PathExists(kKelMasterFile);
      std::string address;
      if (ReadFile(kMasterAddressFile, &address)) {
        os.MasterVqIP = ReplaceAllString("[\\r\\n\\s]", address, "");
      }
    }
  }

  std::string intf = "eth-vf1.3073";
  // The thin check comes first, so a thin node on gorvit still queries eth-vf1.3074.
  if (thin) {
    intf = "eth-vf1.3074";
  } else if (MatchString("(?i)gorvit|pelvant|quesni", os.Platform)) {
    intf = "eth-vf1";
  }
  os.Vf1_3073IP = GetOsVrfIP(intf);

  // The match is unanchored, so any board value containing one of these codes qualifies, while
  // "unknown" does not.
  if (MatchString("(?i)LC|R[S]?P|SC|FC|CC", os.BoardType)) {
    if (MatchString("(?i)(vq|dorimane|sysadmin)\\-vm", hostname)) {
      os.Hostname = hostname;
    } else if (!hostname.empty()) {
      // An empty host type still gives two dashes, e.g. "RP--router1".
      os.Hostname = os.BoardType + "-" + os.HostType + "-" + hostname;
    }
  }

  // Build facts always come from the real root, whatever `root` is.
  const datastructs::WS ws = GetWS(os.HostType, "/");
  os.WS = ws.WS;
  os.QBN = ws.QBN;
  os.BuildHost = ws.BuildHost;
  os.BuildDate = ws.BuildDate;

  std::string rclocal;
  if (ReadFile(root + "/etc/rc.d/rc.local", &rclocal)) {
    // Every line is checked, so the last matching line wins for each key. "\S+" and "\d+" stop
    // early: "  pvu_logdir = /b c" gives "/b", and "qoret_jobId=12x" gives "12".
    for (const std::string& raw : SplitString(rclocal, "\n")) {
      const std::string line = RemoveCrLf(raw);
      std::vector<std::string> m =
          FindStringSubmatch("^\\s*pvu_logdir\\s*=\\s*(\\S+)", line);
      if (m.size() > 1) os.PVULogDir = m[1];
      m = FindStringSubmatch("^\\s*qoret_jobId\\s*=\\s*(\\d+)", line);
      if (m.size() > 1) os.QoretJobID = m[1];
    }
  }
  return os;
}

std::string getPlatform(const std::string& platform) {
  struct Row {
    const char* pattern;
    const char* model;
  };
  // Rows are tried in order and the first match wins; matching is case-insensitive and unanchored,
  // so "xTarvelinx" gives "vqv1k".
  static constexpr Row kRows[] = {
      {"(?i)vebrik|corvel", "tav3k"},
      {"(?i)drimo", "tav2k"},
      {"(?i)tarvelin", "vqv1k"},
      {"(?i)gorvit", "tav7700"},
      {"(?i)tav730", "tav730"},
      {"(?i)tav720", "tav720"},
      {"(?i)hollent", "tav7k"},
      {"(?i)tevoxwb-xgs", "tevoxwb-xgs"},
      {"(?i)jastrine|lubro|tav8k", "tav8k"},
      {"(?i)oph/", "tav730"},
  };
  for (const Row& row : kRows) {
    if (MatchString(row.pattern, platform)) return RemoveCrLf(row.model);
  }
  // Unmapped names come back with CR and LF removed, so "a\r\nb" becomes "ab".
  return RemoveCrLf(platform);
}

}  // namespace kellibrary
