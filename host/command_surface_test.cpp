/*
 * Tests for the command table, CommandSurface and CommandRunner. The table must hold 22 distinct
 * names, three of them raw-body. The surface must check argument types before a handler runs, and
 * must report unknown commands, absent handlers and handler exceptions as bare JSON strings. It
 * must also pass raw bodies and headers through untouched. The runner must run posted commands one
 * after another, in posting order.
 */
#include "host/command_surface.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <set>

namespace bw::host {
namespace {

namespace json = boost::json;

// Builds a request from a command name and JSON argument text; as_object throws for anything but
// an object, so every caller passes object text.
CommandRequest named(std::string name, std::string_view args) {
  CommandRequest r;
  r.name = std::move(name);
  r.args = json::parse(args).as_object();
  return r;
}

// The set size and the table size are both 22 only when no name repeats; raw counts the entries
// flagged rawBody, expected to be exactly the three export commands checked below.
TEST(CommandTable, HasTheTwentyTwoCommandsOnceEach) {
  std::set<std::string_view> names;
  int raw = 0;
  for (const auto& entry : commandTable()) {
    names.insert(entry.name);
    raw += entry.rawBody ? 1 : 0;
  }
  EXPECT_EQ(names.size(), 22u);
  EXPECT_EQ(commandTable().size(), 22u);
  EXPECT_EQ(raw, 3);
  for (auto name : {"export_save", "export_recovery_copy", "export_recovery_append"}) {
    ASSERT_NE(findCommand(name), nullptr);
    EXPECT_TRUE(findCommand(name)->rawBody) << name;
  }
}

TEST(CommandSurface, RefusesMissingAndMistypedArgumentsBeforeRunning) {
  CommandSurface surface;
  bool ran = false;
  surface.setHandler("desktop_sqlite_run", [&](const CommandCall&) -> json::value {
    ran = true;
    return 0;
  });
  // Each case breaks one argument rule of desktop_sqlite_run and gives the exact failure text the
  // surface must produce: a missing key, or a key of the wrong JSON type (a null sql counts as the
  // wrong type, not as missing).
  struct Case {
    std::string args, text;
  } cases[] = {
      {R"({"userId":"u","sql":"select 1"})", missingArgumentText("desktop_sqlite_run", "args")},
      {R"({"sql":"x","args":[]})", missingArgumentText("desktop_sqlite_run", "userId")},
      {R"({"userId":1,"sql":"x","args":[]})", wrongTypeText("desktop_sqlite_run", "userId", "a string")},
      {R"({"userId":"u","sql":"x","args":{}})", wrongTypeText("desktop_sqlite_run", "args", "an array")},
      {R"({"userId":"u","sql":null,"args":[]})", wrongTypeText("desktop_sqlite_run", "sql", "a string")},
  };
  for (const auto& c : cases) {
    CommandReply reply = surface.execute(named("desktop_sqlite_run", c.args));
    EXPECT_FALSE(reply.ok) << c.args;
    // A failure carries its text as a JSON string value, not as an object.
    ASSERT_TRUE(reply.value.is_string()) << "failures are bare JSON strings";
    EXPECT_EQ(reply.failureText(), c.text);
    EXPECT_NE(reply.failureText().find("desktop_sqlite_run"), std::string::npos);
  }
  // None of the refused cases may reach the handler.
  EXPECT_FALSE(ran);
  CommandReply ok = surface.execute(named("desktop_sqlite_run", R"({"userId":"u","sql":"x","args":[],"extra":5})"));
  EXPECT_TRUE(ok.ok) << "unknown extra keys are ignored";
  EXPECT_TRUE(ran);
}

TEST(CommandSurface, ChecksEveryStatementOfATransaction) {
  CommandSurface surface;
  surface.setHandler("desktop_sqlite_transaction", [](const CommandCall&) -> json::value { return nullptr; });
  // Each statement needs a string sql; args may be absent and, when present, must be an array.
  EXPECT_TRUE(surface.execute(named("desktop_sqlite_transaction",
                                    R"({"userId":"u","statements":[{"sql":"a"},{"sql":"b","args":[1]}]})"))
                  .ok);
  // A statement without sql, one with object args, and one given as a plain string are all
  // refused, and the text names the statements argument.
  for (auto bad : {R"({"userId":"u","statements":[{"args":[]}]})",
                   R"({"userId":"u","statements":[{"sql":"a","args":{}}]})",
                   R"({"userId":"u","statements":["select 1"]})"}) {
    CommandReply reply = surface.execute(named("desktop_sqlite_transaction", bad));
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_NE(reply.failureText().find("statements"), std::string::npos);
  }
}

TEST(CommandSurface, UnknownNamesAndUninstalledHandlersFailPlainly) {
  CommandSurface surface;
  // drop_everything is not in the table; credentials_load is, but this surface has no handler
  // installed for it, which fails with a different text.
  CommandReply unknown = surface.execute(named("drop_everything", "{}"));
  EXPECT_EQ(unknown.failureText(), "unknown command: drop_everything");
  CommandReply pending = surface.execute(named("credentials_load", "{}"));
  EXPECT_FALSE(pending.ok);
  EXPECT_NE(pending.failureText().find("not available"), std::string::npos);
}

TEST(CommandSurface, HandlerExceptionsBecomeTheFailureTextUnchanged) {
  CommandSurface surface;
  surface.setHandler("credential_delete", [](const CommandCall& call) -> json::value {
    throw std::runtime_error("no such key: " + std::string(call.text("key")));
  });
  // The escaped quote in the key shows that the exception's what() text comes back byte for byte
  // as the reply value.
  CommandReply reply = surface.execute(named("credential_delete", R"({"key":"k\"1"})"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, json::value("no such key: k\"1"));
}

TEST(CommandSurface, RawBodyCommandsSeeBodyAndHeadersUnchecked) {
  CommandSurface surface;
  std::optional<std::string> body, token;
  surface.setHandler("export_recovery_append", [&](const CommandCall& call) -> json::value {
    if (auto b = call.body()) body = std::string(*b);
    token = call.header("x-token");
    return nullptr;
  });
  CommandRequest r;
  r.name = "export_recovery_append";
  // A body with embedded zero bytes, built with an explicit length so it is not cut at the first
  // zero; no args are set, since raw-body commands skip argument checks.
  r.body = std::string("\0\1\2", 3);
  r.headers["x-token"] = "t-1";
  EXPECT_TRUE(surface.execute(r).ok);
  EXPECT_EQ(body, std::string("\0\1\2", 3));
  EXPECT_EQ(token, "t-1");
}

TEST(CommandRunner, RunsCommandsOneAtATimeInArrivalOrder) {
  CommandSurface surface;
  std::vector<std::string> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  surface.setHandler("credential_set", [&](const CommandCall& call) -> json::value {
    // running counts handlers in progress, so a nonzero count on entry means two ran at once; the
    // yield widens the window in which an overlap could show.
    if (running.fetch_add(1) != 0) overlapped = true;
    order.emplace_back(call.text("key"));
    std::this_thread::yield();
    running.fetch_sub(1);
    return nullptr;
  });
  // The runner's destructor at the end of this block runs only after the 50th reply has arrived,
  // so every handler has finished before order is read.
  std::promise<void> last;
  {
    CommandRunner runner(surface);
    for (int i = 0; i < 50; ++i) {
      runner.post(named("credential_set", R"({"key":")" + std::to_string(i) + R"(","value":"v"})"),
                  [&, i](CommandReply reply) {
                    EXPECT_TRUE(reply.ok);
                    if (i == 49) last.set_value();
                  });
    }
    last.get_future().wait();
  }
  // The handler fills order without a lock, which holds up only because the runner never runs two
  // handlers at once.
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], std::to_string(i));
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace bw::host
