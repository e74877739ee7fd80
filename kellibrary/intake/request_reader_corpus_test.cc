// The request reader over the hostile, traversal and malformed request
// files that the end-to-end runs drop on the node: every file gives a
// record without a crash, hostile text arrives byte for byte in its field,
// and a malformed file gives the fallback record with one printed line.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kellibrary/facts/debug.h"
#include "kellibrary/facts/files.h"
#include "kellibrary/facts/process_runner.h"
#include "kellibrary/facts/text.h"
#include "kellibrary/intake/request_reader.h"
#include "kellibrary/testing/testing.h"

namespace kellibrary {
namespace {

using datastructs::TqrsData;

constexpr char kCorpus[] = KEL_CORPUS_DIR;
constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct Parsed {
  TqrsData record;
  std::string printed;
};

Parsed ReadRequest(const std::string& path) {
  std::string content;
  EXPECT_TRUE(ReadFile(path, &content)) << path;
  Parsed p;
  ::testing::internal::CaptureStdout();
  p.record = internal::ParseTqrsRequest(content, path);
  p.printed = ::testing::internal::GetCapturedStdout();
  return p;
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  std::string err;
  EXPECT_TRUE(ListDir(dir, &names, &err)) << dir << ": " << err;
  std::vector<std::string> paths;
  for (const std::string& n : names) {
    if (n.ends_with(".json")) paths.push_back(dir + "/" + n);
  }
  return paths;
}

bool IsFallback(const TqrsData& r) {
  return r.Identifier.empty() && r.EventType == "ondemand" && r.DoTgz &&
         !r.DoAsync && !r.NoTimestamp && r.Tag.empty() && r.LogDir.empty() &&
         r.ProcName.empty() && r.Node.empty() && r.SubmitTime.empty() &&
         r.AAA_user.empty() && r.Commands.empty() && r.ShellCommands.empty() &&
         r.RetainLogs.empty() && r.NoRetainLogs.empty();
}

// Every text of the record, for searching.
std::vector<std::string> Texts(const TqrsData& r) {
  std::vector<std::string> t = {r.Identifier, r.Tag,  r.LogDir,
                                r.ProcName,   r.Node, r.EventType,
                                r.SubmitTime, r.AAA_user};
  for (const auto* list :
       {&r.Commands, &r.ShellCommands, &r.RetainLogs, &r.NoRetainLogs}) {
    t.insert(t.end(), list->begin(), list->end());
  }
  return t;
}

bool Holds(const TqrsData& r, std::string_view needle) {
  for (const std::string& t : Texts(r)) {
    if (t.find(needle) != std::string::npos) return true;
  }
  return false;
}

// What the record must hold for a corpus file of one member, read by the
// library's own document parser: each request key's text or list as the
// file gives it, cut where the key cuts it.
void ExpectFieldsAsWritten(const nlohmann::ordered_json& doc,
                           const TqrsData& got, const std::string& file) {
  SCOPED_TRACE(file);
  ASSERT_TRUE(doc.is_object());
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(got.Identifier, doc.begin().key());
  const auto& req = doc.begin().value();
  auto text = [&](const char* key, const std::string& field) {
    if (req.contains(key)) {
      EXPECT_EQ(field, req[key].get<std::string>()) << key;
    }
  };
  text("tag", got.Tag);
  text("logdir", got.LogDir);
  text("node", got.Node);
  text("ProcName", got.ProcName);
  text("EventType", got.EventType);
  text("submit_time", got.SubmitTime);
  text("aaa_user", got.AAA_user);
  auto list = [&](const char* key, const char* sep,
                  const std::vector<std::string>& field) {
    if (!req.contains(key)) return;
    const auto& v = req[key];
    std::vector<std::string> want;
    if (v.is_string()) {
      want = SplitString(v.get<std::string>(), sep);
    } else {
      want = v.get<std::vector<std::string>>();
    }
    EXPECT_EQ(field, want) << key;
  };
  list("commands", "\n", got.Commands);
  list("shell_commands", "\n", got.ShellCommands);
  list("RetainLogs", ";", got.RetainLogs);
  list("NoRetainLogs", ";", got.NoRetainLogs);
  list("noRetainLogs", ";", got.NoRetainLogs);
}

class RequestCorpusTest : public ::testing::Test {
 protected:
  bool debug_ = Debug;
  void SetUp() override { Debug = false; }
  void TearDown() override { Debug = debug_; }
};

// Each hostile file names its canary after its number: "017-..." aims at
// /tmp/canary-17. The text must reach the record unchanged (invalid UTF-8
// as U+FFFD), so that what the agent does with it is tested downstream.
TEST_F(RequestCorpusTest, HostileRequestsArriveAsWritten) {
  const std::vector<std::string> files = Files(std::string(kCorpus) + "/hostile");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string base = file.substr(file.rfind('/') + 1);
    const std::string canary = "canary-" + std::to_string(std::stoi(base));
    Parsed p = ReadRequest(file);
    EXPECT_EQ(p.printed, "");
    EXPECT_FALSE(p.record.Identifier.empty());
    EXPECT_TRUE(Holds(p.record, canary)) << "no " << canary << " in the record";

    std::string content;
    ASSERT_TRUE(ReadFile(file, &content));
    auto doc = nlohmann::ordered_json::parse(content, nullptr, false);
    if (!doc.is_discarded()) {
      ExpectFieldsAsWritten(doc, p.record, file);
    } else {
      // Invalid UTF-8: only the stray bytes differ from what was written.
      EXPECT_TRUE(Holds(p.record, kReplacement));
      for (const std::string& t : Texts(p.record)) {
        EXPECT_EQ(t.find('\xff'), std::string::npos) << t;
      }
    }
  }
}

// Traversal requests are ordinary requests at this stage: their paths
// arrive exactly as written, "..", blanks and all, for the later steps to
// refuse.
TEST_F(RequestCorpusTest, TraversalRequestsArriveAsWritten) {
  const std::vector<std::string> files =
      Files(std::string(kCorpus) + "/traversal");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    Parsed p = ReadRequest(file);
    EXPECT_EQ(p.printed, "") << file;
    std::string content;
    ASSERT_TRUE(ReadFile(file, &content));
    auto doc = nlohmann::ordered_json::parse(content, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << file;
    ExpectFieldsAsWritten(doc, p.record, file);
  }
}

// The malformed set, made by the corpus generator: a "bad-" file gives the
// fallback record and one line on standard output; an "odd-" file gives a
// request with an identifier and prints nothing.
TEST_F(RequestCorpusTest, MalformedRequestsGiveFallbackOrRecord) {
  testing::TempDir dir;
  RunRequest make;
  make.argv = {"bash", std::string(kCorpus) + "/make-malformed", dir.path()};
  make.timeout_seconds = 300;
  RunResult made = RunCommand(make);
  ASSERT_TRUE(made.ok()) << made.error << "\n" << made.out;

  const std::vector<std::string> files = Files(dir.path());
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string base = file.substr(file.rfind('/') + 1);
    Parsed p = ReadRequest(file);
    if (base.starts_with("bad-")) {
      EXPECT_TRUE(IsFallback(p.record));
      EXPECT_EQ(std::count(p.printed.begin(), p.printed.end(), '\n'), 1)
          << p.printed;
      EXPECT_LE(p.printed.size(), 1024u);
    } else {
      ASSERT_TRUE(base.starts_with("odd-"));
      EXPECT_EQ(p.record.Identifier, "R");
      EXPECT_EQ(p.printed, "");
      EXPECT_TRUE(p.record.Commands.empty());
    }
  }
}

}  // namespace
}  // namespace kellibrary
