/*
 * Table test of ParseOptions: each case lists the arguments after argument 0 and the expected ok,
 * debug value and problem line; a failure must give that line followed by the usage text for the
 * program path.
 */
#include "agent/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agent {
namespace {

// The usage text for argument 0 as the test passes it, with the full path shown as it is.
const std::string kUsage =
    "Usage of /usr/bin/kel_cli_agent:\n  -debug\n    \tEnables debugging\n";

TEST(OptionsTest, Table) {
  struct Case {
    std::vector<std::string> args;  // after argument 0
    bool ok;
    bool debug;
    std::string problem;  // the line before the usage text
  };
  // The cases show that the last -debug wins, that parsing stops at "run", "-" or "--", and that
  // help, unknown names, bad syntax and bad values fail.
  const Case cases[] = {
      {{}, true, false, ""},
      {{"--debug"}, true, true, ""},
      {{"-debug"}, true, true, ""},
      {{"-debug=true"}, true, true, ""},
      {{"--debug=1"}, true, true, ""},
      {{"-debug=T"}, true, true, ""},
      {{"-debug=false"}, true, false, ""},
      {{"-debug=0"}, true, false, ""},
      {{"-debug=False"}, true, false, ""},
      {{"-debug", "false"}, true, true, ""},  // "false" ends the options
      {{"-debug=false", "-debug"}, true, true, ""},
      {{"-debug", "-debug=F"}, true, false, ""},
      {{"run", "-x"}, true, false, ""},
      {{"-", "-x"}, true, false, ""},
      {{"--", "-x"}, true, false, ""},
      {{"-x"}, false, false, "flag provided but not defined: -x\n"},
      {{"--Debug"}, false, false, "flag provided but not defined: -Debug\n"},
      {{"-debug", "-verbose=1"},
       false,
       false,
       "flag provided but not defined: -verbose\n"},
      {{"-h"}, false, false, ""},
      {{"--help"}, false, false, ""},
      {{"-help=x"}, false, false, ""},
      {{"-debug=yes"},
       false,
       false,
       "invalid boolean value \"yes\" for -debug: parse error\n"},
      {{"-debug="},
       false,
       false,
       "invalid boolean value \"\" for -debug: parse error\n"},
      {{"---debug"}, false, false, "bad flag syntax: ---debug\n"},
      {{"-=x"}, false, false, "bad flag syntax: -=x\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"/usr/bin/kel_cli_agent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Bracketing each argument keeps an empty argument, or one with spaces, visible in the trace.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const Options o = ParseOptions(args);
    EXPECT_EQ(o.ok, c.ok);
    // On success error_text must be empty; on failure the debug value is not checked.
    if (c.ok) {
      EXPECT_EQ(o.debug, c.debug);
      EXPECT_EQ(o.error_text, "");
    } else {
      EXPECT_EQ(o.error_text, c.problem + kUsage);
    }
  }
}

}  // namespace
}  // namespace agent
