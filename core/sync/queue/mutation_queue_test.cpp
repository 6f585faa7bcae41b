// The mutation queue over the real host command path into SQLite files in a temporary folder:
// enqueue atomic with the row change, dedupe, blocking behind failed writes, ordered draining
// with a fake transport, retry classes, repair writes and counters.
#include "core/sync/queue/mutation_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "core/platform/js/json_parse.h"
#include "core/store/store_test_env.h"

namespace bw::sync {
namespace {

namespace json = boost::json;
using store::ChangeType;
using store::DocumentStore;
using store::RowChange;
using store::testing::HostEnv;
using store::testing::RawDb;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Workspace id: the store opens this workspace, and raw() opens the same database file directly to
// seed rows and inspect them.
constexpr const char* kWs = "ws1";

// Parses JSON text with the platform parser; args, structured errors and outcome data in these
// tests are all written as JSON text.
json::value js(std::string_view text) { return platform::js::parseJson(text); }

// Builds an unqueued write with a fixed clientMutatedAt. Status, seq and dedupe key stay unset,
// since enqueueing assigns them.
Mutation write(std::string id, std::string action, std::string args) {
  Mutation m;
  m.id = std::move(id);
  m.action = std::move(action);
  m.args = js(args);
  m.clientMutatedAt = "2024-05-01T10:00:00.000Z";
  return m;
}

// The change's key is "<table>/<id>", the same form the docs table stores in its key column (for
// example 'actions/a1').
RowChange upsert(const std::string& table, const std::string& id, const std::string& title) {
  return {ChangeType::kUpsert, table + "/" + id, json::object{{"id", id}, {"title", title}}};
}

// The write channel stand-in: answers each send from a script (by args.id, then by action) and
// records what was sent, in order.
class FakeTransport final : public MutationTransport {
 public:
  // One recorded send: the action, the args.id it targeted (empty when args has no string id), the
  // idempotency id and the full args as sent.
  struct Sent {
    std::string action;
    std::string id;
    std::string sentMutationId;
    json::value args;
  };

  bool writeChannelJoined() const override { return joined; }
  // Records the send before deciding its answer, so a send that throws still appears in `sent`.
  // The lookup tries "<action> <id>" first, then "<id>" alone. With no scripted answer, or an
  // empty list of answers, the outcome is kOk with default data.
  Task<SendOutcome> send(std::string action, json::value args,
                         std::string sentMutationId) override {
    // args.id is taken only when args is an object whose "id" is a string; anything else yields
    // the empty string.
    std::string id =
        args.is_object() && args.as_object().contains("id") && args.as_object().at("id").is_string()
            ? std::string(args.as_object().at("id").as_string())
            : std::string();
    sent.push_back({action, id, sentMutationId, args});
    // Throwing models a failed connection: the pass ends at this write and leaves it pending.
    if (throwOn == id) throw Error("socket closed");
    auto it = answers.find(action + " " + id);
    if (it == answers.end()) it = answers.find(id);
    if (it == answers.end() || it->second.empty()) {
      SendOutcome ok;
      ok.kind = SendOutcome::Kind::kOk;
      co_return ok;
    }
    // The front answer is popped only while more than one remains, so the last scripted answer
    // repeats for every later send with that key.
    SendOutcome outcome = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    co_return outcome;
  }

  // Answers for `key` ("<action> <id>" or "<id>"), used in turn; the last one repeats.
  void answer(const std::string& key, SendOutcome outcome) { answers[key].push_back(outcome); }
  // Each entry is "<action>:<id>", in send order, which makes ordering assertions short.
  std::vector<std::string> sentIds() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.action + ":" + s.id);
    return out;
  }

  // Read by writeChannelJoined(); false makes a pass end as kNotAllowed before anything is read.
  bool joined = true;
  // The args.id whose send throws; cleared between runs so a resend can succeed.
  std::string throwOn;
  std::map<std::string, std::deque<SendOutcome>> answers;
  std::vector<Sent> sent;
};

// `errorsJson` must be JSON array text: as_array() throws on any other JSON value.
SendOutcome rejected(std::string errorsJson, std::optional<std::string> message = std::nullopt) {
  SendOutcome outcome;
  outcome.kind = SendOutcome::Kind::kRejected;
  outcome.errors = js(errorsJson).as_array();
  outcome.message = std::move(message);
  return outcome;
}

// Data defaults to JSON null. Tests that check the revision chain pass {"revisionId": ...} here.
SendOutcome accepted(std::string dataJson = "null") {
  SendOutcome outcome;
  outcome.kind = SendOutcome::Kind::kOk;
  outcome.data = js(dataJson);
  return outcome;
}

// An outcome of kind kUnreachable, which ends the pass just as a thrown send does, but with its
// own log line.
SendOutcome unreachable() {
  SendOutcome outcome;
  outcome.kind = SendOutcome::Kind::kUnreachable;
  return outcome;
}

class MutationQueueTest : public ::testing::Test {
 protected:
  // The store is opened on the host loop first, because the queue keeps a reference to it.
  MutationQueueTest() {
    store_ = env_.run([&] { return DocumentStore::open(env_.bridge(), kWs); });
    queue_ = makeQueue();
  }
  // Resets the queue before the store, on the loop: the store must outlive the queue.
  ~MutationQueueTest() override {
    env_.loop().runOnLoopAndWait([&] {
      queue_.reset();
      store_.reset();
    });
  }

  // Sent ids come out as "sent-1", "sent-2", and so on from a counter on the test object, so the
  // sequence continues across a queue rebuilt over the same store. The clock is fixed at
  // 1'700'000'000'000 ms, the value lastDrainAt() is checked against. Only "actions" has a create
  // recipe, so rows of every other table cannot be rebuilt.
  std::unique_ptr<MutationQueue> makeQueue() {
    MutationQueue::Options options;
    options.newSentId = [this] { return "sent-" + std::to_string(++sentCounter_); };
    options.nowMs = [] { return std::int64_t{1'700'000'000'000}; };
    options.createRecipe = [](std::string_view table) -> std::optional<CreateRecipe> {
      if (table != "actions") return std::nullopt;
      return CreateRecipe{"createAction", {"title", "notes?", "project_id?"}};
    };
    return std::make_unique<MutationQueue>(*store_, std::move(options));
  }

  // Opens a direct connection to the workspace file. Writes made through it bypass the queue, so
  // counters() is not refreshed by them.
  RawDb raw() { return RawDb(env_.databaseFile(kWs)); }

  // Runs the coroutine to completion on the loop; any exception it throws reaches the test.
  void enqueue(Mutation m) {
    env_.run([&]() -> Task<void> { co_await queue_->enqueue(std::move(m)); });
  }
  // Every change goes to the "actions" table. The change counter after the transaction is
  // returned.
  std::int64_t applyAndEnqueue(std::vector<RowChange> changes, Mutation m) {
    return env_.run([&]() -> Task<std::int64_t> {
      std::string table = "actions";
      co_return co_await queue_->applyLocalAndEnqueue(std::move(table), std::move(changes),
                                                      std::move(m));
    });
  }
  // Every row of the mutations table, whatever its status, ordered by seq and converted with the
  // store's row mapper.
  std::vector<Mutation> all() {
    return env_.run([&]() -> Task<std::vector<Mutation>> {
      json::array rows =
          co_await store_->database().all(std::string("SELECT * FROM mutations ORDER BY seq"));
      std::vector<Mutation> out;
      for (const json::value& row : rows) out.push_back(store::mutationFromRow(row.as_object()));
      co_return out;
    });
  }
  // "id:status" of every write in seq order, with "^blocker" when blocked.
  std::vector<std::string> queueState() {
    // For example "ux:failed^X" is a failed write whose blocked_by is X.
    std::vector<std::string> out;
    for (const Mutation& m : all()) {
      out.push_back(m.id + ":" + m.status + (m.blockedBy ? "^" + *m.blockedBy : ""));
    }
    return out;
  }
  // The rejection message is always "nope", which the blocking test reads back as the write's
  // error.
  std::vector<std::string> failWith(const std::string& id, std::string errorsJson) {
    return env_.run([&]() -> Task<std::vector<std::string>> {
      std::optional<std::string> message = "nope";
      std::optional<json::value> errors = js(errorsJson);
      co_return co_await queue_->failWithDependents(id, std::move(message), std::move(errors));
    });
  }
  // Only maySend, log, usage and requestDrain are given. stillCurrent, removeLocalRow, console and
  // nowMs stay unset, so the pass is never stale, deletes the stored row itself, and stamps the
  // time with the queue's own clock (the fixed nowMs from makeQueue).
  DrainReport drain(MutationTransport* transport) {
    return env_.run([&]() -> Task<DrainReport> {
      DrainHooks hooks;
      hooks.maySend = [this] { return maySend_; };
      hooks.log = [this](const std::string& line) { logs_.push_back(line); };
      hooks.usage = [this](const std::string& name, const json::object& props) {
        usage_.push_back(name + " " + json::serialize(props));
      };
      hooks.requestDrain = [this] { ++drainRequests_; };
      co_return co_await queue_->drainPass(transport, std::move(hooks));
    });
  }
  // Issues a fresh read of the three counts rather than returning the cached counters().
  QueueCounters counters() {
    return env_.run([&]() -> Task<QueueCounters> { co_return co_await queue_->refreshCounters(); });
  }
  // A row known only here (confirmed 0) with no write queued for it.
  void localOnly(const std::string& table, const std::string& id) {
    // applyLocal stores the row with confirmed 0 and queues nothing. The doc's title equals its
    // id, which is why a rebuild of A carries title "A".
    env_.run([&]() -> Task<void> {
      std::vector<RowChange> changes{
          {ChangeType::kUpsert, table + "/" + id, json::object{{"id", id}, {"title", id}}}};
      std::string name = table;
      co_await store_->applyLocal(std::move(name), std::move(changes));
    });
  }
  // Marks a queued write failed with these structured errors (or none) and blocker.
  void setFailed(const std::string& id, std::optional<std::string> errorsJson,
                 std::optional<std::string> blockedBy = std::nullopt) {
    // Raw SQL, bypassing the queue. It also clears dedupe_key, and it writes errors and blocked_by
    // as given, or NULL when absent.
    raw().exec("UPDATE mutations SET status = 'failed', dedupe_key = NULL, errors = " +
               (errorsJson ? "'" + *errorsJson + "'" : std::string("NULL")) +
               ", blocked_by = " + (blockedBy ? "'" + *blockedBy + "'" : std::string("NULL")) +
               " WHERE id = '" + id + "'");
  }
  // stillCurrent answers !stale_. When staleAfterLog_ is set, each log line counts it down, and
  // the line that brings it to 0 makes every later check fail. For example, with 2, the first line
  // leaves 1 and the second flips stale_.
  RepairHooks repairHooks() {
    RepairHooks hooks;
    hooks.stillCurrent = [this] { return !stale_; };
    hooks.log = [this](const std::string& line) {
      logs_.push_back(line);
      if (staleAfterLog_ && --staleAfterLog_ == 0) stale_ = true;  // the epoch moves on
    };
    return hooks;
  }
  // With no kept keys, the pass looks at every local-only row.
  RepairReport pushStranded(std::optional<std::vector<std::string>> kept = std::nullopt) {
    return env_.run([&]() -> Task<RepairReport> {
      RepairHooks hooks = repairHooks();
      co_return co_await queue_->pushStrandedRows(std::move(hooks), std::move(kept));
    });
  }
  RepairReport retryHealable() {
    return env_.run([&]() -> Task<RepairReport> {
      RepairHooks hooks = repairHooks();
      co_return co_await queue_->retryHealable(std::move(hooks));
    });
  }
  RepairReport discardUnsatisfiable() {
    return env_.run([&]() -> Task<RepairReport> {
      RepairHooks hooks = repairHooks();
      co_return co_await queue_->discardUnsatisfiable(std::move(hooks));
    });
  }
  RepairReport runRepairPasses() {
    return env_.run([&]() -> Task<RepairReport> {
      RepairHooks hooks = repairHooks();
      co_return co_await queue_->runRepairPasses(std::move(hooks));
    });
  }
  SignOutReadiness readiness(const SignOutAttempt& attempt) {
    return env_.run(
        [&]() -> Task<SignOutReadiness> { co_return co_await queue_->signOutReadiness(attempt); });
  }
  std::vector<std::string> retryForSignOut(SignOutAttempt& attempt, bool up) {
    return env_.run([&]() -> Task<std::vector<std::string>> {
      co_return co_await queue_->retryForSignOut(attempt, up);
    });
  }

  // Declared before store_ and queue_, so it is destroyed after them; the destructor has already
  // reset both on the loop.
  HostEnv env_;
  std::unique_ptr<DocumentStore> store_;
  std::unique_ptr<MutationQueue> queue_;
  int sentCounter_ = 0;
  bool maySend_ = true;
  int drainRequests_ = 0;
  std::vector<std::string> logs_;
  std::vector<std::string> usage_;
  bool stale_ = false;
  // Unlike stale_, this counter rearms itself: once it reaches 0 it stays 0, and the && stops any
  // further countdown.
  int staleAfterLog_ = 0;  // the epoch moves on after this many log lines (0: never)
};

// --- Enqueue ---

TEST_F(MutationQueueTest, ApplyLocalAndEnqueueWritesRowWriteAndCounterInOneTransaction) {
  // Discards the commands issued while the test was set up, so only those of the call below are
  // compared.
  env_.takeCommands();
  std::vector<RowChange> changes{upsert("actions", "a1", "Buy milk")};
  std::int64_t counter = applyAndEnqueue(
      changes, write("m1", "createAction", R"({"id":"a1","input":{"title":"Buy milk"}})"));
  // One transaction carries everything; one read then answers the counter and the counts.
  std::vector<std::string> commands = env_.takeCommands();
  // Exactly two host commands: one transaction holding the row, the write and the counter
  // increment, then one query reading the change counter and all three counts together.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"desktop_sqlite_transaction", "desktop_sqlite_all"}));
  // The store starts with no change_counter entry; one increment makes it 1.
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(queue_->counters(), (QueueCounters{1, 0, 0}));
  RawDb db = raw();
  EXPECT_EQ(db.text("SELECT confirmed FROM docs WHERE key = 'actions/a1'"), "0");
  // seq is stored as a real number. The first write of an empty table gets 1.
  EXPECT_EQ(db.text("SELECT status || ' ' || seq || ' ' || args FROM mutations WHERE id = 'm1'"),
            R"(pending 1.0 {"id":"a1","input":{"title":"Buy milk"}})");
  // This createAction write has no dedupe key; update writes do, as in the coalescing test.
  EXPECT_EQ(db.text("SELECT dedupe_key FROM mutations WHERE id = 'm1'"), "<null>");
}

// The counts read with the counter are the whole queue's, whatever else it holds.
TEST_F(MutationQueueTest, ApplyLocalAndEnqueueAnswersTheCounterWithTheQueuesCounts) {
  RawDb db = raw();
  // With the counter seeded at 41, the single increment inside the transaction answers 42.
  db.exec("INSERT INTO meta VALUES ('change_counter', '41')");
  // Writes in other statuses still count toward the largest seq, so the new write is placed after
  // seq 3. They also appear in the counts read along with the counter.
  db.exec(
      "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES"
      " ('f1', 1, 'updateAction', '{}', 't', 'failed'),"
      " ('d1', 2, 'updateAction', '{}', 't', 'discarded'),"
      " ('d2', 3, 'updateAction', '{}', 't', 'discarded')");
  std::vector<RowChange> changes{upsert("actions", "a1", "x")};
  EXPECT_EQ(applyAndEnqueue(changes, write("m1", "createAction", R"({"id":"a1"})")), 42);
  EXPECT_EQ(queue_->counters(), (QueueCounters{1, 1, 2}));
  // A separate refresh agrees with the counts cached by the enqueue.
  EXPECT_EQ(counters(), (QueueCounters{1, 1, 2}));
}

// A statement that fails anywhere in the transaction leaves neither the row nor the write.
TEST_F(MutationQueueTest, FailingStatementLeavesNeitherRowNorWrite) {
  // Each case installs an aborting trigger on one of the two tables the transaction writes, so the
  // statement fails either on the queue side or on the document side.
  struct Case {
    const char* trigger;
    const char* failure;
  } cases[] = {
      {"CREATE TRIGGER boom BEFORE INSERT ON mutations BEGIN SELECT RAISE(ABORT, 'queue "
       "full'); END",
       "queue full"},
      {"CREATE TRIGGER boom BEFORE INSERT ON docs BEGIN SELECT RAISE(ABORT, 'disk says no'); "
       "END",
       "disk says no"},
  };
  for (const Case& c : cases) {
    raw().exec(c.trigger);
    std::vector<RowChange> changes{upsert("actions", "a1", "x")};
    try {
      applyAndEnqueue(changes, write("m1", "createAction", R"({"id":"a1","input":{}})"));
      ADD_FAILURE() << "no failure for " << c.failure;
    } catch (const Error& e) {
      EXPECT_THAT(e.message(), HasSubstr(c.failure));
    }
    RawDb db = raw();
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs"), 0) << c.failure;
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM mutations"), 0) << c.failure;
    EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'change_counter'"), "<none>");
    db.exec("DROP TRIGGER boom");
  }
}

// With a journal state the store's guard refuses unguarded writes; the commit hook puts the
// whole change into a guarded transaction.
TEST_F(MutationQueueTest, CommitHookCarriesTheGuardOfAJournaledWorkspace) {
  // Once the workspace holds this journal key, the store refuses the default unguarded
  // transaction, and nothing is written.
  raw().exec("INSERT INTO meta VALUES ('vault_client_v2', '{\"v\":1}')");
  std::vector<RowChange> changes{upsert("actions", "a1", "x")};
  EXPECT_THROW(applyAndEnqueue(changes, write("m1", "createAction", R"({"id":"a1"})")), Error);
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 0);
  // The guarded transaction compares the journal key with its current value before running the
  // statements, so the same edit now goes through.
  queue_->setCommit([this](std::vector<Statement> statements) -> Task<void> {
    std::vector<store::GuardCompare> compares;
    compares.push_back({"vault_client_v2", std::string("{\"v\":1}")});
    co_await store_->guardedTransaction(std::move(compares), std::move(statements));
  });
  applyAndEnqueue(changes, write("m1", "createAction", R"({"id":"a1"})"));
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 1);
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations"), 1);
}

TEST_F(MutationQueueTest, UnboundWorkspaceQueuesNothing) {
  // Unbound, the document change is refused along with the write, because both belong to one
  // transaction that never starts.
  queue_->setBound(false);
  std::vector<RowChange> changes{upsert("actions", "a1", "x")};
  try {
    applyAndEnqueue(changes, write("m1", "createAction", R"({"id":"a1"})"));
    ADD_FAILURE() << "an unbound workspace queued";
  } catch (const UnboundQueueError& e) {
    EXPECT_EQ(e.message(), "an unbound workspace queues nothing");
  }
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM mutations"), 0);
}

TEST_F(MutationQueueTest, EnqueueIsIdempotentById) {
  enqueue(write("m1", "updateAction", R"({"id":"a1","input":{"title":"first"}})"));
  enqueue(write("m2", "updateAction", R"({"id":"a2","input":{"title":"other"}})"));
  // Same id, different content and a dedupe key that would coalesce m2: nothing changes.
  enqueue(write("m1", "updateAction", R"({"id":"a2","input":{"title":"second"}})"));
  std::vector<Mutation> rows = all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(json::serialize(rows[0].args), R"({"id":"a1","input":{"title":"first"}})");
  // The first write keeps seq 1 and its original args.
  EXPECT_EQ(rows[0].seq, 1);
  EXPECT_EQ(rows[1].id, "m2");
}

TEST_F(MutationQueueTest, SameFieldsOfSameRowCoalesceKeepingTheFirstExpectedRevision) {
  // The dedupe key is action, args.id and the input's field names sorted and comma-joined. m1 and
  // m3 share "updateAction|a1|expectedRevision,title"; m2's key ends in "notes".
  enqueue(write("m1", "updateAction",
                R"({"id":"a1","input":{"title":"one","expectedRevision":"r1"}})"));
  enqueue(write("m2", "updateAction", R"({"id":"a1","input":{"notes":"n"}})"));
  enqueue(write("m3", "updateAction",
                R"({"id":"a1","input":{"expectedRevision":"r2","title":"two"}})"));
  std::vector<Mutation> rows = all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "m2");  // a different field set stays its own write
  EXPECT_EQ(rows[1].id, "m3");
  // m3 gets 3, the largest seq present (m2's 2) plus 1.
  EXPECT_EQ(rows[1].seq, 3);  // after every remaining write
  EXPECT_EQ(json::serialize(rows[1].args),
            R"({"id":"a1","input":{"expectedRevision":"r1","title":"two"}})");
  EXPECT_EQ(rows[1].dedupeKey, "updateAction|a1|expectedRevision,title");
}

TEST_F(MutationQueueTest, CoalescingLeavesFailedWritesAlone) {
  // Only a pending write is replaced by a newer write with the same key. Here m1 is failed first,
  // so m2 is queued beside it.
  enqueue(write("m1", "updateAction", R"({"id":"a1","input":{"title":"one"}})"));
  env_.run([&]() -> Task<void> {
    std::string id = "m1";
    std::optional<std::string> error = "bad";
    co_await queue_->markFailed(std::move(id), std::move(error), std::nullopt);
  });
  enqueue(write("m2", "updateAction", R"({"id":"a1","input":{"title":"two"}})"));
  EXPECT_THAT(queueState(), ElementsAre("m1:failed", "m2:pending"));
}

// enqueueBefore places the write halfway between `target` and the nearest seq below it, using
// target - 1 when nothing lies below. {3,5}/5 gives (3+5)/2 = 4; {5}/5 gives (4+5)/2 = 4.5;
// {1,2,5}/2 gives (1+2)/2 = 1.5.
TEST_F(MutationQueueTest, EnqueueBeforeTakesTheMidpointAndDropsSupersededWrites) {
  struct Case {
    std::vector<double> seqs;  // seqs present before, all pending writes of other rows
    double target;
    double expected;
  } cases[] = {{{3, 5}, 5, 4}, {{5}, 5, 4.5}, {{1, 2, 5}, 2, 1.5}};
  for (const Case& c : cases) {
    // Seeded ids are "w" plus std::to_string(seq), for example "w3.000000". All of them target row
    // z.
    raw().exec("DELETE FROM mutations");
    for (double seq : c.seqs) {
      raw().exec(
          "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) "
          "VALUES ('w" +
          std::to_string(seq) + "', " + std::to_string(seq) +
          ", 'updateAction', '{\"id\":\"z\"}', 't', 'pending')");
    }
    env_.run([&]() -> Task<void> {
      Mutation m = write("heal:a1", "createAction", R"({"id":"a1","input":{}})");
      // An empty predicate; every seeded write is still present, so each expected seq depends only
      // on the seeded neighbours.
      std::function<bool(const Mutation&)> none;
      co_await queue_->enqueueBefore(c.target, std::move(m), std::move(none));
    });
    EXPECT_EQ(std::stod(raw().text("SELECT seq FROM mutations WHERE id = 'heal:a1'")), c.expected)
        << c.target;
  }
  // A superseded pending write goes and no longer counts as the neighbour below.
  raw().exec("DELETE FROM mutations");
  // u1 and u3 both target a1 and are deleted as superseded. That leaves u2 at seq 2 with nothing
  // below it.
  enqueue(write("u1", "updateAction", R"({"id":"a1","input":{"title":"t"}})"));  // seq 1
  enqueue(write("u2", "updateAction", R"({"id":"b1","input":{"title":"t"}})"));  // seq 2
  enqueue(write("u3", "updateAction", R"({"id":"a1","input":{"notes":"n"}})"));  // seq 3
  env_.run([&]() -> Task<void> {
    Mutation m = write("heal:a1", "createAction", R"({"id":"a1","input":{}})");
    std::function<bool(const Mutation&)> ofA1 = [](const Mutation& w) {
      return argsId(w.args) == std::optional<std::string>("a1");
    };
    co_await queue_->enqueueBefore(2, std::move(m), std::move(ofA1));
  });
  EXPECT_THAT(queueState(), ElementsAre("heal:a1:pending", "u2:pending"));
  EXPECT_EQ(all()[0].seq, 1.5);  // no write left below 2: midpoint of 1 and 2
}

// --- Blocking ---

TEST_F(MutationQueueTest, RejectedCreateStrandsItsDependentsUntilTheGroupIsRetried) {
  // cx introduces X; ux and cy refer to X; uy refers to Y, which cy introduces. uy is therefore
  // stranded transitively, and all three carry blocked_by X. "other" touches neither id and stays
  // pending.
  enqueue(write("cx", "createProject", R"({"id":"X","input":{"title":"p"}})"));
  enqueue(write("other", "updateAction", R"({"id":"Z","input":{"title":"z"}})"));
  enqueue(write("ux", "updateProject", R"({"id":"X","input":{"title":"q"}})"));
  enqueue(write("cy", "createAction", R"({"id":"Y","input":{"projectId":"X"}})"));
  enqueue(write("uy", "updateAction", R"({"id":"Y","input":{"title":"y"}})"));  // via Y
  // The rejected id comes first, then the stranded writes in seq order.
  EXPECT_THAT(failWith("cx", R"([{"type":"invalid_changes"}])"),
              ElementsAre("cx", "ux", "cy", "uy"));
  EXPECT_THAT(queueState(), ElementsAre("cx:failed", "other:pending", "ux:failed^X", "cy:failed^X",
                                        "uy:failed^X"));
  Mutation cx = all()[0];
  EXPECT_EQ(cx.error, "nope");
  EXPECT_EQ(json::serialize(*cx.errors), R"([{"type":"invalid_changes"}])");
  EXPECT_FALSE(all()[2].error.has_value());  // stranded writes carry no error of their own

  // Retrying the group by row id X returns the create and every write blocked by X to pending.
  std::vector<std::string> retried = env_.run([&]() -> Task<std::vector<std::string>> {
    std::string id = "X";
    co_return co_await queue_->retryGroup(std::move(id));
  });
  EXPECT_THAT(retried, ElementsAre("cx", "ux", "cy", "uy"));
  EXPECT_THAT(queueState(),
              ElementsAre("cx:pending", "other:pending", "ux:pending", "cy:pending", "uy:pending"));
  // The returned writes get their dedupe key recomputed from action, id and fields.
  EXPECT_EQ(all()[2].dedupeKey, "updateProject|X|title");  // fresh key, error cleared
  EXPECT_FALSE(all()[0].error.has_value());
}

TEST_F(MutationQueueTest, RejectedCreateDestroyedLocallyVanishesWithItsRowWrites) {
  // dx destroys X locally. When X's create is rejected, cx, ux and dx are deleted, since the row
  // was created and destroyed here and never reached the server.
  enqueue(write("cx", "createProject", R"({"id":"X","input":{}})"));
  enqueue(write("ux", "updateProject", R"({"id":"X","input":{"title":"q"}})"));
  enqueue(write("cy", "createAction", R"({"id":"Y","input":{"projectId":"X"}})"));
  enqueue(write("dx", "destroyProject", R"({"id":"X"})"));
  EXPECT_THAT(failWith("cx", R"([{"type":"forbidden"}])"), ElementsAre("cx", "ux", "cy", "dx"));
  // cy targets the other row, Y, so it stays failed behind X. Its id is still among those answered
  // as changed.
  EXPECT_THAT(queueState(), ElementsAre("cy:failed^X"));
}

TEST_F(MutationQueueTest, RejectedWriteWithoutIntroducedIdIsBlockedByAnEarlierFailedCreate) {
  enqueue(write("cx", "createProject", R"({"id":"X","input":{}})"));
  enqueue(write("ua", "updateAction", R"({"id":"A","input":{"projectId":"X"}})"));
  enqueue(write("ub", "updateAction", R"({"id":"B","input":{"title":"b"}})"));
  // Failing the update first: no failed creation yet, so no blocker.
  EXPECT_THAT(failWith("ub", "[]"), ElementsAre("ub"));
  // Only a failed write that introduces an id can become a blocker. Once cx is failed, rejecting
  // ua, which refers to X, sets blocked_by X.
  raw().exec("UPDATE mutations SET status = 'failed' WHERE id = 'cx'");
  EXPECT_THAT(failWith("ua", "[]"), ElementsAre("ua"));
  EXPECT_THAT(queueState(), ElementsAre("cx:failed", "ua:failed^X", "ub:failed"));
  // Failing an id the queue does not hold changes nothing and answers no ids.
  EXPECT_TRUE(failWith("gone", "[]").empty());
}

TEST_F(MutationQueueTest, TransitionsFollowTheirStatusRules) {
  enqueue(write("a", "updateAction", R"({"id":"A","input":{"t":1}})"));
  enqueue(write("b", "updateAction", R"({"id":"B","input":{"t":1}})"));
  enqueue(write("c", "updateAction", R"({"id":"C","input":{"t":1}})"));
  env_.run([&]() -> Task<void> {
    std::vector<std::string> discard{"c"};
    co_await queue_->markDiscarded(std::move(discard));
    std::string b = "b";
    std::string c = "c";
    std::optional<std::string> error = "x";
    // markFailed takes its arguments by value, so these named strings are copied here and are
    // still usable below.
    co_await queue_->markFailed(b, error, std::nullopt);
    // Neither applies to a write in another status.
    co_await queue_->forgetDiscarded(b);
    co_await queue_->discardFailed(c);
    std::vector<std::string> retry{"a", "c"};
    co_await queue_->retryMutations(std::move(retry));  // a is pending, c discarded: no change
  });
  EXPECT_THAT(queueState(), ElementsAre("a:pending", "b:failed", "c:discarded"));
  // The discarded write has no dedupe key, so a later write with the same fields cannot coalesce
  // with it.
  EXPECT_FALSE(all()[2].dedupeKey.has_value());
  EXPECT_EQ(counters(), (QueueCounters{1, 1, 1}));
  env_.run([&]() -> Task<void> {
    std::string b = "b";
    std::string c = "c";
    // Forgetting a discarded write and discarding a failed one both delete the row.
    co_await queue_->forgetDiscarded(c);
    co_await queue_->discardFailed(b);
  });
  EXPECT_THAT(queueState(), ElementsAre("a:pending"));
  EXPECT_EQ(counters(), (QueueCounters{1, 0, 0}));
  EXPECT_EQ(queue_->counters(), (QueueCounters{1, 0, 0}));
}

// --- Draining ---

TEST_F(MutationQueueTest, DrainSendsInOrderAndResumesAtTheSameWriteAfterAHalt) {
  // Three writes to different rows, so nothing coalesces and the sends follow seq order.
  enqueue(write("m1", "updateAction", R"({"id":"a","input":{"title":"1"}})"));
  enqueue(write("m2", "updateAction", R"({"id":"b","input":{"title":"2"}})"));
  enqueue(write("m3", "updateAction", R"({"id":"c","input":{"title":"3"}})"));
  struct Case {
    const char* name;
    bool throws;
    const char* logLine;
  } cases[] = {
      {"unreachable", false,
       "drain halted: could not reach the server running \"updateAction\", kept queued"},
      {"connection failed", true,
       "drain halted: connection failed running \"updateAction\", kept queued"},
  };
  // One transport serves both cases; its record and script are cleared each time. In the throwing
  // case m1 is already gone, so the first send is b's.
  FakeTransport transport;
  for (const Case& c : cases) {
    transport.sent.clear();
    transport.answers.clear();
    transport.throwOn = c.throws ? "b" : "";
    // First case: a is accepted by default and deleted, then b is unreachable. The pass halts at
    // b, and b and c stay pending.
    if (!c.throws) transport.answer("b", unreachable());
    logs_.clear();
    DrainReport report = drain(&transport);
    EXPECT_EQ(report.end, DrainEnd::kHalted) << c.name;
    EXPECT_THAT(logs_, ElementsAre(c.logLine));
    // Every write got its idempotency id before the first send.
    for (const Mutation& m : all()) EXPECT_TRUE(m.sentMutationId.has_value()) << m.id;
    if (!c.throws) {
      EXPECT_THAT(transport.sentIds(), ElementsAre("updateAction:a", "updateAction:b"));
      EXPECT_THAT(queueState(), ElementsAre("m2:pending", "m3:pending"));
    } else {
      EXPECT_THAT(transport.sentIds(), ElementsAre("updateAction:b"));
    }
  }
  // m1 is gone by now, so the first row is m2; its stored id must be reused on the resend.
  std::string sentForB = all()[0].sentMutationId.value();
  transport.throwOn.clear();
  transport.sent.clear();
  DrainReport report = drain(&transport);
  EXPECT_EQ(report.end, DrainEnd::kEmpty);
  EXPECT_THAT(report.done, ElementsAre("m2", "m3"));
  EXPECT_THAT(transport.sentIds(), ElementsAre("updateAction:b", "updateAction:c"));
  EXPECT_EQ(transport.sent[0].sentMutationId, sentForB);  // the resend reuses the same id
  EXPECT_EQ(queue_->counters(), (QueueCounters{0, 0, 0}));
  // The last-drain stamp comes from the queue's nowMs option, because the drain hooks set no
  // clock.
  EXPECT_EQ(queue_->lastDrainAt(), 1'700'000'000'000);
}

// After a restart (a new queue over the same file), a write whose id was recorded before the
// crash is resent with that id.
TEST_F(MutationQueueTest, SentIdSurvivesARestart) {
  // The thrown send happens after the id was recorded, so the stored id survives the thrown pass.
  enqueue(write("m1", "updateAction", R"({"id":"a","input":{"title":"1"}})"));
  FakeTransport transport;
  transport.throwOn = "a";
  drain(&transport);
  std::string first = transport.sent.at(0).sentMutationId;
  // The new queue has fresh in-memory state, but its id counter continues. An id of "sent-1" on
  // the resend therefore shows it was read from the stored row, not freshly generated.
  env_.loop().runOnLoopAndWait([&] { queue_ = makeQueue(); });
  transport.throwOn.clear();
  transport.sent.clear();
  drain(&transport);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(transport.sent[0].sentMutationId, first);
}

// Both refusals end the pass before any read: nothing is sent and no idempotency id is recorded.
TEST_F(MutationQueueTest, NoPassRunsWhenSendingIsNotAllowed) {
  enqueue(write("m1", "updateAction", R"({"id":"a","input":{"title":"1"}})"));
  FakeTransport transport;
  maySend_ = false;
  EXPECT_EQ(drain(&transport).end, DrainEnd::kNotAllowed);
  maySend_ = true;
  transport.joined = false;
  EXPECT_EQ(drain(&transport).end, DrainEnd::kNotAllowed);
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_FALSE(all()[0].sentMutationId.has_value());
  // With no connection at all the pass runs and the first send is unreachable.
  EXPECT_EQ(drain(nullptr).end, DrainEnd::kHalted);
  EXPECT_THAT(queueState(), ElementsAre("m1:pending"));
}

// Each outcome class, end to end: what is left of the write and of its row.
TEST_F(MutationQueueTest, DrainFilesEachOutcomeByItsRetryClass) {
  struct Case {
    const char* action;
    const char* args;
    SendOutcome answer;
    const char* state;  // "<none>" when the write is gone
    const char* logLine;
  } cases[] = {
      {"updateAction", R"({"id":"a1","input":{"title":"t"}})", accepted(), "<none>", nullptr},
      {"destroyAction", R"({"id":"a1"})", rejected(R"([{"type":"not_found"}])"), "<none>",
       "\"destroyAction\" had nothing left to do, its target is already gone"},
      {"answerReviewBlockValue", R"({"id":"a1","input":{"value":1}})",
       rejected(R"([{"type":"legacy_review_retired"}])"), "discarded",
       "\"answerReviewBlockValue\" refused: legacy review writes are retired for this account "
       "(write discarded; see Sync debug)"},
      {"updateAction", R"({"id":"a1","input":{"title":"t"}})",
       rejected(R"([{"type":"forbidden"}])", "not yours"), "failed",
       "\"updateAction\" rejected by server: not yours"},
      {"updateAction", R"({"id":"a1","input":{"title":"t"}})",
       rejected(R"([{"type":"invalid_changes"}])"), "failed",
       "\"updateAction\" rejected by server: no message"},
      // not_found with nothing to rebuild (no local row): an ordinary rejection.
      {"updateAction", R"({"id":"a1","input":{"title":"t"}})",
       rejected(R"([{"type":"not_found"}])"), "failed",
       "\"updateAction\" rejected by server: no message"},
      {"materializeEventSeries", R"({"id":"a1"})", accepted(), "discarded",
       "\"materializeEventSeries\" no longer exists (write discarded; see Sync debug)"},
  };
  // A distinct write id per case. The table is emptied after each case, so no case's write
  // coalesces with an earlier one.
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "w" + std::to_string(n++);
    enqueue(write(id, c.action, c.args));
    FakeTransport transport;
    // Keyed by the row id alone, so the answer applies whatever action the case sends.
    transport.answer("a1", c.answer);
    logs_.clear();
    drain(&transport);
    EXPECT_EQ(raw().text("SELECT status FROM mutations WHERE id = '" + id + "'"), c.state)
        << c.action;
    if (c.logLine != nullptr) {
      EXPECT_THAT(logs_, ElementsAre(c.logLine)) << c.action;
    } else {
      EXPECT_TRUE(logs_.empty());
    }
    // Each case starts from an empty queue. The docs table stays empty throughout, so not_found on
    // an update finds no local row to rebuild.
    raw().exec("DELETE FROM mutations");
  }
  // The retired action was never sent.
  FakeTransport transport;
  // splitEventSeriesFrom goes through a drain without a single send reaching the transport.
  enqueue(write("r", "splitEventSeriesFrom", R"({"id":"s"})"));
  drain(&transport);
  EXPECT_TRUE(transport.sent.empty());
}

TEST_F(MutationQueueTest, DeletedRefusalRemovesTheRowAndSetsAsideItsLaterWritesOnly) {
  // Only u1 comes with a local row (actions/X, unconfirmed); the later writes are enqueued alone.
  std::vector<RowChange> changes{upsert("actions", "X", "x")};
  applyAndEnqueue(changes, write("u1", "updateAction", R"({"id":"X","input":{"title":"a"}})"));
  enqueue(write("u2", "updateAction", R"({"id":"X","input":{"notes":"b"}})"));
  enqueue(write("o1", "updateAction", R"({"id":"Y","input":{"title":"c"}})"));
  enqueue(write("c2", "createAction", R"({"id":"X","input":{"title":"again"}})"));
  enqueue(write("u3", "updateAction", R"({"id":"X","input":{"done":true}})"));
  FakeTransport transport;
  // Every updateAction of X, before and after the re-creation, is refused as deleted.
  transport.answer("updateAction X", rejected(R"([{"type":"deleted"}])"));
  DrainReport report = drain(&transport);
  // u1's refusal removes the local row and sets aside u2, the later write on X, without sending
  // it. The create c2 is sent and accepted. u3, after the re-creation, is refused again and set
  // aside on its own.
  EXPECT_THAT(report.discarded, ElementsAre("u1", "u2", "u3"));
  EXPECT_THAT(transport.sentIds(),
              ElementsAre("updateAction:X", "updateAction:Y", "createAction:X", "updateAction:X"));
  // u3 came after the re-creation; the script answers "deleted" to it as well.
  EXPECT_THAT(queueState(), ElementsAre("u1:discarded", "u2:discarded", "u3:discarded"));
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs WHERE key = 'actions/X'"), 0);
  // The count covers the refused write and the one it set aside: u1 and u2 make 2. The second
  // refusal has no local row left to remove and sets aside only u3.
  EXPECT_EQ(logs_.at(0),
            "\"updateAction\" refused: X was deleted elsewhere, local copy removed (2 write(s) "
            "set aside; see Sync debug)");
  EXPECT_EQ(logs_.at(1),
            "\"updateAction\" refused: X was deleted elsewhere, nothing left here to remove (1 "
            "write(s) set aside; see Sync debug)");
}

TEST_F(MutationQueueTest, RejectionFailsDependentsAndLaterWritesStillGo) {
  // cy introduces Y with projectId X, and uy refers to Y, so rejecting cx strands both. oz targets
  // Z and is still sent in the same pass.
  enqueue(write("cx", "createProject", R"({"id":"X","input":{}})"));
  enqueue(write("cy", "createAction", R"({"id":"Y","input":{"projectId":"X"}})"));
  enqueue(write("uy", "updateAction", R"({"id":"Y","input":{"title":"t"}})"));
  enqueue(write("oz", "updateAction", R"({"id":"Z","input":{"title":"t"}})"));
  FakeTransport transport;
  transport.answer("X", rejected(R"([{"type":"required"}])", "title is required"));
  DrainReport report = drain(&transport);
  EXPECT_THAT(transport.sentIds(), ElementsAre("createProject:X", "updateAction:Z"));
  EXPECT_THAT(report.failed, ElementsAre("cx", "cy", "uy"));
  EXPECT_THAT(logs_, ElementsAre("\"createProject\" rejected by server: title is required (+2 "
                                 "write(s) it stranded)"));
  // A "required" rejection is reported with error_class "validation" and retry false.
  EXPECT_THAT(usage_,
              ElementsAre(R"(sync_write_rejected {"error_class":"validation","retry":false})"));
  // The pass refreshes the counts at its end, giving 0 pending and 3 failed.
  EXPECT_EQ(queue_->counters(), (QueueCounters{0, 3, 0}));

  // The network is back: every failed write returns, and recovery is reported per write.
  std::int64_t retried =
      env_.run([&]() -> Task<std::int64_t> { co_return co_await queue_->retryDeadLetters(); });
  EXPECT_EQ(retried, 3);
  transport.answers.clear();
  transport.sent.clear();
  usage_.clear();
  drain(&transport);
  EXPECT_THAT(transport.sentIds(),
              ElementsAre("createProject:X", "createAction:Y", "updateAction:Y"));
  // Each remembered write emits one sync_recovered when it is accepted, three in all.
  EXPECT_THAT(usage_, ElementsAre("sync_recovered {}", "sync_recovered {}", "sync_recovered {}"));
  EXPECT_EQ(queue_->counters(), (QueueCounters{0, 0, 0}));
}

TEST_F(MutationQueueTest, NotFoundOnAnUnsentRowQueuesItsRebuildAhead) {
  // The row exists locally, unconfirmed; its create never reached the server.
  std::vector<RowChange> changes{
      {ChangeType::kUpsert, "actions/X",
       json::object{{"id", "X"}, {"title", "t"}, {"notes?", "n"}, {"extra", 1}}}};
  // The local row carries an "extra" field the recipe does not list; the rebuild below leaves it
  // out.
  applyAndEnqueue(changes,
                  write("tag", "addTagToAction", R"({"id":"T","input":{"actionId":"X"}})"));
  enqueue(write("ux", "updateAction", R"({"id":"X","input":{"title":"t"}})"));
  FakeTransport transport;
  // The tag write refers to X through input.actionId. X is a local unconfirmed row with no queued
  // create, so not_found triggers a rebuild.
  transport.answer("addTagToAction T", rejected(R"([{"type":"not_found"}])"));
  DrainReport report = drain(&transport);
  EXPECT_EQ(report.end, DrainEnd::kRepairQueued);
  EXPECT_EQ(drainRequests_, 1);
  // The rebuild is queued and the pass ends as kRepairQueued, asking for one more pass.
  EXPECT_THAT(logs_, ElementsAre("rebuilding actions/X, the server never received its create"));
  // The update of X is superseded by the full re-creation placed before the failed write.
  EXPECT_THAT(queueState(), ElementsAre("heal:X:pending", "tag:pending"));
  Mutation heal = all()[0];
  // tag holds seq 1 with nothing below it, so the rebuild goes halfway between 0 and 1.
  EXPECT_EQ(heal.seq, 0.5);
  EXPECT_EQ(heal.action, "createAction");
  // The input holds only the recipe's fields present in the row, plus syncRepair: true.
  EXPECT_EQ(json::serialize(heal.args),
            R"({"id":"X","input":{"title":"t","notes":"n","syncRepair":true}})");

  transport.answers.clear();
  transport.sent.clear();
  drain(&transport);
  EXPECT_THAT(transport.sentIds(), ElementsAre("createAction:X", "addTagToAction:T"));
  // A second not_found for the same row is not repaired again: the write fails.
  enqueue(write("tag2", "addTagToAction", R"({"id":"T2","input":{"actionId":"X"}})"));
  transport.answer("T2", rejected(R"([{"type":"not_found"}])"));
  drain(&transport);
  EXPECT_THAT(queueState(), ElementsAre("tag2:failed"));
}

TEST_F(MutationQueueTest, UnconfirmedUserSettingsAreSentAsUpsertAndNotFoundRetriesAsUpsert) {
  // No docs row for u1 exists yet, so the settings update is sent as upsertUserSettings.
  enqueue(write("s1", "updateUserSettings", R"({"id":"u1","input":{"theme":"dark"}})"));
  FakeTransport transport;
  drain(&transport);
  EXPECT_THAT(transport.sentIds(), ElementsAre("upsertUserSettings:u1"));

  // With a confirmed (1) settings row, the update goes out as updateUserSettings.
  raw().exec("INSERT INTO docs VALUES ('user_settings/u1', 'user_settings', 'u1', '{}', 1)");
  enqueue(write("s2", "updateUserSettings", R"({"id":"u1","input":{"theme":"light"}})"));
  transport.sent.clear();
  // After its not_found, the write is resent in the same pass as an upsert with the same
  // idempotency id. The upsert is accepted, and the queue ends empty.
  transport.answer("updateUserSettings u1", rejected(R"([{"type":"not_found"}])"));
  drain(&transport);
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_THAT(transport.sentIds(), ElementsAre("updateUserSettings:u1", "upsertUserSettings:u1"));
  EXPECT_EQ(transport.sent[0].sentMutationId, transport.sent[1].sentMutationId);
  EXPECT_TRUE(all().empty());
}

TEST_F(MutationQueueTest, ExpectedRevisionFollowsTheEnginesOwnRevisionChain) {
  enqueue(write("b1", "answerReviewBlockValue",
                R"({"id":"B","input":{"value":1,"expectedRevision":"r1"}})"));
  FakeTransport transport;
  // The accepted outcome's data.revisionId is recorded as the successor of the revision the write
  // expected: r1 to r2.
  SendOutcome ok = accepted(R"({"revisionId":"r2"})");
  transport.answer("B", ok);
  drain(&transport);
  EXPECT_EQ(queue_->revisionSuccessor("r1"), "r2");
  // A write queued with the old revision is sent with the newest one known.
  raw().exec(
      "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES "
      "('b2', 9, 'answerReviewBlockValue', "
      "'{\"id\":\"B\",\"input\":{\"value\":2,\"expectedRevision\":\"r1\"}}', 't', "
      "'pending')");
  SendOutcome ok3 = accepted(R"({"revisionId":"r3"})");
  transport.answers.clear();
  transport.answer("B", ok3);
  transport.sent.clear();
  drain(&transport);
  ASSERT_EQ(transport.sent.size(), 1u);
  // Before the send, expectedRevision follows the chain from r1 to r2. The walk is bounded by
  // kRevisionChainSteps.
  EXPECT_EQ(json::serialize(transport.sent[0].args),
            R"({"id":"B","input":{"value":2,"expectedRevision":"r2"}})");
  EXPECT_EQ(queue_->revisionSuccessor("r2"), "r3");
}

// --- Repair passes ---

constexpr const char* kNotFound = R"([{"type":"not_found"}])";

TEST_F(MutationQueueTest, PushStrandedRowsRebuildsLocalOnlyRowsBeforeTheirFirstQueuedWrite) {
  // A is local-only with no queued create; fa (failed) and ua (pending) name it in args.id.
  localOnly("actions", "A");        // queued writes of A: a failed one, then a pending update
  localOnly("actions", "B");        // nothing queued: its rebuild goes to the end
  localOnly("actions", "C");        // a queued create introduces it
  localOnly("user_settings", "S");  // never pushed
  localOnly("projects", "P");       // no create recipe
  // D is confirmed (flag 1), so it is not local-only and is never pushed.
  raw().exec("INSERT INTO docs VALUES ('actions/D', 'actions', 'D', '{\"id\":\"D\"}', 1)");
  // Seqs: o1 1, fa 2, ua 3, cc 4.
  enqueue(write("o1", "updateAction", R"({"id":"Z","input":{"title":"z"}})"));
  enqueue(write("fa", "completeAction", R"({"id":"A","input":{}})"));
  enqueue(write("ua", "updateAction", R"({"id":"A","input":{"title":"new"}})"));
  enqueue(write("cc", "createAction", R"({"id":"C","input":{"title":"c"}})"));
  // Pass 1 counts failed writes as queued too. fa's errors do not stop A from being pushed, since
  // fa does not introduce A.
  setFailed("fa", std::string(kNotFound));

  RepairReport report = pushStranded();
  EXPECT_TRUE(report.complete);
  // C is introduced by cc, S is a user_settings row, P has no recipe, and D is confirmed, so only
  // A and B are pushed. The order of pushes is not asserted here.
  EXPECT_THAT(report.pushed, ::testing::UnorderedElementsAre("actions/A", "actions/B"));
  EXPECT_THAT(logs_, ::testing::UnorderedElementsAre(
                         "pushing actions/A, the server has never received it",
                         "pushing actions/B, the server has never received it"));
  // heal:A sits between o1 and the failed fa; the pending update of A is superseded.
  EXPECT_THAT(queueState(), ElementsAre("o1:pending", "heal:A:pending", "fa:failed", "cc:pending",
                                        "heal:B:pending"));
  std::vector<Mutation> rows = all();
  // heal:A goes before fa, the earliest queued write whose args.id is A, halfway between o1's 1
  // and fa's 2. ua, a pending update of A, is superseded and deleted.
  EXPECT_EQ(rows[1].seq, 1.5);
  EXPECT_EQ(rows[1].action, "createAction");
  EXPECT_EQ(json::serialize(rows[1].args), R"({"id":"A","input":{"title":"A","syncRepair":true}})");
  // B has no queued write, so its rebuild goes last: largest seq 4 plus 1 is 5.
  EXPECT_EQ(rows[4].seq, 5);
  // Pending: o1, heal:A, cc and heal:B make 4. Failed: fa makes 1.
  EXPECT_EQ(queue_->counters(), (QueueCounters{4, 1, 0}));  // refreshed by the pass
  EXPECT_EQ(queue_->repaired().count("A"), 1u);

  // Run again: the rebuilds introduce A and B now, so nothing more is queued.
  logs_.clear();
  // The queued heal writes now introduce A and B, so a second run finds nothing to push and logs
  // nothing.
  EXPECT_TRUE(pushStranded().pushed.empty());
  EXPECT_TRUE(logs_.empty());
  EXPECT_EQ(all().size(), 5u);
}

TEST_F(MutationQueueTest, PushStrandedRowsWithKeptKeysPushesOnlyThose) {
  localOnly("actions", "E");
  localOnly("actions", "G");
  // Only the given keys are considered: E is local-only but not listed, and the user_settings key
  // is excepted.
  std::vector<std::string> kept{"actions/G", "user_settings/S"};
  RepairReport report = pushStranded(kept);
  EXPECT_THAT(report.pushed, ElementsAre("actions/G"));
  EXPECT_THAT(queueState(), ElementsAre("heal:G:pending"));
}

TEST_F(MutationQueueTest, RetryHealableRequeuesFailedWritesWaitingOnAnOrphanedRow) {
  // P has no recipe, so pass 1 would never rebuild it.
  localOnly("projects", "P");  // orphaned: nothing queued introduces it
  localOnly("actions", "C");   // not orphaned: a queued (failed) create introduces it
  // D is confirmed, so ud's not_found does not count as waiting on an orphaned row.
  raw().exec("INSERT INTO docs VALUES ('actions/D', 'actions', 'D', '{\"id\":\"D\"}', 1)");
  enqueue(write("h1", "createAction", R"({"id":"H","input":{"projectId":"P"}})"));
  enqueue(write("cc", "createAction", R"({"id":"C","input":{}})"));
  enqueue(write("uc", "updateAction", R"({"id":"C","input":{"title":"t"}})"));
  enqueue(write("ud", "updateAction", R"({"id":"D","input":{"title":"t"}})"));
  enqueue(write("hp", "updateProject", R"({"id":"P","input":{"title":"t"}})"));
  // h1 refers to P in input.projectId and is also blocked by P.
  setFailed("h1", std::string(kNotFound), "P");
  setFailed("cc", R"([{"type":"required"}])");
  // C is introduced by the failed cc, so C is not orphaned, and uc stays failed behind it.
  setFailed("uc", std::nullopt, "C");
  setFailed("ud", std::string(kNotFound));

  RepairReport report = retryHealable();
  EXPECT_THAT(report.requeued, ElementsAre("h1"));
  // Only h1 goes back to pending. hp was already pending and is untouched.
  EXPECT_THAT(queueState(),
              ElementsAre("h1:pending", "cc:failed", "uc:failed^C", "ud:failed", "hp:pending"));
  EXPECT_THAT(logs_, ElementsAre("re-queued 1 write(s) waiting on a row the server never "
                                 "received"));
  // Pending: h1 and hp make 2. Failed: cc, uc and ud make 3.
  EXPECT_EQ(queue_->counters(), (QueueCounters{2, 3, 0}));
  // Nothing left to heal: no line.
  logs_.clear();
  // An empty pass writes no log line at all.
  EXPECT_TRUE(retryHealable().requeued.empty());
  EXPECT_TRUE(logs_.empty());
}

TEST_F(MutationQueueTest, DiscardUnsatisfiableClearsDestroysAndSetsAsideWritesOnVanishedRows) {
  localOnly("actions", "L");
  // cn, pending, introduces N, so a failed write naming N can still be satisfied.
  enqueue(write("cn", "createAction", R"({"id":"N","input":{}})"));  // pending: introduces N
  struct Case {
    const char* id;
    const char* action;
    const char* args;
    std::optional<std::string> errors;
    const char* after;
  };
  // Each write is enqueued, then marked failed with its errors.
  const Case cases[] = {
      {"d1", "destroyAction", R"({"id":"Q"})", kNotFound, "(deleted)"},
      {"r1", "removeTagFromAction", R"({"id":"Q2","input":{"tagId":"T"}})", kNotFound, "(deleted)"},
      {"u1", "updateAction", R"({"id":"V","input":{"title":"t"}})", kNotFound, "discarded"},
      {"k2", "createAction", R"({"id":"K2","input":{"projectId":"GONE"}})", kNotFound, "discarded"},
      // Refers to a row that exists here, unconfirmed: its rebuild may still come.
      {"u2", "updateAction", R"({"id":"L","input":{"title":"t"}})", kNotFound, "failed"},
      // One of its ids is introduced by a queued write.
      {"u3", "addTagToAction", R"({"id":"T2","input":{"actionId":"N"}})", kNotFound, "failed"},
      // Its only referenced id is the one it introduces: nothing to judge it by.
      {"c1", "createAction", R"({"id":"K","input":{"title":"t"}})", kNotFound, "failed"},
      {"s1", "updateUserSettings", R"({"id":"S","input":{"theme":"dark"}})", kNotFound, "failed"},
      {"v1", "updateAction", R"({"id":"W","input":{"title":""}})", R"([{"type":"required"}])",
       "failed"},
      {"f1", "destroyAction", R"({"id":"Q3"})", R"([{"type":"forbidden"}])", "failed"},
      {"b1", "updateAction", R"({"id":"V2","input":{}})", std::nullopt, "failed"},
  };
  // Writes target different rows (or different field sets), so none coalesce; seqs follow the case
  // order.
  for (const Case& c : cases) {
    enqueue(write(c.id, c.action, c.args));
    setFailed(c.id, c.errors);
  }
  RepairReport report = discardUnsatisfiable();
  // Reports list ids in the order the writes were queued.
  EXPECT_THAT(report.cleared, ElementsAre("d1", "r1"));
  EXPECT_THAT(report.setAside, ElementsAre("u1", "k2"));
  std::map<std::string, std::string> status;
  for (const Mutation& m : all()) status[m.id] = m.status;
  for (const Case& c : cases) {
    std::string after = status.count(c.id) ? status[c.id] : "(deleted)";
    EXPECT_EQ(after, c.after) << c.id;
  }
  EXPECT_EQ(status["cn"], "pending");
  EXPECT_THAT(logs_,
              ElementsAre("cleared 2 write(s) whose target was already gone",
                          "set aside 2 write(s) against rows that no longer exist anywhere; see "
                          "Sync debug"));
  // Pending: cn. Failed: u2, u3, c1, s1, v1, f1 and b1 make 7. Discarded: u1 and k2 make 2. The
  // destroys d1 and r1 are gone.
  EXPECT_EQ(queue_->counters(), (QueueCounters{1, 7, 2}));
}

// One fixture where every pass has something to do, so the log shows their order.
class RepairPassesTest : public MutationQueueTest {
 protected:
  // Setup for all four passes: pass 1 pushes A and A2; pass 2 re-queues h, whose P has no recipe
  // and stays orphaned; pass 3 clears d and sets aside u; pass 4 returns w.
  RepairPassesTest() {
    localOnly("actions", "A");   // pass 1 pushes it
    localOnly("actions", "A2");  // and this one
    localOnly("projects", "P");  // no recipe: stays orphaned, pass 2 re-queues h
    enqueue(write("h", "updateAction", R"({"id":"H","input":{"projectId":"P"}})"));
    enqueue(write("d", "destroyAction", R"({"id":"Q"})"));
    enqueue(write("u", "updateAction", R"({"id":"V","input":{"title":"t"}})"));
    enqueue(write("w", "updateAction", R"({"id":"W","input":{"title":""}})"));
    // h's class is server_error, not not_found; pass 2 re-queues it only because it refers to the
    // orphaned P.
    setFailed("h", R"([{"type":"server_error"}])");
    setFailed("d", std::string(kNotFound));
    setFailed("u", std::string(kNotFound));
    setFailed("w", R"([{"type":"required"}])");
  }
};

TEST_F(RepairPassesTest, RunsTheFourPassesInOrder) {
  RepairReport report = runRepairPasses();
  EXPECT_TRUE(report.complete);
  EXPECT_EQ(report.passesRun, 4);
  EXPECT_THAT(logs_,
              ElementsAre("pushing actions/A, the server has never received it",
                          "pushing actions/A2, the server has never received it",
                          "re-queued 1 write(s) waiting on a row the server never received",
                          "cleared 1 write(s) whose target was already gone",
                          "set aside 1 write(s) against rows that no longer exist anywhere; see "
                          "Sync debug",
                          "re-queued 1 write(s) the server had refused, the network is back"));
  EXPECT_THAT(report.requeued, ElementsAre("h"));
  EXPECT_EQ(report.deadLetters, 1);
  // d is deleted. Neither heal write has a queued write naming its row, so both go to the end (seq
  // 5 and 6), after w.
  EXPECT_THAT(queueState(), ElementsAre("h:pending", "u:discarded", "w:pending", "heal:A:pending",
                                        "heal:A2:pending"));
  // Only the dead letter counts as retried after a failure.
  EXPECT_EQ(queue_->retriedAfterFailure(), (std::set<std::string>{"w"}));
  // Pending: h, w, heal:A and heal:A2 make 4. Discarded: u makes 1. Nothing is left failed.
  EXPECT_EQ(queue_->counters(), (QueueCounters{4, 0, 1}));
}

TEST_F(RepairPassesTest, AbandonsWhenTheEpochMovesOn) {
  // The epoch moves on right after the first push: the second row and passes 2-4 wait.
  staleAfterLog_ = 1;
  // The first push's log line flips the epoch. That push is already committed, and the pass stops
  // before the next row.
  RepairReport report = runRepairPasses();
  EXPECT_FALSE(report.complete);
  EXPECT_EQ(report.passesRun, 1);
  EXPECT_EQ(report.pushed.size(), 1u);
  EXPECT_EQ(logs_.size(), 1u);
  EXPECT_THAT(queueState(),
              ElementsAre("h:failed", "d:failed", "u:failed", "w:failed",
                          report.pushed[0] == "actions/A" ? "heal:A:pending" : "heal:A2:pending"));

  // Moving on during pass 2 (after its commit) stops before passes 3 and 4.
  stale_ = false;
  logs_.clear();
  // The second run pushes the row left over, and its line takes the count to 1. Pass 2 commits h
  // and logs, which takes it to 0; passes 3 and 4 never start.
  staleAfterLog_ = 2;  // the second push, then pass 2's line
  report = runRepairPasses();
  EXPECT_FALSE(report.complete);
  EXPECT_EQ(report.passesRun, 2);
  EXPECT_THAT(queueState(),
              ElementsAre("h:pending", "d:failed", "u:failed", "w:failed",
                          ::testing::StartsWith("heal:"), ::testing::StartsWith("heal:")));

  // Stale from the start: nothing at all.
  logs_.clear();
  // stale_ is still true from the run before, so the passes stop at their first check: nothing
  // runs and nothing changes.
  std::vector<std::string> before = queueState();
  report = runRepairPasses();
  EXPECT_EQ(report.passesRun, 0);
  EXPECT_EQ(queueState(), before);
  EXPECT_TRUE(logs_.empty());
}

// --- Sign-out ---

TEST_F(MutationQueueTest, SignOutReadinessCountsAndRetriesOncePerAttempt) {
  enqueue(write("p1", "updateAction", R"({"id":"A","input":{"title":"a"}})"));
  enqueue(write("o1", "updateAction", R"({"id":"B","input":{"title":"b"}})"));
  enqueue(write("o2", "updateAction", R"({"id":"C","input":{"title":"c"}})"));
  enqueue(write("v1", "updateAction", R"({"id":"D","input":{"title":""}})"));
  enqueue(write("f1", "updateAction", R"({"id":"E","input":{"title":"e"}})"));
  enqueue(write("n1", "updateAction", R"({"id":"F","input":{"title":"f"}})"));
  enqueue(write("x1", "updateAction", R"({"id":"G","input":{"title":"g"}})"));
  // Class "other": o1, with server_error, and o2, blocked with no error of its own.
  setFailed("o1", R"([{"type":"server_error"}])");
  setFailed("o2", std::nullopt, "X");  // stranded, no error of its own: class "other"
  setFailed("v1", R"([{"type":"required"}])");
  // Mixed errors, with forbidden among them, do not count as "other". f1, v1 and n1 count as lost
  // with the discarded x1: 3 + 1 = 4.
  setFailed("f1", R"([{"type":"forbidden"},{"type":"server_error"}])");
  setFailed("n1", std::string(kNotFound));
  raw().exec("UPDATE mutations SET status = 'discarded' WHERE id = 'x1'");

  SignOutAttempt attempt;
  // Draining counts only p1; the retryable ids come in seq order.
  EXPECT_EQ(readiness(attempt), (SignOutReadiness{1, {"o1", "o2"}, 4}));

  // Offline: nothing is retried.
  EXPECT_TRUE(retryForSignOut(attempt, false).empty());
  EXPECT_TRUE(attempt.retried.empty());
  EXPECT_EQ(readiness(attempt), (SignOutReadiness{1, {"o1", "o2"}, 4}));

  // Online, o1 and o2 go back to pending. Draining becomes 1 + 2 = 3, and nothing is retryable any
  // more.
  EXPECT_THAT(retryForSignOut(attempt, true), ElementsAre("o1", "o2"));
  EXPECT_EQ(readiness(attempt), (SignOutReadiness{3, {}, 4}));
  // The retry refreshes the counts. Pending: p1, o1 and o2. Failed: v1, f1 and n1. Discarded: x1.
  EXPECT_EQ(queue_->counters(), (QueueCounters{3, 3, 1}));
  EXPECT_EQ(queue_->retriedAfterFailure().count("o1"), 1u);

  // o1 fails again: this attempt has used its retry, so it counts as lost and stays failed.
  setFailed("o1", R"([{"type":"server_error"}])");
  // o1 is failed again, but this attempt already retried it, so it moves to lost: 4 + 1 = 5, and
  // draining drops to 2.
  EXPECT_EQ(readiness(attempt), (SignOutReadiness{2, {}, 5}));
  EXPECT_TRUE(retryForSignOut(attempt, true).empty());
  EXPECT_THAT(queueState(), ::testing::Contains("o1:failed"));
  // A new attempt may retry it once more.
  SignOutAttempt next;
  // A fresh attempt has retried nothing, so o1 is retryable again and lost falls back to 4.
  EXPECT_EQ(readiness(next), (SignOutReadiness{2, {"o1"}, 4}));
}

}  // namespace
}  // namespace bw::sync
