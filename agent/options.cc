/*
 * Reads the arguments after argument 0 for as long as they look like options: "debug" takes an
 * optional =value, and any other name, a help request, bad syntax or a bad value gives an Options
 * with ok false and the usage text.
 */
#include "agent/options.h"

#include <string>
#include <vector>

#include "kellibrary/facts/text.h"

namespace agent {
namespace {

// The truth values the option takes after "=".
bool ParseBool(const std::string& text, bool* value) {
  // Only these exact spellings count; "yes" or an empty text returns false and leaves *value as it
  // was.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) {
      *value = true;
      return true;
    }
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) {
      *value = false;
      return true;
    }
  }
  return false;
}

Options Fail(const std::string& program, const std::string& problem) {
  Options o;
  o.ok = false;
  // A help request passes an empty problem, so only the usage text is returned.
  o.error_text = (problem.empty() ? "" : problem + "\n") + UsageText(program);
  return o;
}

}  // namespace

std::string UsageText(const std::string& program) {
  return "Usage of " + program + ":\n  -debug\n    \tEnables debugging\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  const std::string program = args.empty() ? "" : args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first argument that is not an option stops parsing and the rest is ignored, even "-x";
    // so "-debug false" leaves debug on.
    if (arg.size() < 2 || arg[0] != '-') break;  // also a lone "-"
    size_t minuses = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      minuses = 2;
    }
    std::string name = arg.substr(minuses);
    // Three minuses or a name starting with "=" is bad syntax: "---debug" leaves "-debug" here
    // after two minuses are dropped.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(program, "bad flag syntax: " + arg);
    }
    bool has_value = false;
    std::string value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "debug") {
      if (name == "help" || name == "h") return Fail(program, "");
      return Fail(program, "flag provided but not defined: -" + name);
    }
    bool on = true;
    if (has_value && !ParseBool(value, &on)) {
      return Fail(program, "invalid boolean value " +
                               kellibrary::GoQuoted(value) +
                               " for -debug: parse error");
    }
    o.debug = on;
  }
  return o;
}

}  // namespace agent
