/*
 * Tests the request reader through two entry points: GetTqrsOnDemandCommands on a file written at
 * one fixed path, and internal::ParseTqrsRequest on content held in memory. The RequestReaderTest
 * fixture writes the content, reads it back with standard output captured into out_, and compares
 * the result field by field with a record built from Parsed("R") or Fallback(). Table-driven cases
 * cover the key rules, the six truth texts, UTF-8 repair, content that is not JSON, file kinds,
 * the 1 MiB limit, a missing identifier, file identity and debug printing. Further tests cover
 * nesting and size limits, and seeded random documents are checked against their
 * nlohmann::ordered_json re-serialization.
 */
#include "kellibrary/intake/request_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using datastructs::TqrsData;
using ::kellibrary::testing::FakeRoot;

// The doubled slash must reach the printed messages unchanged, because the reader uses the path
// exactly as given.
constexpr char kPath[] = "/misc/disk1/norla_support/tqrs//r.json";

// The record that every refused input must equal: EventType "ondemand", DoTgz true, and every
// other field empty or false.
TqrsData Fallback() {
  TqrsData r;
  r.EventType = "ondemand";
  r.DoTgz = true;
  return r;
}

// The parsed record before any key is applied.
TqrsData Parsed(const std::string& identifier) {
  // DoTgz starts true here as well, so a request without "do_tgz" keeps it true. EventType stays
  // empty, which together with a non-empty Identifier tells an empty request apart from the
  // fallback.
  TqrsData r;
  r.Identifier = identifier;
  r.DoTgz = true;
  return r;
}

// Compares each field with its own expectation so that a failure names the field. SameRecord below
// checks the same fields as one bool, and a field added to TqrsData must be added to both.
void ExpectRecord(const TqrsData& got, const TqrsData& want) {
  EXPECT_EQ(got.Tag, want.Tag);
  EXPECT_EQ(got.Identifier, want.Identifier);
  EXPECT_EQ(got.ShellCommands, want.ShellCommands);
  EXPECT_EQ(got.Commands, want.Commands);
  EXPECT_EQ(got.DoAsync, want.DoAsync);
  EXPECT_EQ(got.LogDir, want.LogDir);
  EXPECT_EQ(got.DoTgz, want.DoTgz);
  EXPECT_EQ(got.ProcName, want.ProcName);
  EXPECT_EQ(got.Node, want.Node);
  EXPECT_EQ(got.EventType, want.EventType);
  EXPECT_EQ(got.RetainLogs, want.RetainLogs);
  EXPECT_EQ(got.NoRetainLogs, want.NoRetainLogs);
  EXPECT_EQ(got.NoTimestamp, want.NoTimestamp);
  EXPECT_EQ(got.SubmitTime, want.SubmitTime);
  EXPECT_EQ(got.AAA_user, want.AAA_user);
}

bool SameRecord(const TqrsData& a, const TqrsData& b) {
  return a.Tag == b.Tag && a.Identifier == b.Identifier &&
         a.ShellCommands == b.ShellCommands && a.Commands == b.Commands &&
         a.DoAsync == b.DoAsync && a.LogDir == b.LogDir && a.DoTgz == b.DoTgz &&
         a.ProcName == b.ProcName && a.Node == b.Node &&
         a.EventType == b.EventType && a.RetainLogs == b.RetainLogs &&
         a.NoRetainLogs == b.NoRetainLogs && a.NoTimestamp == b.NoTimestamp &&
         a.SubmitTime == b.SubmitTime && a.AAA_user == b.AAA_user;
}

// Saves the global Debug flag and restores it on destruction, so that a test turning debug output
// on leaves it as it was for later tests.
class ScopedDebug {
 public:
  explicit ScopedDebug(bool on) : old_(Debug) { Debug = on; }
  ~ScopedDebug() { Debug = old_; }

 private:
  bool old_;
};

// Drops `content` at the fixed request path and reads it back, keeping
// what the reader printed in out_.
class RequestReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so every case in a loop starts from fresh content.
  // MkdirAll is repeated on every call so that a test may call Read first.
  TqrsData Read(const std::string& content) {
    EXPECT_TRUE(MkdirAll("/misc/disk1/norla_support/tqrs", 0755));
    EXPECT_TRUE(WriteFile(kPath, content, 0644));
    return ReadPath(kPath);
  }

  // Capture surrounds only the reader call, so out_ holds exactly what the reader printed for this
  // path and nothing from setup.
  TqrsData ReadPath(const std::string& path) {
    ::testing::internal::CaptureStdout();
    TqrsData r = GetTqrsOnDemandCommands(path);
    out_ = ::testing::internal::GetCapturedStdout();
    return r;
  }

  // Raw system calls such as mkfifo and symlink are given root_.Path(...), while the reader and
  // the library file helpers receive the plain path.
  FakeRoot root_;
  // Debug stays off so that raw byte dumps never mix into out_; only the debug test turns it on.
  ScopedDebug debug_{false};
  std::string out_;
};

// Each case's lambda edits Parsed("R"), so a case lists only the fields that differ from an empty
// request. Every case must also print nothing.
TEST_F(RequestReaderTest, KeyTable) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(TqrsData*)> want;  // changes from Parsed("R")
  } cases[] = {
      {"empty request", R"({"R":{}})", [](TqrsData*) {}},
      {"commands text, final line feed", R"({"R":{"commands":"a\nb\n"}})",
       [](TqrsData* r) {
         // Cutting at each line feed keeps the empty piece after a final line feed: "a\nb\n" gives
         // three items.
         r->Commands = {"a", "b", ""};
       }},
      {"commands empty text", R"({"R":{"commands":""}})",
       [](TqrsData* r) { r->Commands = {""}; }},
      {"commands empty list", R"({"R":{"commands":[]}})", [](TqrsData*) {}},
      {"commands Windows line ends", R"({"R":{"commands":"a\r\nb"}})",
       [](TqrsData* r) {
         // Only the line feed cuts, so the carriage return stays at the end of "a".
         r->Commands = {"a\r", "b"};
       }},
      {"commands not cut at semicolons", R"({"R":{"commands":"a;b"}})",
       [](TqrsData* r) { r->Commands = {"a;b"}; }},
      {"commands list kept as written",
       R"({"R":{"commands":[" show clock ","a\nb",""]}})",
       [](TqrsData* r) {
         // List elements are kept as written: no trimming, and no cutting even when an element
         // holds a line feed.
         r->Commands = {" show clock ", "a\nb", ""};
       }},
      {"list elements that are not text are skipped",
       R"({"R":{"commands":["a",1,null,true,["x"],{"y":"z"},"b"]}})",
       [](TqrsData* r) {
         // Seven elements give two: numbers, null, booleans, nested lists and objects are dropped
         // without refusing the request.
         r->Commands = {"a", "b"};
       }},
      {"shell_commands text", R"({"R":{"shell_commands":"ls\ndf"}})",
       [](TqrsData* r) {
         // shell_commands follows the same cutting rule as commands.
         r->ShellCommands = {"ls", "df"};
       }},
      {"shell_commands list", R"({"R":{"shell_commands":["ls"]}})",
       [](TqrsData* r) { r->ShellCommands = {"ls"}; }},
      {"RetainLogs pieces untrimmed", R"({"R":{"RetainLogs":"a; b;"}})",
       [](TqrsData* r) {
         // "a; b;" cut at each ";" gives "a", " b" with its leading blank, and a final empty
         // piece.
         r->RetainLogs = {"a", " b", ""};
       }},
      {"RetainLogs not cut at line feeds", R"({"R":{"RetainLogs":"a\nb"}})",
       [](TqrsData* r) { r->RetainLogs = {"a\nb"}; }},
      {"both retain names accumulate in file order",
       R"({"R":{"retainLogs":["z"],"RetainLogs":"x;y"}})",
       [](TqrsData* r) {
         // Both spellings append to one list in file order: the list ["z"] comes first, then "x;y"
         // cut into two.
         r->RetainLogs = {"z", "x", "y"};
       }},
      {"NoRetainLogs and noRetainLogs",
       R"({"R":{"NoRetainLogs":";a","noRetainLogs":["b","c"]}})",
       [](TqrsData* r) {
         // ";a" gives an empty piece and "a", and the list under the other spelling then adds "b"
         // and "c", four items in all.
         r->NoRetainLogs = {"", "a", "b", "c"};
       }},
      {"truth keys ignore JSON literals",
       R"({"R":{"do_async":true,"do_tgz":false,"no_timestamp":1}})",
       [](TqrsData*) {}},
      {"truth keys ignore lists", R"({"R":{"do_tgz":["false"]}})",
       [](TqrsData*) {}},
      {"do_tgz null stays true", R"({"R":{"do_tgz":null}})", [](TqrsData*) {}},
      {"names match exactly",
       R"({"R":{"Commands":"x","Tag":"x","LogDir":"x","DO_TGZ":"0","tags":"x"}})",
       [](TqrsData*) {}},
      {"text keys ignore other types",
       R"({"R":{"logdir":["/x"],"tag":5,"node":{"a":"b"},"ProcName":false,"submit_time":null}})",
       [](TqrsData*) {}},
      {"both names of a text key: later wins",
       R"({"R":{"Node":"b","node":"a","procName":"p","ProcName":"q"}})",
       [](TqrsData* r) {
         // For text keys both spellings write one field, so the later key in the file wins: "node"
         // after "Node" gives "a", and "ProcName" after "procName" gives "q".
         r->Node = "a";
         r->ProcName = "q";
       }},
      {"repeated key keeps its last value", R"({"R":{"tag":"a","tag":"b"}})",
       [](TqrsData* r) { r->Tag = "b"; }},
      {"repeated key: a last value of the wrong type wins",
       R"({"R":{"tag":"a","tag":5}})", [](TqrsData*) {}},
      {"repeated list key counts once",
       R"({"R":{"commands":"a","commands":["b","c"]}})",
       [](TqrsData* r) {
         // Only the last value of a repeated key is read, so the text "a" is never appended.
         r->Commands = {"b", "c"};
       }},
      {"repeated key keeps its first position",
       R"({"R":{"RetainLogs":"a","retainLogs":"b","RetainLogs":"c"}})",
       [](TqrsData* r) {
         // The last "RetainLogs" value "c" takes the key's first position, ahead of "retainLogs",
         // which gives c then b.
         r->RetainLogs = {"c", "b"};
       }},
      {"several members share one record, last name is the identifier",
       R"({"A":{"commands":"x","tag":"t1"},"R":{"commands":"y","tag":"t2"}})",
       [](TqrsData* r) {
         // All member objects fold into one record: lists accumulate x then y, text fields keep
         // the last member's value, and the last member's name becomes the Identifier.
         r->Commands = {"x", "y"};
         r->Tag = "t2";
       }},
      {"a last member that is not an object still names the request",
       R"({"A":{"tag":"t"},"R":5})", [](TqrsData* r) { r->Tag = "t"; }},
      {"repeated member keeps first position and last value",
       R"({"A":{"tag":"1"},"R":{},"A":{"tag":"2"}})",
       [](TqrsData* r) { r->Tag = "2"; }},
      {"repeated member whose last value is not an object",
       R"({"R":{"tag":"1"},"R":[{"tag":"2"}]})", [](TqrsData*) {}},
      {"nested objects are not requests",
       R"({"R":{"x":{"tag":"n","commands":"n"},"commands":"c"}})",
       [](TqrsData* r) { r->Commands = {"c"}; }},
      {"escapes decoded", R"({"R":{"tag":"\u00e9\t\"\\/"}})",
       [](TqrsData* r) { r->Tag = "\xC3\xA9\t\"\\/"; }},
      {"byte order mark accepted", "\xEF\xBB\xBF{\"R\":{\"tag\":\"t\"}}",
       [](TqrsData* r) { r->Tag = "t"; }},
      {"white space around the values",
       " \n\t{ \"R\" : { \"tag\" : \"t\" } }\r\n",
       [](TqrsData* r) { r->Tag = "t"; }},
      {"every text key",
       R"({"R":{"EventType":"e","logdir":"/l","node":"n","ProcName":"p",)"
       R"("tag":" t\r\n","submit_time":"s","aaa_user":"u"}})",
       [](TqrsData* r) {
         // Text values are copied byte for byte, including the leading blank and the trailing CR
         // LF of the tag.
         r->EventType = "e";
         r->LogDir = "/l";
         r->Node = "n";
         r->ProcName = "p";
         r->Tag = " t\r\n";
         r->SubmitTime = "s";
         r->AAA_user = "u";
       }},
      {"every other text key name",
       R"({"R":{"eventType":"e","Node":"n","procName":"p","AAA_USER":"u"}})",
       [](TqrsData* r) {
         // The alternative spellings fill the same fields as their counterparts in the case above.
         r->EventType = "e";
         r->Node = "n";
         r->ProcName = "p";
         r->AAA_user = "u";
       }},
  };
  // The captured output must be empty for every case here, since a valid request with an
  // identifier prints nothing while Debug is off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqrsData want = Parsed("R");
    c.want(&want);
    ExpectRecord(Read(c.json), want);
    EXPECT_EQ(out_, "");
  }
}

// 20 texts times 3 keys gives 60 reads. A text value always sets the field, so "yes" turns DoTgz
// from its default true to false, whereas non-text values leave the default in place.
TEST_F(RequestReaderTest, TruthTexts) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"1", true},      {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true},   {"True", true},   {"0", false},     {"f", false},
      {"F", false},     {"FALSE", false}, {"false", false}, {"False", false},
      {"", false},      {"yes", false},   {"on", false},    {" true", false},
      {"true ", false}, {"tRUE", false},  {"2", false},     {"true\n", false},
  };
  struct Key {
    const char* name;
    bool TqrsData::*field;
  } keys[] = {{"do_async", &TqrsData::DoAsync},
              {"do_tgz", &TqrsData::DoTgz},
              {"no_timestamp", &TqrsData::NoTimestamp}};
  for (const Key& k : keys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + "=\"" + c.text + "\"");
      // The document is built by nlohmann::json so that texts such as "true\n" are escaped
      // correctly in the written file.
      nlohmann::json doc = {{"R", {{k.name, c.text}}}};
      TqrsData want = Parsed("R");
      // The member pointer sets only the field under test; the other two keep their Parsed
      // defaults.
      want.*k.field = c.want;
      ExpectRecord(Read(doc.dump()), want);
    }
  }
}

// Each byte that is not part of a valid UTF-8 sequence becomes one U+FFFD, three bytes long, while
// valid sequences pass through unchanged.
TEST_F(RequestReaderTest, InvalidUtf8BytesBecomeReplacementCharacters) {
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string raw;   // inside the tag's quotes
    std::string want;  // the tag
  } cases[] = {
      {"stray byte",
       "a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"valid sequences kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"truncated sequence, one per byte", "\xE2\x82x", kFffd + kFffd + "x"},
      {"lone continuation byte", "\x80", kFffd},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF",
       kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd},
      {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"truncated at the closing quote", "ok\xF0\x9F\x98",
       "ok" + kFffd + kFffd + kFffd},
  };
  // Bytes count one replacement each: the overlong case holds 2+3+4 = 9 bytes and expects nine
  // U+FFFD, and the encoded surrogate holds 3 bytes and expects three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqrsData want = Parsed("R");
    want.Tag = c.want;
    ExpectRecord(Read("{\"R\":{\"tag\":\"" + c.raw + "\"}}"), want);
    EXPECT_EQ(out_, "");
  }
  // In a member name too: the identifier is the repaired text.
  ExpectRecord(Read("{\"R\xFE\":{}}"), Parsed("R" + kFffd));
}

// Every case must give the fallback and one line that starts with "invalid JSON: ", names the
// reason, and ends in its only line feed.
TEST_F(RequestReaderTest, ContentThatIsNotJsonGivesFallbackAndOneLine) {
  struct Case {
    const char* name;
    // The NUL cases use explicit lengths, since a C string would end at the first NUL.
    std::string content;
    const char* reason;  // part of the printed line
  } cases[] = {
      {"empty file", "", "unexpected end of input"},
      {"plain word", "hello", "invalid literal"},
      {"text after the value", R"({"R":{}} x)", "expected end of input"},
      {"second value", R"({"R":{}}{"S":{}})", "expected end of input"},
      {"cut short", R"({"R":{"tag":"x")", "unexpected end of input"},
      {"binary bytes", "\x7F\x01\xFF", "syntax error"},
      {"number out of range, not a JSON number", R"({"R":{"tag":1e999e1}})",
       "syntax error"},
      {"raw line feed in a string", "{\"R\":{\"tag\":\"a\nb\"}}",
       "control character"},
      {"comment", "// c\n{\"R\":{}}", "syntax error"},
      {"single quotes", "{'R':{}}", "syntax error"},
      {"bad escape", R"({"R":{"tag":"\ud80g"}})", "syntax error"},
      {"NUL after the value", std::string("{\"R\":{}}\0x", 10),
       "line 1, column 9: NUL byte"},
      {"NUL in a string", std::string("{\"R\":{\"tag\":\"a\0\"}}", 18),
       "NUL byte"},
      {"NUL on a later line", std::string("{\n\"R\":\0{}}", 10),
       "line 2, column 5: NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRecord(Read(c.content), Fallback());
    EXPECT_EQ(out_.rfind("invalid JSON: ", 0), 0u) << out_;
    EXPECT_NE(out_.find(c.reason), std::string::npos) << out_;
    EXPECT_EQ(out_.find('\n'), out_.size() - 1) << "one line: " << out_;
  }
}

// Valid JSON that the parser alone would refuse: a lone surrogate escape
// reads as U+FFFD, a number beyond a double is ignored like any number.
TEST_F(RequestReaderTest, ValidJsonTheParserRefusesIsStillRead) {
  // The same three-byte replacement character as in the UTF-8 test.
  const std::string kFffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string json;
    std::string tag;
  } cases[] = {
      {"lone high surrogate", R"({"R":{"tag":"a\ud800b"}})", "a" + kFffd + "b"},
      {"lone low surrogate", R"({"R":{"tag":"\uDC00"}})", kFffd},
      {"high then a non-surrogate", R"({"R":{"tag":"\ud800\u0041"}})",
       kFffd + "A"},
      {"two highs", R"({"R":{"tag":"\ud800\ud800"}})", kFffd + kFffd},
      {"a pair is kept", R"({"R":{"tag":"\ud83d\ude00"}})", "\xF0\x9F\x98\x80"},
      {"escaped backslash before u", R"({"R":{"tag":"\\ud800"}})", "\\ud800"},
      {"surrogate in a member name", R"({"R":{"x\udfff":1,"tag":"t"}})", "t"},
      {"number beyond a double", R"({"R":{"tag":"t","x":1e999}})", "t"},
      {"negative and in a list", R"({"R":{"x":[-1E+400,2],"tag":"t"}})", "t"},
      {"integer of 400 digits",
       R"({"R":{"x":)" + std::string(400, '9') + R"(,"tag":"t"}})", "t"},
      {"in place of a text value", R"({"R":{"tag":1e999}})", ""},
      {"number-like text untouched", R"({"R":{"tag":"1e999"}})", "1e999"},
  };
  // Each case still gives the request with no output. A number too large for a double, placed
  // where the tag text should be, leaves Tag empty, because tag takes only text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqrsData want = Parsed("R");
    want.Tag = c.tag;
    ExpectRecord(Read(c.json), want);
    EXPECT_EQ(out_, "");
  }
  // Positions in a later error stay those of the file: the same line as
  // for text of the same length that needs no mending.
  Read(R"({"R":{"x":10000,"tag":"\u0041"}} x)");
  const std::string plain = out_;
  Read(R"({"R":{"x":1e999,"tag":"\ud800"}} x)");
  // Only the part before "last read" is compared, since the quoted text that follows may differ
  // between the two inputs.
  const size_t quote = plain.find("last read");
  EXPECT_EQ(out_.substr(0, quote), plain.substr(0, quote));
  // Counting the 32 bytes of the document, a blank, then the x, puts the error at column 34.
  EXPECT_NE(plain.find("column 34"), std::string::npos) << plain;
}

// A request file that is not a plain file must neither block the reader
// (a FIFO) nor feed it without end (/dev/zero); a big one is refused.
TEST_F(RequestReaderTest, OnlyPlainFilesUpToOneMebibyteAreRead) {
  ASSERT_TRUE(MkdirAll("/misc/disk1/norla_support/tqrs", 0755));
  // Opening a FIFO for reading could wait for a writer, so the reader must refuse it without
  // blocking and without printing.
  const std::string fifo = root_.Path("/misc/disk1/norla_support/tqrs/x.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ExpectRecord(ReadPath("/misc/disk1/norla_support/tqrs/x.json"), Fallback());
  EXPECT_EQ(out_, "");

  const std::string zero = root_.Path("/misc/disk1/norla_support/tqrs/z.json");
  // A symlink to /dev/zero names a device that never ends; it also gives the fallback silently,
  // unlike an oversized plain file.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ExpectRecord(ReadPath("/misc/disk1/norla_support/tqrs/z.json"), Fallback());
  EXPECT_EQ(out_, "");

  const std::string head = R"({"R":{"tag":")";
  const std::string tail = R"("}})";
  const size_t kMiB = 1024 * 1024;
  TqrsData want = Parsed("R");
  // The head is 13 bytes and the tail 3, so a tag of 1048560 bytes makes the file exactly 1 MiB,
  // which is still read.
  want.Tag = std::string(kMiB - head.size() - tail.size(), 'a');
  ExpectRecord(Read(head + want.Tag + tail), want);
  EXPECT_EQ(out_, "");

  // One more byte crosses the limit and gives the size message quoting the path as given.
  ExpectRecord(Read(head + want.Tag + "a" + tail), Fallback());
  EXPECT_EQ(out_, std::string("request file too large: ") + kPath + "\n");
}

TEST_F(RequestReaderTest, RequestWithoutIdentifierGivesFallbackAndNamesFile) {
  // None of these name a usable member: the top level is not an object, the object is empty, or
  // the member name is empty.
  const char* cases[] = {
      "{}",
      "[]",
      "\"R\"",
      "null",
      "5",
      R"([{"R":{}}])",
      R"({"":{"tag":"x"}})",
      R"({"R":{"tag":"x"},"":{}})",  // the member taken last decides
  };
  for (const char* json : cases) {
    SCOPED_TRACE(json);
    ExpectRecord(Read(json), Fallback());
    // The line is compared exactly, with the path quoted as given, double slash included.
    EXPECT_EQ(out_, std::string("Unable to determie find identifier: ") +
                        kPath + "\n");
  }
}

TEST_F(RequestReaderTest, UnreadableFileGivesFallbackSilently) {
  // A directory named like a request file counts as unreadable.
  ASSERT_TRUE(MkdirAll("/misc/disk1/norla_support/tqrs/d.json", 0755));
  const char* paths[] = {"/misc/disk1/norla_support/tqrs//missing.json",
                         "/misc/disk1/norla_support/tqrs//d.json"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // Both the missing file and the directory give the fallback without printing anything, unlike
    // content that is not JSON.
    ExpectRecord(ReadPath(path), Fallback());
    EXPECT_EQ(out_, "");
  }
}

// The identity handed back is the file that was read, so the caller can
// tell it from a file dropped later under the same name.
TEST_F(RequestReaderTest, GivesTheIdentityOfWhatItRead) {
  ASSERT_TRUE(MkdirAll("/misc/disk1/norla_support/tqrs/d.json", 0755));
  ASSERT_TRUE(WriteFile(kPath, R"({"R":{}})", 0644));
  const std::string fifo = "/misc/disk1/norla_support/tqrs/f.json";
  ASSERT_EQ(mkfifo(root_.Path(fifo).c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool known;
  };
  const Case cases[] = {
      {kPath, true},
      {fifo, true},
      {"/misc/disk1/norla_support/tqrs/d.json", true},
      {"/misc/disk1/norla_support/tqrs//missing.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Preset to non-default values so the test can see that the reader overwrites every field,
    // including with the default for the missing path.
    FileIdentity read{1, 1, 1, 1, 1};
    GetTqrsOnDemandCommands(c.path, &read);
    FileIdentity want;
    if (c.known) {
      // The expected identity is what the path names now, which also covers the FIFO and the
      // directory that could not be read as requests.
      ASSERT_TRUE(StatIdentity(c.path, &want));
    }
    EXPECT_EQ(read, want);
  }

  // Written again in place after the read: same inode, another file.
  FileIdentity first, now;
  GetTqrsOnDemandCommands(kPath, &first);
  ASSERT_TRUE(WriteFile(kPath, R"({"R2":{}})", 0644));
  ASSERT_TRUE(StatIdentity(kPath, &now));
  EXPECT_EQ(now.ino, first.ino);
  // The inode number is unchanged after the rewrite, yet the identities differ, so the identity
  // compares more than the inode.
  EXPECT_NE(now, first);
}

TEST_F(RequestReaderTest, DebugPrintsRawBytesTwiceForValidFilesOnly) {
  ScopedDebug on(true);
  // A stray byte is printed as it is in the file, not as repaired.
  TqrsData want = Parsed("R");
  want.Tag = "\xEF\xBF\xBD";
  // The tag holds U+FFFD, but the dump below shows the file's own bytes.
  ExpectRecord(Read("{\"R\":{\"tag\":\"\xFF\"}}"), want);
  // One number per file byte, 17 in all, with the stray byte shown unrepaired; the same line is
  // printed twice.
  const std::string line =
      "[123 34 82 34 58 123 34 116 97 103 34 58 34 255 34 125 125]\n";
  EXPECT_EQ(out_, line + line);

  // Content that is not JSON prints only the invalid JSON line, with no byte dump.
  ExpectRecord(Read("nope"), Fallback());
  EXPECT_EQ(out_.rfind("invalid JSON: ", 0), 0u) << out_;
  EXPECT_EQ(out_.find('['), std::string::npos) << out_;
}

TEST(RequestReaderLimitsTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Ten times the 10000-level limit; all four shapes, including unclosed and object nesting, must
  // be refused with the exact message, which does not name the file.
  const int kDeep = 100000;
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"top level", std::string(kDeep, '[') + std::string(kDeep, ']')},
      {"inside a request value", R"({"R":{"tag":)" + std::string(kDeep, '[') +
                                     std::string(kDeep, ']') + "}}"},
      {"unclosed", std::string(kDeep, '[')},
      {"objects",
       [] {
         std::string s;
         for (int i = 0; i < kDeep; ++i) s += "{\"a\":";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    TqrsData r = internal::ParseTqrsRequest(c.content, kPath);
    std::string out = ::testing::internal::GetCapturedStdout();
    ExpectRecord(r, Fallback());
    EXPECT_EQ(out, "invalid JSON: nesting deeper than 10000 levels\n");
  }
}

TEST(RequestReaderLimitsTest, NestingUpToTheLimitIsRead) {
  // The top-level object and the request object are two of the levels.
  const int kInner = 10000 - 2;
  std::string json = R"({"R":{"tag":"t","x":)" + std::string(kInner, '[') +
                     std::string(kInner, ']') + "}}";
  TqrsData want = Parsed("R");
  want.Tag = "t";
  ExpectRecord(internal::ParseTqrsRequest(json, kPath), want);
}

TEST(RequestReaderLimitsTest, HugeContentIsReadOrRefusedWithoutCrash) {
  // Sizes far beyond any request; the parser walks every byte, which takes
  // seconds in the sanitizer build, so only the cheap case gets 64 MiB.
  const size_t kHuge = size_t{64} << 20;
  const size_t kLarge = size_t{16} << 20;
  {
    SCOPED_TRACE("one huge command");
    std::string big(kLarge, 'x');
    std::string json = R"({"R":{"commands":")" + big + R"("}})";
    TqrsData r = internal::ParseTqrsRequest(json, kPath);
    ASSERT_EQ(r.Commands.size(), 1u);
    // A 16 MiB text without line feeds stays one command of the same size.
    EXPECT_EQ(r.Commands[0].size(), kLarge);
  }
  {
    SCOPED_TRACE("a huge array in an ignored key");
    std::string json = R"({"R":{"x":[)";
    json.reserve(kLarge + 64);
    while (json.size() < kLarge) json += "0,";
    json += R"(0],"tag":"t"}})";
    TqrsData want = Parsed("R");
    want.Tag = "t";
    ExpectRecord(internal::ParseTqrsRequest(json, kPath), want);
  }
  struct Case {
    const char* name;
    std::string content;
  } refused[] = {
      {"unterminated string", "{\"R\":{\"tag\":\"" + std::string(kLarge, 'a')},
      {"binary bytes", std::string(kHuge, '\xFF')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    TqrsData r = internal::ParseTqrsRequest(c.content, kPath);
    std::string out = ::testing::internal::GetCapturedStdout();
    ExpectRecord(r, Fallback());
    EXPECT_EQ(out.rfind("invalid JSON: ", 0), 0u);
    // The line quotes the input, but only a bounded part of it.
    EXPECT_LT(out.size(), 1024u);
    EXPECT_EQ(out.find('\n'), out.size() - 1);
  }
}

// Random documents built from the request keys, and random byte edits of
// them. Properties: the reader never crashes, returns either a parsed
// record with an identifier or exactly the fallback record, and reads the
// same record from the document re-serialized by nlohmann::ordered_json
// (other white space and escapes, repeated keys folded as ordered_json
// folds them).
class RandomRequests {
 public:
  // Seeded mt19937, so each seed gives the same documents and edits, and a failure can be
  // reproduced from its seed.
  explicit RandomRequests(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string s = "{";
    // Up to three members, whose names may repeat or be empty; one value in five is a scalar
    // rather than a request object.
    const int members = Below(4);
    for (int i = 0; i < members; ++i) {
      if (i > 0) s += ",";
      s += Ws() + Quoted(Pick({"R", "A", "", "R1", "x y"})) + Ws() + ":" + Ws();
      s += Below(5) == 0 ? Scalar() : Request();
    }
    return s + Ws() + "}";
  }

  std::string Mutate(std::string s) {
    // One to four edits, stopping early if the text becomes empty, so Below never receives zero.
    const int edits = 1 + Below(4);
    for (int i = 0; i < edits && !s.empty(); ++i) {
      const size_t at = static_cast<size_t>(Below(static_cast<int>(s.size())));
      switch (Below(4)) {
        case 0:
          s[at] = static_cast<char>(Below(256));
          break;
        case 1:
          s.erase(at, 1);
          break;
        case 2:
          // The literal is split before "0" so that the hex escape \xFF does not absorb the digit;
          // Below(11) picks among the 11 characters and never the terminator.
          s.insert(at, 1,
                   "{}[],:\"\\\xC3\xFF"
                   "0"[Below(11)]);
          break;
        default:
          s.resize(at);
          break;
      }
    }
    return s;
  }

 private:
  int Below(int n) {
    // n must be positive; the modulo keeps the result in [0, n).
    return static_cast<int>(rng_() % static_cast<uint32_t>(n));
  }

  std::string Pick(std::initializer_list<const char*> options) {
    return *(options.begin() + Below(static_cast<int>(options.size())));
  }

  std::string Ws() { return Pick({"", "", " ", "\n\t "}); }

  std::string Quoted(const std::string& text) {
    // Quoting through nlohmann::json escapes line feeds, quotes and control bytes correctly.
    return nlohmann::json(text).dump();
  }

  std::string Text() {
    // The texts exercise line-feed cuts, ";" cuts, the truth spellings, a carriage return and a
    // multibyte character.
    return Quoted(Pick({"", "a", "a\nb\n", "x;y;", "1", "true", "True", "no",
                        "show clock\r\n", "\xC3\xA9", "<ssh> ls"}));
  }

  std::string Scalar() {
    return Pick(
        {"1", "-2.5e3", "true", "false", "null", "{}", "[]", R"({"tag":"n"})"});
  }

  std::string Value() {
    switch (Below(4)) {
      case 0:
        return Scalar();
      case 1: {
        std::string s = "[";
        const int n = Below(4);
        for (int i = 0; i < n; ++i) {
          if (i > 0) s += ",";
          s += Below(4) == 0 ? Scalar() : Text();
        }
        return s + "]";
      }
      default:
        return Text();
    }
  }

  std::string Request() {
    std::string s = "{";
    // Up to five keys, which may repeat; "Tag" and "other" are keys the reader must ignore.
    const int keys = Below(6);
    for (int i = 0; i < keys; ++i) {
      if (i > 0) s += ",";
      s += Ws() +
           Quoted(Pick(
               {"commands",     "shell_commands", "RetainLogs", "retainLogs",
                "NoRetainLogs", "noRetainLogs",   "do_async",   "do_tgz",
                "no_timestamp", "EventType",      "eventType",  "logdir",
                "node",         "Node",           "ProcName",   "procName",
                "tag",          "submit_time",    "aaa_user",   "AAA_USER",
                "Tag",          "other"})) +
           ":" + Ws() + Value();
    }
    return s + "}";
  }

  std::mt19937 rng_;
};

// Returns whether the reader found a request with an identifier.
bool CheckRandomInput(const std::string& content) {
  // An empty Identifier must mean exactly the fallback; otherwise the record is compared with the
  // one read from the re-serialized document.
  TqrsData r = internal::ParseTqrsRequest(content, kPath);
  if (r.Identifier.empty()) {
    EXPECT_TRUE(SameRecord(r, Fallback())) << content;
    return false;
  }
  auto doc = nlohmann::ordered_json::parse(content, nullptr, false);
  // ordered_json refuses bytes the reader repairs, so such inputs are only checked for having an
  // identifier.
  if (doc.is_discarded()) return true;  // repaired bytes: ordered_json refuses
  TqrsData again = internal::ParseTqrsRequest(doc.dump(), kPath);
  EXPECT_TRUE(SameRecord(r, again)) << content << "\nvs\n" << doc.dump();
  return true;
}

TEST(RequestReaderRandomTest, RandomDocumentsAndEdits) {
  ::testing::internal::CaptureStdout();  // the refusals print lines
  // Only unmutated documents add to this count, at most 3000.
  int parsed = 0;
  // The loop stops at the first failure so a broken reader does not flood the log; standard output
  // stays captured throughout, since refused inputs print.
  for (uint32_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
    RandomRequests gen(seed);
    std::string doc = gen.Document();
    parsed += CheckRandomInput(doc);
    CheckRandomInput(gen.Mutate(doc));
  }
  ::testing::internal::GetCapturedStdout();
  // The generator must mostly make readable requests, or the comparison
  // above checks next to nothing.
  EXPECT_GT(parsed, 1500);
}

}  // namespace
}  // namespace kellibrary
