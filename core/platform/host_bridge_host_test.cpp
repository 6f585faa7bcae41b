// HostBridge over the real command path: the host's command surface and services on real files
// in a temporary data folder, the command runner thread, and the host's CoreHostPort. A
// recording decorator sits between the bridge and the port to show what crossed the boundary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/platform/core_loop.h"
#include "core/platform/error.h"
#include "core/platform/host_bridge.h"
#include "core/platform/js/sha256.h"
#include "host/core_host_port.h"
#include "host/host_commands.h"

namespace bw::platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Replaces the real revealer and only remembers the last path it was asked to show.
class RecordingRevealer : public files::Revealer {
 public:
  void reveal(const fs::path& file) override { revealed = file; }
  fs::path revealed;
};

// Records each request and can rewrite one before it goes on, or answer in the port's place.
class RecordingPort : public HostPort {
 public:
  // Forwards everything to the wrapped port; only invoke is observed or altered.
  explicit RecordingPort(HostPort& inner) : inner_(inner) {}

  // A snapshot taken after any rewrite, so tests see what actually went to the host.
  struct Sent {
    std::string name;
    std::map<std::string, std::string> headers;
    std::size_t bodySize = 0;
  };
  std::vector<Sent> sent;  // on the loop
  std::function<void(HostRequest&)> rewrite;
  // A returned reply is handed to the caller and the inner port is skipped; nothing lets the
  // request through.
  std::function<std::optional<HostReply>(const HostRequest&)> answerInstead;

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.name);
    return out;
  }

  // The order is rewrite, record, then answer or forward. A request answered here is still
  // recorded, and its reply is delivered synchronously.
  void invoke(HostRequest request, std::function<void(HostReply)> done) override {
    if (rewrite) rewrite(request);
    sent.push_back({request.name, request.headers, request.body ? request.body->size() : 0});
    if (answerInstead) {
      if (auto reply = answerInstead(request)) return done(std::move(*reply));
    }
    inner_.invoke(std::move(request), std::move(done));
  }
  // Passed straight through without being recorded.
  void chooseSavePath(std::string defaultName,
                      std::function<void(std::optional<std::string>)> done) override {
    inner_.chooseSavePath(std::move(defaultName), std::move(done));
  }
  std::optional<std::vector<std::string>> currentSignInLinks() override {
    return inner_.currentSignInLinks();
  }
  Subscription onSignInLinks(std::function<void(std::vector<std::string>)> handler) override {
    return inner_.onSignInLinks(std::move(handler));
  }
  void relaunch() override { inner_.relaunch(); }

 private:
  HostPort& inner_;
};

// Reads the whole file as bytes; a missing file yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies of the source share one position through the shared state. failAt is the call index at
// which it throws. For example, chunksOf({"a","b"}, 1) yields "a" and then throws on the second
// call before yielding "b".
ChunkSource chunksOf(std::vector<std::string> chunks, int failAt = -1) {
  auto state =
      std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(chunks), 0);
  return [state, failAt]() -> asio::awaitable<std::optional<std::string>> {
    auto& [list, next] = *state;
    if (static_cast<int>(next) == failAt) throw Error("the export source failed");
    // After the last chunk every further call keeps answering nothing.
    if (next == list.size()) co_return std::nullopt;
    co_return list[next++];
  };
}

class HostBridgeOnHostTest : public ::testing::Test {
 protected:
  // The folder name includes the process id and the test name, so concurrent runs and tests never
  // share it. cleared_ is initialised by remove_all so a stale folder is emptied before services_
  // is built, which relies on the declaration order below.
  HostBridgeOnHostTest()
      : dir_(fs::temp_directory_path() /
             ("bw-bridge-host-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        cleared_(fs::remove_all(dir_)),
        services_([this] { return dir_; }, std::make_unique<RecordingRevealer>()),
        runner_(surface_),
        port_(runner_),
        recorder_(port_),
        bridge_(loop_, recorder_) {}
  ~HostBridgeOnHostTest() override { fs::remove_all(dir_); }

  // Blocks the test thread until the task finishes on the loop, rethrowing its exception.
  template <class T>
  T run(asio::awaitable<T> task) {
    return loop_.runOnLoopAndWait(std::move(task));
  }
  template <class T>
  Error failure(asio::awaitable<T> task) {
    try {
      run(std::move(task));
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "the call succeeded";
    return Error("");
  }
  // An empty list when no export was ever published, because the folder does not exist.
  std::vector<fs::path> recoveryFiles() {
    std::vector<fs::path> out;
    if (fs::exists(dir_ / "recovery-exports"))
      for (const auto& e : fs::directory_iterator(dir_ / "recovery-exports"))
        out.push_back(e.path());
    return out;
  }

  // Destroyed in reverse: the bridge, then the port and the runner (which finishes its queue and
  // posts the replies while the loop still exists), then the loop.
  CoreLoop loop_;
  fs::path dir_;
  std::uintmax_t cleared_;
  host::HostServices services_;
  host::CommandSurface surface_;
  // Registers the host commands once surface_ and services_ exist, and before runner_ is built
  // from surface_.
  bool installed_ = (host::installHostCommands(surface_, services_), true);
  host::CommandRunner runner_;
  host::CoreHostPort port_;
  RecordingPort recorder_;
  HostBridge bridge_;
};

TEST_F(HostBridgeOnHostTest, A100000ByteChunkIsSentAsTwoNumberedAppendsAndPublishedIntact) {
  std::string big(100000, '\0');
  // A varying byte pattern, so a misplaced or reordered piece would change the published bytes.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) ^ (i >> 9));
  std::string path =
      run(bridge_.exportFiles().saveRecoveryChunks("backup.json", chunksOf({big, "{\"end\":1}"})));

  ASSERT_EQ(recorder_.names(),
            (std::vector<std::string>{"export_recovery_begin", "export_recovery_append",
                                      "export_recovery_append", "export_recovery_append",
                                      "export_recovery_finish"}));
  // 100000 = 65536 + 34464. The 9-byte second chunk becomes a third append whose index continues
  // at 2.
  EXPECT_EQ(recorder_.sent[1].bodySize, 65536u);
  EXPECT_EQ(recorder_.sent[2].bodySize, 34464u);
  EXPECT_EQ(recorder_.sent[3].bodySize, 9u);
  EXPECT_EQ(recorder_.sent[1].headers.at("x-index"), "0");
  EXPECT_EQ(recorder_.sent[2].headers.at("x-index"), "1");
  EXPECT_EQ(recorder_.sent[3].headers.at("x-index"), "2");
  EXPECT_EQ(recorder_.sent[1].headers.at("x-token"), recorder_.sent[3].headers.at("x-token"));

  fs::path saved(path);
  EXPECT_EQ(saved.parent_path(), dir_ / "recovery-exports");
  // The published name is derived from the stream token the host handed out at begin.
  EXPECT_EQ(saved.filename().string(),
            "backup-" + recorder_.sent[1].headers.at("x-token") + ".json");
  EXPECT_EQ(slurp(saved), big + "{\"end\":1}");
  // No stream left open means finish closed it on the host side.
  EXPECT_EQ(services_.streams().openCount(), 0u);
}

TEST_F(HostBridgeOnHostTest, AFailedAppendAbortsTheStreamAndReportsTheHostsText) {
  // The second append claims a later index, so the host refuses it.
  recorder_.rewrite = [](HostRequest& r) {
    if (r.name == "export_recovery_append" && r.headers["x-index"] == "1")
      r.headers["x-index"] = "5";
  };
  // The failure comes during the first chunk, so the source is never asked for its second one.
  Error e = failure(bridge_.exportFiles().saveRecoveryChunks(
      "backup.json", chunksOf({std::string(100000, 'x'), "never sent"})));
  EXPECT_STREQ(e.what(), "recovery chunk sequence changed");
  EXPECT_EQ(recorder_.names(),
            (std::vector<std::string>{"export_recovery_begin", "export_recovery_append",
                                      "export_recovery_append", "export_recovery_abort"}));
  EXPECT_EQ(services_.streams().openCount(), 0u) << "the abort reached the host";
  EXPECT_TRUE(recoveryFiles().empty()) << "nothing published, no partial file left";
}

TEST_F(HostBridgeOnHostTest, AFailingSourceStillAbortsWhenTheAbortItselfFails) {
  recorder_.answerInstead = [](const HostRequest& r) -> std::optional<HostReply> {
    if (r.name == "export_recovery_abort") return HostReply{false, "abort went wrong"};
    return std::nullopt;
  };
  // The source yields "a", which is appended, then throws on its second call. The abort's own
  // failure reply must not replace that error.
  Error e = failure(bridge_.exportFiles().saveRecoveryChunks("b.json", chunksOf({"a", "b"}, 1)));
  EXPECT_STREQ(e.what(), "the export source failed");
  EXPECT_EQ(recorder_.names().back(), "export_recovery_abort");
}

TEST_F(HostBridgeOnHostTest, SqliteRoundTripAndFailureTextsUnchanged) {
  auto& sql = bridge_.sqlite();
  run(sql.exec("u1", "create table t (a, b)"));
  // run answers the changed-row count: 1 for this insert, later 2 for deleting rows 2 and 3.
  EXPECT_EQ(run(sql.run("u1", "insert into t values (?, ?)", json::array{1, "one"})), 1);
  run(sql.transaction("u1", {{"insert into t values (?, ?)", json::array{2, 2.5}},
                             {"insert into t values (3, null)", {}}}));
  EXPECT_EQ(run(sql.all("u1", "select a, b from t order by a")),
            json::parse(R"([{"a":1,"b":"one"},{"a":2,"b":2.5},{"a":3,"b":null}])").as_array());
  EXPECT_EQ(run(sql.first("u1", "select b from t where a = ?", json::array{1})),
            (json::object{{"b", "one"}}));
  EXPECT_EQ(run(sql.first("u1", "select b from t where a = 99")), std::nullopt);
  EXPECT_EQ(run(sql.run("u1", "delete from t where a > 1")), 2);
  // Each user id gets its own database file in the data folder.
  EXPECT_TRUE(fs::exists(dir_ / "sqlite" / "zov_u1.db"));

  // Host failure texts must arrive word for word and with no reason.
  struct Case {
    asio::awaitable<std::int64_t> (*call)(HostBridge*);
    std::string text;
  } cases[] = {
      {[](HostBridge* b) {
         return b->sqlite().run("u1", "insert into t values (?, ?)", json::array{1, 2, 3});
       },
       "Wrong number of parameters passed to query. Got 3, needed 2"},
      {[](HostBridge* b) { return b->sqlite().run("a.b", "select 1"); },
       "database id contains unsupported characters"},
  };
  for (const auto& c : cases) {
    Error e = failure(c.call(&bridge_));
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.reason(), std::nullopt);
  }
  // A statement failure inside a transaction rolls the whole transaction back.
  Error tx = failure(sql.transaction("u1", {{"insert into t values (7, 7)", {}}, {"selct", {}}}));
  // Only the syntax-error fragment is checked; the check that follows confirms the first insert
  // was rolled back.
  EXPECT_NE(std::string(tx.what()).find("syntax error"), std::string::npos) << tx.what();
  EXPECT_EQ(run(sql.all("u1", "select a from t where a = 7")).size(), 0u);
}

TEST_F(HostBridgeOnHostTest, RecoveryCopyNameIsPercentEncodedAndDecodedBackByTheHost) {
  // Space becomes %20, '%' becomes %25, and the two bytes of é become %C3%A9. The host decodes the
  // name and adds a suffix after '-'.
  std::string saved = run(bridge_.exportFiles().saveRecoveryCopy("my copy%41 \xC3\xA9.json", "{}"));
  EXPECT_EQ(recorder_.sent.back().headers.at("x-filename"), "my%20copy%2541%20%C3%A9.json");
  EXPECT_EQ(fs::path(saved).filename().string().rfind("my copy%41 \xC3\xA9-", 0), 0u) << saved;
  EXPECT_EQ(slurp(saved), "{}");
}

TEST_F(HostBridgeOnHostTest, SaveGoesThroughTheChooserToTheChosenPath) {
  // With no chooser installed the host reports that the dialog is unavailable.
  Error noDialog = failure(bridge_.exportFiles().save("plan.json", "x"));
  EXPECT_STREQ(noDialog.what(), "the save dialog is not available");

  fs::path target = dir_ / "chosen dir" / "plan #1.json";
  fs::create_directories(target.parent_path());
  std::vector<std::string> asked;
  // The chooser answers nothing for "cancel.json", making save return false, and the target path
  // for any other name.
  port_.setSaveChooser([&](std::string name, std::function<void(std::optional<std::string>)> done) {
    asked.push_back(name);
    done(name == "cancel.json" ? std::nullopt : std::optional<std::string>(target.string()));
  });
  EXPECT_FALSE(run(bridge_.exportFiles().save("cancel.json", "x")));
  EXPECT_TRUE(run(bridge_.exportFiles().save("plan.json", "{\"plan\":true}")));
  EXPECT_EQ(asked, (std::vector<std::string>{"cancel.json", "plan.json"}));
  EXPECT_EQ(slurp(target), "{\"plan\":true}");
}

TEST_F(HostBridgeOnHostTest, CredentialsRoundTrip) {
  // The removal must leave only the first key in the loaded map.
  run(bridge_.credentials().set("zov:token", "secret-1"));
  run(bridge_.credentials().set("zov:other", "2"));
  run(bridge_.credentials().remove("zov:other"));
  EXPECT_EQ(run(bridge_.credentials().loadAll()),
            (std::map<std::string, std::string>{{"zov:token", "secret-1"}}));
}

}  // namespace
}  // namespace bw::platform
