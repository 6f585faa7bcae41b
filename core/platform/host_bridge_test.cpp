// HostBridge against a scripted HostPort that answers from other threads: what each group
// sends, how replies come back, and the recovery stream's sequence under failures.
#include "core/platform/host_bridge.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <mutex>
#include <thread>

#include "core/platform/error.h"
#include "core/platform/js/sha256.h"
#include "core/platform/test_support.h"

namespace bw::platform {
namespace {

namespace json = boost::json;

// Test double for HostPort: each call is recorded, then answered through the settable hooks below.
// Every reply or chooser result is delivered from a new thread, so the bridge must move each
// callback back onto the core loop itself.
class ScriptedPort : public HostPort {
 public:
  // Joins every answer thread before the port goes away. A std::thread that is destroyed while
  // still joinable calls std::terminate.
  ~ScriptedPort() override {
    for (auto& t : threads_) t.join();
  }
  // The default reply is a success with a null value. Tests replace this hook to pick a reply by
  // request name.
  std::function<HostReply(const HostRequest&)> answer = [](const HostRequest&) {
    return HostReply{true, nullptr};
  };
  std::vector<HostRequest> requests;  // written on the loop (invoke's caller)
  std::optional<std::string> chosenPath;
  bool chooserThrows = false;
  std::vector<std::string> chooserNames;
  std::function<void(std::vector<std::string>)> linkHandler;
  int relaunches = 0;

  // The reply is computed here, on the caller's thread, but `done` runs only on the new thread.
  // This lets tests read `requests` without locking once a call has finished.
  void invoke(HostRequest request, std::function<void(HostReply)> done) override {
    requests.push_back(request);
    HostReply reply = answer(request);
    // Answer from another thread, as the command runner does.
    threads_.emplace_back([done = std::move(done), reply = std::move(reply)] { done(reply); });
  }
  void chooseSavePath(std::string defaultName,
                      std::function<void(std::optional<std::string>)> done) override {
    // Throws synchronously, before any callback exists. The last check of the Save-as test expects
    // this error to reach the caller of save().
    if (chooserThrows) throw std::runtime_error("the save dialog is not available");
    chooserNames.push_back(defaultName);
    // Captures chosenPath by value at call time, so a later change to the field does not affect an
    // answer that is still pending.
    threads_.emplace_back([done = std::move(done), path = chosenPath] { done(path); });
  }
  std::optional<std::vector<std::string>> currentSignInLinks() override {
    return std::vector<std::string>{"brightwell://auth?code=1"};
  }
  Subscription onSignInLinks(std::function<void(std::vector<std::string>)> handler) override {
    linkHandler = std::move(handler);
    // Ending the subscription clears linkHandler. The sign-in link test checks this after
    // sub.cancel().
    return Subscription([this] { linkHandler = nullptr; });
  }
  void relaunch() override { ++relaunches; }

  // Request names in send order. Most tests compare the whole list, so an extra or missing command
  // fails them.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.name);
    return out;
  }

 private:
  std::vector<std::thread> threads_;
};

// A failure reply in the shape the host uses: ok false, with the text as a JSON string.
HostReply fail(std::string_view text) { return {false, json::string(text)}; }

class HostBridgeTest : public ::testing::Test {
 protected:
  // Stops the loop before the members are destroyed (bridge_, then loop_, then port_, the reverse
  // of declaration order).
  ~HostBridgeTest() override { loop_.shutdown(); }

  // Runs the task on the core loop and blocks the test thread until it finishes. An exception
  // thrown by the task propagates here, which failure() relies on.
  template <class T>
  T run(asio::awaitable<T> task) {
    return loop_.runOnLoopAndWait(std::move(task));
  }
  // The error a task fails with; fails the test when it succeeds.
  template <class T>
  Error failure(asio::awaitable<T> task) {
    // Only Error is caught; any other exception escapes and fails the test on its own.
    try {
      run(std::move(task));
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "the call succeeded";
    // Placeholder so the function still returns a value after ADD_FAILURE has marked the test
    // failed.
    return Error("");
  }

  ScriptedPort port_;
  CoreLoop loop_;
  // Declared after port_ and loop_ because it is constructed from both, and members are
  // initialised in declaration order.
  HostBridge bridge_{loop_, port_};
};

// Hands out the given chunks, then the end; or throws `failAt` instead of chunk number failAt.
ChunkSource chunksOf(std::vector<std::string> chunks, int failAt = -1) {
  // Shared state lets every copy of the returned source advance the same position.
  auto state =
      std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(chunks), 0);
  return [state, failAt]() -> asio::awaitable<std::optional<std::string>> {
    auto& [list, next] = *state;
    // The failAt check comes before the end check. With failAt 1, the first call yields chunk 0
    // and the second call throws.
    if (static_cast<int>(next) == failAt) throw Error("the source broke");
    if (next == list.size()) co_return std::nullopt;
    co_return list[next++];
  };
}

// Begin hands out token T1 and finish returns the saved path. Every other command succeeds with
// null.
HostReply streamAnswer(const HostRequest& r) {
  if (r.name == "export_recovery_begin") return {true, "T1"};
  if (r.name == "export_recovery_finish") return {true, "/saved/backup-T1.json"};
  return {true, nullptr};
}

TEST_F(HostBridgeTest, ChunksAreCutIntoNumberedPiecesAndTheHashCoversThemAll) {
  port_.answer = streamAnswer;
  // 100000 bytes is larger than one piece, so this single chunk has to be split.
  std::string big(100000, '\0');
  // The bytes vary and include zeros, so the body must carry binary data intact.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  std::string path =
      run(bridge_.exportFiles().saveRecoveryChunks("backup.json", chunksOf({big, "", "tail"})));
  EXPECT_EQ(path, "/saved/backup-T1.json");

  ASSERT_EQ(port_.names(),
            (std::vector<std::string>{"export_recovery_begin", "export_recovery_append",
                                      "export_recovery_append", "export_recovery_append",
                                      "export_recovery_finish"}));
  EXPECT_EQ(json::serialize(*port_.requests[0].args), R"({"filename":"backup.json"})");
  // 100000 is split into 65536 + 34464. The empty chunk produces no append, and "tail" becomes a
  // piece of 4.
  std::size_t sizes[] = {65536, 34464, 4};
  std::string sent;
  for (int i = 0; i < 3; ++i) {
    const HostRequest& append = port_.requests[1 + i];
    ASSERT_TRUE(append.body);
    EXPECT_FALSE(append.args);
    EXPECT_EQ(append.body->size(), sizes[i]);
    // x-index counts appended pieces (0, 1, 2), not source chunks: the empty chunk takes no index.
    EXPECT_EQ(append.headers, (std::map<std::string, std::string>{{"x-index", std::to_string(i)},
                                                                  {"x-token", "T1"}}));
    sent += *append.body;
  }
  EXPECT_EQ(sent, big + "tail");
  // The hash covers the bytes of every piece, joined in order.
  EXPECT_EQ(*port_.requests[4].args,
            (json::object{{"token", "T1"}, {"hash", js::sha256Hex(big + "tail")}}));
}

// Each case fails at a different point after begin. The error thrown is always the first failure,
// and abort is always the final request.
TEST_F(HostBridgeTest, AFailureAfterBeginAbortsTheStreamAndRethrowsTheFirstFailure) {
  struct Case {
    std::string name;
    std::string failing;  // request that fails ("" = none)
    int sourceFailsAt;
    bool abortFails;
    std::string message;
    std::vector<std::string> calls;
  } cases[] = {
      {"second append",
       "append 1",
       -1,
       false,
       "recovery chunk sequence changed",
       {"export_recovery_begin", "export_recovery_append", "export_recovery_append",
        "export_recovery_abort"}},
      {"abort fails too",
       "append 0",
       -1,
       true,
       "disk is gone",
       {"export_recovery_begin", "export_recovery_append", "export_recovery_abort"}},
      {"source throws",
       "",
       1,
       false,
       "the source broke",
       {"export_recovery_begin", "export_recovery_append", "export_recovery_append",
        "export_recovery_abort"}},
      {"finish fails",
       "finish",
       -1,
       false,
       "recovery hash mismatch",
       {"export_recovery_begin", "export_recovery_append", "export_recovery_append",
        "export_recovery_append", "export_recovery_finish", "export_recovery_abort"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's port is shared by every case, so the log is reset each time.
    port_.requests.clear();
    // `c` is captured by reference, and the hook is replaced on each pass. x-index is read only
    // for appends, which always carry that header.
    port_.answer = [&c](const HostRequest& r) -> HostReply {
      if (r.name == "export_recovery_append" && c.failing == "append " + r.headers.at("x-index"))
        return fail(c.message);
      if (r.name == "export_recovery_finish" && c.failing == "finish") return fail(c.message);
      if (r.name == "export_recovery_abort" && c.abortFails) return fail("abort failed as well");
      return streamAnswer(r);
    };
    Error e = failure(bridge_.exportFiles().saveRecoveryChunks(
        "b.json", chunksOf({std::string(70000, 'x'), "more"}, c.sourceFailsAt)));
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(port_.names(), c.calls);
    // The abort request carries only the token from begin.
    EXPECT_EQ(*port_.requests.back().args, (json::object{{"token", "T1"}}));
  }
}

TEST_F(HostBridgeTest, ABeginFailureIsReportedWithoutAnAbort) {
  // Every request fails, so begin fails. There is no token, so no abort is sent.
  port_.answer = [](const HostRequest&) { return fail("a recovery export requires a filename"); };
  Error e = failure(bridge_.exportFiles().saveRecoveryChunks("", chunksOf({"x"})));
  EXPECT_STREQ(e.what(), "a recovery export requires a filename");
  EXPECT_EQ(port_.names(), (std::vector<std::string>{"export_recovery_begin"}));
}

TEST_F(HostBridgeTest, RepliesResumeOnTheLoopAndFailureTextsPassUnchanged) {
  // Quotes, a backslash and a UTF-8 em dash check that the failure text is neither escaped nor
  // re-encoded on its way to Error.
  const std::string text = "near \"selct\": syntax error \xE2\x80\x94 \"quoted\" \\ and more";
  port_.answer = [&](const HostRequest&) { return fail(text); };
  Error e = failure(bridge_.sqlite().exec("u1", "selct 1"));
  EXPECT_EQ(std::string(e.what()), text);
  // A plain failure text carries no reason; only the bridge's own reply-shape check below sets
  // one.
  EXPECT_EQ(e.reason(), std::nullopt);

  port_.answer = [](const HostRequest&) { return HostReply{true, 3}; };
  // The bridge and loop are passed as parameters, not captures. A coroutine copies its parameters
  // into its frame, but a capturing lambda's captures would dangle once the temporary lambda is
  // gone.
  bool onLoop = run([](HostBridge* b, CoreLoop* loop) -> asio::awaitable<bool> {
    co_await b->sqlite().run("u1", "delete from t");
    co_return loop->onLoop();
  }(&bridge_, &loop_));
  EXPECT_TRUE(onLoop);

  // run() expects a number, so a string reply is rejected with reason bad_reply.
  port_.answer = [](const HostRequest&) { return HostReply{true, "three"}; };
  Error shape = failure(bridge_.sqlite().run("u1", "delete from t"));
  EXPECT_STREQ(shape.what(), "unexpected reply from desktop_sqlite_run");
  EXPECT_EQ(shape.reason(), "bad_reply");
}

TEST_F(HostBridgeTest, EachGroupSendsItsCommandWithTheNamedArguments) {
  port_.answer = [](const HostRequest& r) -> HostReply {
    if (r.name == "desktop_sqlite_run") return {true, 2};
    if (r.name == "desktop_sqlite_all" || r.name == "desktop_sqlite_read_existing")
      return {true, json::array{json::object{{"a", 1}}}};
    if (r.name == "desktop_sqlite_vault_state") return {true, "sealed"};
    if (r.name == "credentials_load") return {true, json::object{{"k", "v"}}};
    return {true, nullptr};
  };
  auto& sql = bridge_.sqlite();
  EXPECT_EQ(run(sql.run("u", "insert")), 2);
  EXPECT_EQ(run(sql.all("u", "select", json::array{1, "x"})).size(), 1u);
  EXPECT_EQ(run(sql.readExisting("u", "select")).size(), 1u);
  // desktop_sqlite_first falls through to the null reply, which first() reports as nullopt.
  EXPECT_EQ(run(sql.first("u", "select")), std::nullopt);
  EXPECT_EQ(run(sql.readVaultState("u")), "sealed");
  // A statement given `{}` as its arguments is sent with "args":[], as the expected list shows.
  run(sql.transaction("u", {{"insert a", json::array{1}}, {"insert b", {}}}));
  run(sql.backup("u"));
  run(sql.restore("u"));
  run(sql.remove("u"));
  EXPECT_EQ(run(bridge_.credentials().loadAll()), (std::map<std::string, std::string>{{"k", "v"}}));
  run(bridge_.credentials().set("k", "v2"));
  run(bridge_.credentials().remove("k"));
  run(bridge_.appIcon().set("logo-5"));
  run(bridge_.exportFiles().revealRecoveryCopy("/r/a.json"));

  std::vector<std::string> sent;
  // Dereferences args for every request, so each command here must send named arguments;
  // credentials_load sends an empty object.
  for (const auto& r : port_.requests) sent.push_back(r.name + " " + json::serialize(*r.args));
  EXPECT_EQ(
      sent,
      (std::vector<std::string>{
          R"(desktop_sqlite_run {"userId":"u","sql":"insert","args":[]})",
          R"(desktop_sqlite_all {"userId":"u","sql":"select","args":[1,"x"]})",
          R"(desktop_sqlite_read_existing {"userId":"u","sql":"select","args":[]})",
          R"(desktop_sqlite_first {"userId":"u","sql":"select","args":[]})",
          R"(desktop_sqlite_vault_state {"userId":"u"})",
          R"(desktop_sqlite_transaction {"userId":"u","statements":[{"sql":"insert a","args":[1]},{"sql":"insert b","args":[]}]})",
          R"(desktop_sqlite_backup {"userId":"u"})",
          R"(desktop_sqlite_restore {"userId":"u"})",
          R"(desktop_sqlite_delete {"userId":"u"})",
          R"(credentials_load {})",
          R"(credential_set {"key":"k","value":"v2"})",
          R"(credential_delete {"key":"k"})",
          R"(set_app_icon {"id":"logo-5"})",
          R"(export_reveal_copy {"path":"/r/a.json"})",
      }));
}

TEST_F(HostBridgeTest, SaveAsAnswersFalseWhenCancelledAndEncodesTheChosenPath) {
  port_.chosenPath = std::nullopt;
  // A cancelled chooser makes both calls return false without sending anything.
  EXPECT_FALSE(run(bridge_.exportFiles().save("planner.json", "{}")));
  EXPECT_FALSE(run(bridge_.exportFiles().saveRecoveryAs("copy.json", "/r/a.json")));
  EXPECT_TRUE(port_.requests.empty()) << "nothing is sent after a cancelled chooser";
  EXPECT_EQ(port_.chooserNames, (std::vector<std::string>{"planner.json", "copy.json"}));

  // Spaces, slashes and a non-ASCII letter show how the chosen path is encoded for each command.
  port_.chosenPath = "/home/me/My Files/plan é.json";
  EXPECT_TRUE(run(bridge_.exportFiles().save("planner.json", "{\"a\":1}")));
  EXPECT_TRUE(run(bridge_.exportFiles().saveRecoveryAs("copy.json", "/r/a.json")));
  ASSERT_EQ(port_.requests.size(), 2u);
  EXPECT_EQ(port_.requests[0].name, "export_save");
  EXPECT_EQ(port_.requests[0].body, "{\"a\":1}");
  // In the header, the path is percent-encoded: "/" becomes %2F, a space %20, and é its UTF-8
  // bytes %C3%A9.
  EXPECT_EQ(port_.requests[0].headers.at("x-path"),
            "%2Fhome%2Fme%2FMy%20Files%2Fplan%20%C3%A9.json");
  // saveRecoveryAs passes the path unencoded, as a JSON argument.
  EXPECT_EQ(
      *port_.requests[1].args,
      (json::object{{"source", "/r/a.json"}, {"destination", "/home/me/My Files/plan é.json"}}));

  port_.chooserThrows = true;
  EXPECT_STREQ(failure(bridge_.exportFiles().save("p.json", "x")).what(),
               "the save dialog is not available");
}

TEST_F(HostBridgeTest, UpdaterAndSignInLinksUseThePluginOperations) {
  // The port does not override checkForUpdate, so HostPort's default answers nullopt.
  EXPECT_EQ(run(bridge_.updater().check()), std::nullopt) << "no updater connected: no update";
  run(bridge_.updater().relaunch());
  EXPECT_EQ(port_.relaunches, 1);
  EXPECT_EQ(run(bridge_.signInLinks().current()),
            (std::vector<std::string>{"brightwell://auth?code=1"}));

  std::vector<std::string> got;
  bool onLoop = false;
  // listen is called on the loop, since HostPort's methods are called on the core loop.
  Subscription sub = loop_.runOnLoopAndWait([&] {
    return bridge_.signInLinks().listen([&](std::vector<std::string> links) {
      onLoop = loop_.onLoop();
      got.insert(got.end(), links.begin(), links.end());
    });
  });
  ASSERT_TRUE(port_.linkHandler);
  // The batch arrives from a foreign thread. settle then lets the loop run the delivery, which the
  // handler confirms happens on the loop.
  std::thread([&] { port_.linkHandler({"brightwell://auth?code=2"}); }).join();
  testing::settle(loop_);
  EXPECT_EQ(got, (std::vector<std::string>{"brightwell://auth?code=2"}));
  EXPECT_TRUE(onLoop);

  // A batch already on its way when the subscription ends is not delivered.
  auto handler = port_.linkHandler;
  // The handler fires and the subscription is cancelled in the same loop turn. The delivery it
  // schedules runs only after cancel, so it is dropped.
  loop_.runOnLoopAndWait([&] {
    handler({"brightwell://auth?code=3"});
    sub.cancel();
  });
  testing::settle(loop_);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(port_.linkHandler);
}

}  // namespace
}  // namespace bw::platform
