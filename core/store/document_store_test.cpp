// DocumentStore opening, bookkeeping, migrations, read-only refusal, the journal guard and
// legacy adoption, over the real host command path into SQLite files in a temporary folder.
#include "core/store/document_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/planner/model/table_registry.h"
#include "core/store/legacy_store.h"
#include "core/store/store_test_env.h"

namespace bw::store {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;
using testing::HostEnv;
using testing::RawDb;

// Default workspace id. Tests that need several databases in one test derive their own ids ("rv0",
// "tl1", "m3"), so each case gets its own file and cannot see another's state.
constexpr const char* kWs = "ws1";

// Every store call is a coroutine driven to completion by env_.run, so results can be asserted
// straight away. raw() opens the same SQLite file directly to check or tamper with what reached
// disk, without going through the store.
class DocumentStoreTest : public ::testing::Test {
 protected:
  // Each call runs the full opening path. Calling it again for an id that already has a database
  // simulates a later launch over the same file.
  std::unique_ptr<DocumentStore> open(const std::string& id = kWs) {
    return env_.run([&] { return DocumentStore::open(env_.bridge(), id); });
  }
  // Builds a new RawDb on each call, so it always sees the file's committed state rather than
  // anything held open across steps.
  RawDb raw(const std::string& id = kWs) { return RawDb(env_.databaseFile(id)); }
  // One upsert of "actions/<id>" through applyLocal, answering the change counter afterwards. The
  // key follows the table/id form that the assertions query (key = 'actions/a1').
  std::int64_t applyOne(DocumentStore& store, const std::string& id, const std::string& title) {
    return env_.run([&]() -> Task<std::int64_t> {
      std::vector<RowChange> changes{
          {ChangeType::kUpsert, "actions/" + id, json::object{{"id", id}, {"title", title}}}};
      co_return co_await store.applyLocal("actions", std::move(changes));
    });
  }

  HostEnv env_;
};

// Rebuilds the synced_tables value the store should record: the registry's table names, sorted and
// comma-joined. For example, {"tags", "actions"} becomes "actions,tags".
std::string buildTableList() {
  std::vector<std::string> names;
  for (const auto& t : planner::tables()) names.emplace_back(t.name);
  std::sort(names.begin(), names.end());
  std::string out;
  // The ternary puts a comma before every name except the first, so the result has no leading or
  // trailing comma.
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// The counts are exact (COUNT = 1 per table, 5 indexes, 6 guard triggers), so a schema script that
// adds, drops or duplicates one of them fails here.
TEST_F(DocumentStoreTest, FreshDatabaseGetsLayoutVersionAndBookkeeping) {
  auto store = open();
  RawDb db = raw();
  for (const char* table : {"docs", "mutations", "vault_write_guard", "meta"}) {
    EXPECT_EQ(db.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name = '") +
                       table + "'"),
              1)
        << table;
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                     "('docs_table','docs_id','mutations_seq','mutations_status',"
                     "'mutations_dedupe')"),
            5);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                     "'vault_guard_%'"),
            6);
  EXPECT_EQ(db.text("PRAGMA user_version"), "1");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'min_reader_version'"), "1");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'schema_version'"), "1");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'synced_tables'"), buildTableList());
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'cursor'"), "<none>");
  EXPECT_FALSE(store->schemaDirty());
  // No migration script is due for a fresh database, so no safety copy was made.
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile(kWs).string() + ".bak"));
}

// A min_reader_version raised outside the store must survive reopening, because adoptVersions only
// seeds the key when it is absent. The trigger count still being 6 shows the schema script does
// not duplicate triggers on a second run.
TEST_F(DocumentStoreTest, OpeningAgainKeepsRowsAndRaisedVersions) {
  auto first = open();
  applyOne(*first, "a1", "keep me");
  // 7 stays within kReaderVersion (9), so the second opening passes the reader check and the test
  // can see whether the stored value is kept.
  raw().exec("UPDATE meta SET value = '7' WHERE key = 'min_reader_version'");
  auto second = open();
  RawDb db = raw();
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.title') FROM docs WHERE key = 'actions/a1'"),
            "keep me");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'min_reader_version'"), "7");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 6);
  EXPECT_EQ(db.text("PRAGMA user_version"), "1");
  // Counter 1 comes from the single applyOne. Neither opening counts as a document change.
  EXPECT_EQ(env_.run([&] { return second->changeCounter(); }), 1);
}

// "9" and "10" bracket the boundary: a store opens when its stored version is at most
// kReaderVersion.
TEST_F(DocumentStoreTest, ReaderVersionAboveNineIsRefusedWithoutWriting) {
  struct Case {
    const char* stored;
    bool opens;
  } cases[] = {{"9", true}, {"1", true}, {"10", false}, {"12", false}};
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "rv" + std::to_string(n++);
    {
      // The store has not opened this id yet, so the folder may not exist before RawDb creates the
      // file.
      std::filesystem::create_directories(env_.databaseFile(id).parent_path());
      RawDb db = raw(id);
      // Only a meta table with a hand-written version: the shape of a store whose reader version
      // is all that matters for the check.
      db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
      db.exec(std::string("INSERT INTO meta VALUES ('min_reader_version', '") + c.stored + "')");
    }
    if (c.opens) {
      EXPECT_NO_THROW(open(id)) << c.stored;
      continue;
    }
    try {
      open(id);
      ADD_FAILURE() << "opened a store needing reader version " << c.stored;
    } catch (const StorageTooNewError& e) {
      // The message quotes the stored number and this build's 9, so "12" yields "this store needs
      // reader version 12, this build reads 9".
      EXPECT_EQ(e.message(), std::string("this store needs reader version ") + c.stored +
                                 ", this build reads 9");
      EXPECT_EQ(e.minReaderVersion(), std::stod(c.stored));
    }
    // No docs table and user_version still 0 show that the refusal came before the schema script
    // and before any migration.
    RawDb db = raw(id);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'docs'"), 0);
    EXPECT_EQ(db.text("PRAGMA user_version"), "0");
  }
}

// Dirty requires both a stored list that differs from this build's and a cursor above 0. An absent
// list, the current list, an absent cursor or a cursor of "0" all stay clean.
TEST_F(DocumentStoreTest, ChangedTableListMarksTheStoreDirtyOnlyPastCursorZero) {
  struct Case {
    const char* storedList;  // nullptr: absent
    const char* cursor;      // nullptr: absent
    bool dirty;
  } cases[] = {
      {"actions,tags", "5", true}, {"actions,tags", nullptr, false}, {"actions,tags", "0", false},
      {nullptr, "5", false},       {"<current>", "5", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "tl" + std::to_string(n++);
    // The first opening creates the schema so the block below has a meta table to tamper with.
    open(id);
    {
      RawDb db = raw(id);
      std::string list = c.storedList == nullptr ? "" : c.storedList;
      if (list == "<current>") list = buildTableList();
      // Both keys are cleared before reinserting only those the case names, so an absent case
      // really leaves the key absent.
      db.exec("DELETE FROM meta WHERE key IN ('synced_tables', 'cursor')");
      if (c.storedList) db.exec("INSERT INTO meta VALUES ('synced_tables', '" + list + "')");
      if (c.cursor) db.exec(std::string("INSERT INTO meta VALUES ('cursor', '") + c.cursor + "')");
    }
    // This second opening runs noteSyncedTables against the tampered values, and its flag is what
    // gets checked.
    auto store = open(id);
    EXPECT_EQ(store->schemaDirty(), c.dirty)
        << (c.storedList ? c.storedList : "-") << " " << (c.cursor ? c.cursor : "-");
    // Whether or not the store was marked dirty, the stored list ends up as this build's list.
    EXPECT_EQ(raw(id).text("SELECT value FROM meta WHERE key = 'synced_tables'"), buildTableList());
  }
}

// Constructed directly over a database with none of the opening steps, so no tables exist. The
// final count of 0 shows these reads fall back to defaults without creating anything.
TEST_F(DocumentStoreTest, ReadsWithoutMetaAnswerDefaultsAndCreateNothing) {
  DocumentStore store(writableDatabase(env_.bridge(), "bare"), "bare");
  EXPECT_EQ(env_.run([&] { return store.getCursor(); }), 0);
  EXPECT_EQ(env_.run([&] { return store.changeCounter(); }), 0);
  // Both versions read as 1 when meta is missing.
  EXPECT_EQ(env_.run([&] { return store.schemaVersions(); }), (SchemaVersions{1, 1}));
  EXPECT_FALSE(env_.run([&] { return store.hasAnyRow(); }));
  EXPECT_FALSE(env_.run([&] { return store.legacyIdbAdopted(); }));
  EXPECT_EQ(raw("bare").count("SELECT COUNT(*) FROM sqlite_master"), 0);
}

// After opening, user_version is 1. Migrating to 3 therefore runs steps[1] (create) and steps[2]
// (insert), and steps[0] is never consulted.
TEST_F(DocumentStoreTest, CompletedMigrationRunsStepsUnderMarkerAndBackup) {
  auto store = open();
  applyOne(*store, "a1", "before");
  env_.run([&] {
    return store->migrate(
        3, {std::nullopt, "CREATE TABLE extra (x TEXT)", "INSERT INTO extra VALUES ('two')"});
  });
  RawDb db = raw();
  EXPECT_EQ(db.text("PRAGMA user_version"), "3");
  EXPECT_EQ(db.text("SELECT x FROM extra"), "two");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'migration_in_progress'"), "<none>");
  EXPECT_TRUE(std::filesystem::exists(env_.databaseFile(kWs).string() + ".bak"));
  // Nothing is due any more: a second run changes nothing.
  env_.run([&] { return store->migrate(3, {std::nullopt, "DROP TABLE extra", std::nullopt}); });
  EXPECT_EQ(raw().text("SELECT x FROM extra"), "two");
}

// The interrupted state is produced by a failing step rather than by killing the process. The
// marker stays set and the rows are gone, which is what a crash in the middle of a migration
// leaves behind.
TEST_F(DocumentStoreTest, CrashBetweenMarkerAndItsRemovalRestoresTheBackupAtNextOpen) {
  auto store = open();
  applyOne(*store, "a1", "precious");
  // The step wipes the rows, then fails half-way: the state a crash in the middle leaves.
  EXPECT_THROW(env_.run([&] {
    // This is step index 1 (version 1 to 2). The DELETE takes effect before the second statement
    // fails, as the empty docs table checked below shows.
    return store->migrate(2, {std::nullopt, "DELETE FROM docs; SELECT RAISE(ABORT, 'boom')"});
  }),
               Error);
  {
    RawDb db = raw();
    // ASSERT rather than EXPECT: if the step had not wiped the rows, the later restore would prove
    // nothing.
    ASSERT_EQ(db.count("SELECT COUNT(*) FROM docs"), 0);
    ASSERT_EQ(db.text("SELECT value FROM meta WHERE key = 'migration_in_progress'"), "1");
  }
  auto reopened = open();
  RawDb db = raw();
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.title') FROM docs WHERE key = 'actions/a1'"),
            "precious");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'migration_in_progress'"), "<none>");
  // The backup was taken at version 1, and opening migrates only to kSchemaVersion (1), so the
  // failed step is not retried.
  EXPECT_EQ(db.text("PRAGMA user_version"), "1");
}

// The backup is taken by hand while the title is "saved", then overwritten, and a marker is
// inserted directly. Restoring without any due migration shows restoreInterrupted acts on the
// marker alone.
TEST_F(DocumentStoreTest, LeftoverMarkerRestoresEvenWhenNoMigrationIsDue) {
  auto store = open();
  applyOne(*store, "a1", "saved");
  env_.run([&] { return store->database().backup(); });
  applyOne(*store, "a1", "half-written");
  raw().exec("INSERT INTO meta VALUES ('migration_in_progress', '1')");
  open();
  RawDb db = raw();
  // There is only one docs row, so no key filter is needed.
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.title') FROM docs"), "saved");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'migration_in_progress'"), "<none>");
}

// The read-only store must answer reads from an existing file and refuse every write path. That
// includes the raw database commands, so nothing can reach the file through database().
TEST_F(DocumentStoreTest, ReadOnlyStoreReadsAndRefusesEveryWrite) {
  EXPECT_THROW(env_.run([&] { return DocumentStore::openReadOnly(env_.bridge(), "absent"); }),
               Error);
  // Opening read-only for an absent id must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(env_.databaseFile("absent")));

  auto writable = open();
  applyOne(*writable, "a1", "x");
  auto store = env_.run([&] { return DocumentStore::openReadOnly(env_.bridge(), kWs); });
  EXPECT_TRUE(store->readOnly());
  EXPECT_EQ(env_.run([&] { return store->changeCounter(); }), 1);
  EXPECT_EQ(env_.run([&] { return store->loadRows("actions"); }).size(), 1u);

  using Write = std::function<Task<void>()>;
  // Each entry pairs a name with a thunk returning Task<void>, so the loop can drive every write
  // the same way and report which one got through.
  std::vector<std::pair<const char*, Write>> writes = {
      {"applyLocal",
       [&]() -> Task<void> {
         // A delete change needs only its type and key.
         std::vector<RowChange> changes(1);
         changes[0].type = ChangeType::kDelete;
         changes[0].key = "actions/a1";
         co_await store->applyLocal("actions", std::move(changes));
       }},
      {"applyEnvelope",
       [&]() -> Task<void> {
         // Even an empty batch is refused. The final cursor check shows that its cursor, 4, never
         // reached meta.
         std::vector<ServerEvent> none;
         co_await store->applyEnvelope(std::move(none), 4);
       }},
      {"writeVaultTransfer",
       [&]() -> Task<void> {
         std::optional<std::string> value = "{}";
         co_await store->writeVaultTransfer("t", std::move(value));
       }},
      {"run",
       [&]() -> Task<void> {
         std::string sql = "DELETE FROM meta";
         co_await store->database().run(std::move(sql));
       }},
      {"exec",
       [&]() -> Task<void> {
         std::string sql = "DELETE FROM docs";
         co_await store->database().exec(std::move(sql));
       }},
      {"backup", [&]() -> Task<void> { co_await store->database().backup(); }},
      {"restore", [&]() -> Task<void> { co_await store->database().restore(); }},
      {"remove", [&]() -> Task<void> { co_await store->database().remove(); }},
  };
  for (auto& [name, write] : writes) {
    try {
      env_.run(write);
      ADD_FAILURE() << name << " wrote through a read-only store";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Recovery storage is read only.") << name;
    }
  }
  // The on-disk state after all attempts matches what the writable store left: one row, counter 1,
  // no cursor.
  RawDb db = raw();
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs"), 1);
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'change_counter'"), "1");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'cursor'"), "<none>");
}

// --- The journal guard ---

class GuardTest : public DocumentStoreTest {
 protected:
  // Writing vault_client_v2 behind the store's back arms the guard triggers for every write that
  // follows in these tests.
  void SetUp() override {
    store_ = open();
    raw().exec("INSERT INTO meta VALUES ('vault_client_v2', '{\"v\":1}')");
  }
  // A parameterised insert of a local-only actions row. It goes straight to docs, so only the
  // guard decides whether it lands.
  Statement insertDoc(const std::string& id) {
    return {
        "INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES (?, 'actions', ?, "
        "'{}', 0)",
        json::array{json::string("actions/" + id), json::string(id)}};
  }
  std::unique_ptr<DocumentStore> store_;
};

TEST_F(GuardTest, EveryUnguardedWriteToDocsOrMutationsIsRefused) {
  // Removing the journal key disarms the triggers so the seed rows can be written. The last
  // statement of the batch below re-arms them.
  raw().exec("DELETE FROM meta WHERE key = 'vault_client_v2'");
  raw().exec(
      "INSERT INTO docs VALUES ('actions/old', 'actions', 'old', '{}', 1);"
      "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES "
      "('m1', 1, 'updateAction', '{}', 't', 'pending');"
      "INSERT INTO meta VALUES ('vault_client_v2', '{}')");
  const char* writes[] = {
      "INSERT INTO docs VALUES ('actions/n', 'actions', 'n', '{}', 0)",
      "UPDATE docs SET doc = '{\"a\":1}'",
      "DELETE FROM docs",
      "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES ('m2', 2, "
      "'x', '{}', 't', 'pending')",
      "UPDATE mutations SET status = 'failed'",
      "DELETE FROM mutations",
  };
  for (const char* sql : writes) {
    try {
      // A plain transaction with no guard rows: the path every unguarded write takes.
      env_.run([&] { return store_->database().transaction({{sql, {}}}); });
      ADD_FAILURE() << "unguarded write passed: " << sql;
    } catch (const Error& e) {
      EXPECT_THAT(e.message(), HasSubstr(kGuardTriggerText)) << sql;
    }
  }
  RawDb db = raw();
  // Doc still '{}' shows that neither the UPDATE nor the DELETE on docs took effect. Status
  // "pending" and the count of 1 do the same for mutations.
  EXPECT_EQ(db.text("SELECT doc FROM docs"), "{}");
  EXPECT_EQ(db.text("SELECT status FROM mutations"), "pending");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM mutations"), 1);
}

// applyLocal's row write and its counter increment share one transaction. The trigger failure
// therefore leaves the counter absent, as SetUp's opening left it.
TEST_F(GuardTest, LocalWriteWithoutGuardLeavesNothingBehind) {
  try {
    applyOne(*store_, "a1", "x");
    ADD_FAILURE() << "write passed the guard";
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), HasSubstr("vault journal writer required"));
  }
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 0);
  EXPECT_EQ(raw().text("SELECT value FROM meta WHERE key = 'change_counter'"), "<none>");
}

// Both compares hold: vault_client_v2 equals SetUp's text byte for byte, and
// vault_generation:active is absent as nullopt expects.
TEST_F(GuardTest, MatchingCompareArmsTheWritesAndEmptiesTheGuard) {
  env_.run([&] {
    return store_->guardedTransaction(
        {{"vault_client_v2", std::string("{\"v\":1}")}, {"vault_generation:active", std::nullopt}},
        {insertDoc("a1")});
  });
  RawDb db = raw();
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs WHERE key = 'actions/a1'"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM vault_write_guard"), 0);
}

// Three kinds of stale compare: a different value, expected absent but present, and expected
// present but absent. The third shows that one failing compare among matching ones is enough.
TEST_F(GuardTest, StaleCompareIsAConflictAndKeepsNothing) {
  struct Case {
    const char* name;
    std::vector<GuardCompare> compares;
  } cases[] = {
      {"changed value", {{"vault_client_v2", std::string("{\"v\":0}")}}},
      {"expected absent", {{"vault_client_v2", std::nullopt}}},
      {"expected present",
       {{"vault_client_v2", std::string("{\"v\":1}")},
        {"vault_generation:active", std::string("g1")}}},
  };
  // The same store is reused across cases, so each conflict must leave no guard rows, no docs row
  // and an untouched synced_tables for the next case.
  for (Case& c : cases) {
    try {
      env_.run([&] {
        // The extra meta delete shows that a conflict rolls back ordinary meta writes in the batch
        // too, not only docs.
        return store_->guardedTransaction(c.compares, {insertDoc("a1"),
                                                       {"DELETE FROM meta WHERE key = "
                                                        "'synced_tables'",
                                                        {}}});
      });
      ADD_FAILURE() << c.name << ": no conflict";
    } catch (const VaultStateConflict& e) {
      EXPECT_EQ(e.message(), "workspace journal changed; retry from its current state");
    }
    RawDb db = raw();
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs"), 0) << c.name;
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM vault_write_guard"), 0) << c.name;
    EXPECT_NE(db.text("SELECT value FROM meta WHERE key = 'synced_tables'"), "<none>") << c.name;
  }
}

// With a matching compare, a statement failing for another reason must surface as the host's own
// error and not be reported as a conflict.
TEST_F(GuardTest, OtherFailuresPassUnchanged) {
  try {
    env_.run([&] {
      return store_->guardedTransaction({{"vault_client_v2", std::string("{\"v\":1}")}},
                                        {{"INSERT INTO nowhere VALUES (1)", {}}});
    });
    ADD_FAILURE() << "no failure";
  } catch (const VaultStateConflict&) {
    ADD_FAILURE() << "reported as a conflict";
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), HasSubstr("no such table: nowhere"));
  }
}

// --- Legacy adoption ---

class FakeLegacyStore final : public LegacyBrowserStore {
 public:
  // Owned by the test and held by reference in each fake store, so counts such as closes stay
  // readable after adoption has destroyed the store.
  struct Data {
    std::vector<std::pair<std::string, std::vector<json::value>>> rows;
    std::set<std::string> confirmed;
    std::int64_t cursor = 0;
    std::vector<Mutation> pending, failed, discarded;
    int closes = 0;
  };
  explicit FakeLegacyStore(Data& data) : data_(data) {}
  // Answers true only when some table has at least one row. A table entry with an empty vector
  // counts as nothing to import.
  Task<bool> hasAnyRow() override {
    for (auto& [t, rows] : data_.rows)
      if (!rows.empty()) co_return true;
    co_return false;
  }
  Task<std::vector<Mutation>> pending() override { co_return data_.pending; }
  Task<std::vector<Mutation>> failed() override { co_return data_.failed; }
  Task<std::vector<Mutation>> discarded() override { co_return data_.discarded; }
  // A table the data does not list answers an empty vector.
  Task<std::vector<json::value>> loadRows(std::string table) override {
    for (auto& [t, rows] : data_.rows)
      if (t == table) co_return rows;
    co_return std::vector<json::value>{};
  }
  // Answers the asked keys that the data marks confirmed.
  Task<std::set<std::string>> confirmed(std::vector<std::string> keys) override {
    std::set<std::string> out;
    for (auto& k : keys)
      if (data_.confirmed.count(k)) out.insert(k);
    co_return out;
  }
  Task<std::int64_t> getCursor() override { co_return data_.cursor; }
  Task<void> close() override {
    ++data_.closes;
    co_return;
  }

 private:
  Data& data_;
};

class FakeLegacyStores final : public LegacyBrowserStores {
 public:
  // Counts every opening attempt and fails with the configured message when one is set. This lets
  // tests play the missing and busy answers.
  Task<std::unique_ptr<LegacyBrowserStore>> openReadOnly(std::string) override {
    ++opens;
    if (failure) throw Error(*failure);
    co_return std::make_unique<FakeLegacyStore>(data);
  }
  Task<DeleteOutcome> deleteDatabase(std::string) override { co_return DeleteOutcome::kDeleted; }

  FakeLegacyStore::Data data;
  std::optional<std::string> failure;
  int opens = 0;
};

// Failed entries carry error and errors, so the test can check that adoption keeps the error list.
Mutation queued(const std::string& id, double seq, const std::string& status) {
  Mutation m;
  m.id = id;
  m.seq = seq;
  m.action = "updateAction";
  m.args = json::object{{"id", "a1"}, {"input", json::object{{"title", "t"}}}};
  m.clientMutatedAt = "2024-01-01T00:00:00.000Z";
  m.status = status;
  if (status == "failed") {
    m.error = "rejected";
    m.errors = json::array{json::object{{"message", "no"}}};
  }
  return m;
}

// Four legacy rows go in and three come out. The key checks show the row without an id is the one
// dropped.
TEST_F(DocumentStoreTest, LegacyStoreIsAdoptedOnceWithFlagsQueueAndCursor) {
  FakeLegacyStores legacy;
  legacy.data.rows = {
      {"actions",
       {json::object{{"id", "a1"}, {"title", "one"}}, json::object{{"id", "a2"}},
        json::object{{"title", "no id"}}}},
      {"action_tags", {json::object{{"action_id", "a1"}, {"tag_id", "t1"}}}},
  };
  legacy.data.confirmed = {"actions/a1", "action_tags/a1/t1"};
  legacy.data.cursor = 42;
  legacy.data.pending = {queued("p1", 1, "pending")};
  legacy.data.failed = {queued("f1", 2, "failed")};
  legacy.data.discarded = {queued("d1", 3, "discarded")};

  // One opening must open and close the legacy store exactly once.
  auto store = env_.run([&] { return openForUse(env_.bridge(), legacy, kWs); });
  EXPECT_EQ(legacy.opens, 1);
  EXPECT_EQ(legacy.data.closes, 1);
  RawDb db = raw();
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs"), 3);
  EXPECT_EQ(db.text("SELECT confirmed FROM docs WHERE key = 'actions/a1'"), "1");
  EXPECT_EQ(db.text("SELECT confirmed FROM docs WHERE key = 'actions/a2'"), "0");
  // The action_tags row has no id field. Its key and id come from action_id and tag_id.
  EXPECT_EQ(db.text("SELECT id FROM docs WHERE key = 'action_tags/a1/t1'"), "a1/t1");
  EXPECT_EQ(db.text("SELECT group_concat(id || ':' || status, ',') FROM (SELECT * FROM "
                    "mutations ORDER BY seq)"),
            "p1:pending,f1:failed,d1:discarded");
  EXPECT_EQ(db.text("SELECT errors FROM mutations WHERE id = 'f1'"), "[{\"message\":\"no\"}]");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'cursor'"), "42");
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'legacy_idb_adopted'"), "1");
  // The whole import counts as one document change.
  EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'change_counter'"), "1");
  EXPECT_TRUE(std::filesystem::exists(env_.databaseFile(kWs).string() + ".bak"));

  // With legacy_idb_adopted set, a second opening does not open the legacy store again and changes
  // nothing.
  env_.run([&] { return openForUse(env_.bridge(), legacy, kWs); });
  EXPECT_EQ(legacy.opens, 1);
  EXPECT_EQ(raw().text("SELECT value FROM meta WHERE key = 'change_counter'"), "1");
}

// Each case uses its own workspace id. A missing store is skipped quietly, a busy one fails the
// opening with its message unchanged, an empty one is closed without writing, and a journaled
// workspace never opens it at all.
TEST_F(DocumentStoreTest, LegacyAdoptionStopsOrFailsAsTheLegacyStoreAnswers) {
  FakeLegacyStores missing;
  missing.failure = kLegacyMissing;
  EXPECT_NO_THROW(env_.run([&] { return openForUse(env_.bridge(), missing, "m1"); }));
  EXPECT_EQ(raw("m1").text("SELECT value FROM meta WHERE key = 'legacy_idb_adopted'"), "<none>");

  FakeLegacyStores busy;
  busy.failure = kLegacyBusy;
  try {
    env_.run([&] { return openForUse(env_.bridge(), busy, "m2"); });
    ADD_FAILURE() << "busy legacy store ignored";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), kLegacyBusy);
  }

  FakeLegacyStores empty;  // nothing to import: no write, but closed
  env_.run([&] { return openForUse(env_.bridge(), empty, "m3"); });
  EXPECT_EQ(empty.data.closes, 1);
  EXPECT_EQ(raw("m3").text("SELECT value FROM meta WHERE key = 'legacy_idb_adopted'"), "<none>");

  FakeLegacyStores journaled;  // a workspace with a journal state is never adopted into
  journaled.data.rows = {{"actions", {json::object{{"id", "a1"}}}}};
  // Opening first creates meta, so the journal key can be inserted before adoption is attempted.
  open("m4");
  raw("m4").exec("INSERT INTO meta VALUES ('vault_client_v2', '{}')");
  env_.run([&] { return openForUse(env_.bridge(), journaled, "m4"); });
  EXPECT_EQ(journaled.opens, 0);

  // The desktop has no earlier browser store: opening for use simply finds nothing.
  DesktopLegacyStores desktop;
  EXPECT_NO_THROW(env_.run([&] { return openForUse(env_.bridge(), desktop, "m5"); }));
}

}  // namespace
}  // namespace bw::store
