#include "kellibrary/exec/output_name.h"

#include "kellibrary/facts/patterns.h"

namespace kellibrary {
namespace {

constexpr std::string_view kLogDir = "/misc/disk1/norla_support/";

// The longest file name the file systems under the log folder accept.
constexpr size_t kMaxFileName = 255;

struct Rule {
  const char* pattern;
  const char* replacement;
};

// Applied in order to the command to make the body.
constexpr Rule kBodyRules[] = {
    // A NUL would end the path early at the system call.
    {R"(\x00)", "_"},
    {R"(^\s*\/(usr|pkg)\/[s]?bin\/)", ""},
    {R"(\-o\s+UserKnownHostsFile=\/dev\/null)", ""},
    {R"(\-o\s+StrictHostKeyChecking=no)", ""},
    {R"(\s+[\-]?)", "_"},
    {":", ""},
    {R"(\/+)", "_"},
    {R"(\|)", "_"},
    {R"re([\$\@\!\~\'\"\*%\?\(\){}\+\[\]])re", ""},
    {"_+", "_"},
    {"_+$", ""},
};

// An ssh-wrapped command is named like the same command run locally.
constexpr Rule kSshRules[] = {
    {R"(ssh[_]+\d+\.\d+\.\d+\.\d+)", ""},
    {"^_+", ""},
    {"_+$", ""},
};

// Applied in order to the whole path.
constexpr Rule kPathRules[] = {
    {"pkgctl_show_inst.*tive", "show_install_active"},
    {"verinfo_dump", "show_version"},
    {"_+", "_"},
    {R"(_\-)", "-"},
    {R"(\-_)", "-"},
};

template <size_t N>
std::string ApplyRules(const Rule (&rules)[N], std::string text) {
  for (const Rule& r : rules) {
    text = ReplaceAllString(r.pattern, text, r.replacement);
  }
  return text;
}

// `name` is the process prefix and the body.
std::string Assemble(std::string_view name, std::string_view timestamp) {
  std::string path(kLogDir);
  path += '/';
  path += name;
  path += '-';
  path += timestamp;
  path += ".txt";
  return ApplyRules(kPathRules, std::move(path));
}

size_t FileNameSize(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path.size() : path.size() - slash - 1;
}

}  // namespace

OutputFileName CommandOutputFileName(std::string_view cmd,
                                     std::string_view process,
                                     std::string_view mode,
                                     std::string_view timestamp) {
  OutputFileName out;
  out.body = ApplyRules(kBodyRules, std::string(cmd));
  if (out.body.find_first_of("<>") != std::string::npos) {
    out.refused = true;
    return out;
  }
  if (out.body.find("ssh") != std::string::npos) {
    out.body = ApplyRules(kSshRules, std::move(out.body));
  }
  std::string name;
  if (!process.empty() && !MatchString("(?i)demand", mode)) {
    name += process;
    name += '-';
  }
  name += out.body;
  out.path = Assemble(name, timestamp);
  // A name the file system refuses would lose the output of a command
  // that has already run. The renames can lengthen a cut name (a broken
  // "pkgctl...tive"), so cut again until it fits.
  while (FileNameSize(out.path) > kMaxFileName && !name.empty()) {
    const size_t excess = FileNameSize(out.path) - kMaxFileName;
    size_t keep = name.size() > excess ? name.size() - excess : 0;
    // Back up to the start of a UTF-8 character.
    while (keep > 0 &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
      --keep;
    }
    name.resize(keep);
    out.path = Assemble(name, timestamp);
  }
  return out;
}

}  // namespace kellibrary
