// Writing documents: server batches with cursor and counter, pending edits over incoming rows,
// local ghosts giving way to server rows, unknown tables, local edits, reconcile and the export
// reader, over the real host command path into SQLite files in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/platform/js/json_parse.h"
#include "core/store/document_store.h"
#include "core/store/store_test_env.h"

namespace bw::store {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using testing::HostEnv;
using testing::RawDb;

// The workspace name, used both to open the store and to locate its SQLite file for direct reads.
constexpr const char* kWs = "ws";

// Builds one server event. Every event shares transaction id "tx", and the payload stays raw text,
// so a test can hand the store JSON that does not parse.
ServerEvent event(const std::string& table, ChangeType op, const std::string& key,
                  const std::string& payload) {
  ServerEvent e;
  e.txId = "tx";
  e.tableName = table;
  e.op = op;
  e.key = key;
  e.payload = payload;
  return e;
}

// Each test gets a fresh store in a HostEnv and reads the database file back through RawDb, so
// expectations are about what reached the file.
class ApplyChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DocumentStore::Options options;
    // Warnings are collected rather than printed, so UnknownTablesAreSkippedAndNamedOnce can
    // compare their exact text.
    options.warn = [this](const std::string& line) { warnings_.push_back(line); };
    store_ = env_.run([&] { return DocumentStore::open(env_.bridge(), kWs, options); });
    // Discards the commands issued while opening, so a later takeCommands sees only what the test
    // itself caused.
    env_.takeCommands();
  }
  RowChangeSet apply(std::vector<ServerEvent> events, std::int64_t cursor) {
    return env_.run([&] { return store_->applyEnvelope(std::move(events), cursor); });
  }
  // Wraps one local change. doc must be a JSON object, since as_object() is taken of the parsed
  // value.
  std::int64_t local(const std::string& table, ChangeType type, const std::string& key,
                     const std::string& doc) {
    std::vector<RowChange> changes{{type, key, platform::js::parseJson(doc).as_object()}};
    return env_.run([&] { return store_->applyLocal(table, std::move(changes)); });
  }
  // Writes a mutation row straight into the table, bypassing the store. The arguments are spliced
  // into the SQL as is, so none may contain a single quote. status lets a test add a failed
  // mutation beside pending ones.
  void queue(const std::string& id, double seq, const std::string& action, const std::string& args,
             const std::string& status = "pending") {
    raw().exec(
        "INSERT INTO mutations (id, seq, action, args, client_mutated_at, status) VALUES ('" + id +
        "', " + std::to_string(seq) + ", '" + action + "', '" + args + "', 't', '" + status + "')");
  }
  // Opens a new connection to the workspace file on each call.
  RawDb raw() { return RawDb(env_.databaseFile(kWs)); }
  std::string meta(const std::string& key) {
    return raw().text("SELECT value FROM meta WHERE key = '" + key + "'");
  }

  HostEnv env_;
  std::vector<std::string> warnings_;
  std::unique_ptr<DocumentStore> store_;
};

TEST_F(ApplyChangesTest, BatchWritesRowsCursorAndCounterInOneTransaction) {
  // This local upsert gives the batch's delete a row to remove, and it counts as the first change.
  local("actions", ChangeType::kUpsert, "actions/gone", R"({"id":"gone"})");
  env_.takeCommands();
  RowChangeSet applied =
      apply({event("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1","title":"one"})"),
             event("tags", ChangeType::kUpsert, "tags/t1", R"({"id":"t1","name":"home"})"),
             event("actions", ChangeType::kDelete, "actions/gone", R"({"id":"gone"})"),
             event("action_tags", ChangeType::kUpsert, "action_tags/a1/t1",
                   R"({"action_id":"a1","tag_id":"t1"})")},
            17);
  // Reads first (pending queue), then exactly one transaction; no statement on its own.
  EXPECT_THAT(env_.takeCommands(), ElementsAre("desktop_sqlite_all", "desktop_sqlite_transaction"));
  // Results are grouped per table in first-seen order. actions holds both the a1 upsert and the
  // gone delete, so four events come back as three tables.
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_EQ(applied[0].table, "actions");
  EXPECT_EQ(applied[0].changes.size(), 2u);
  EXPECT_EQ(applied[1].table, "tags");
  EXPECT_EQ(applied[2].table, "action_tags");

  RawDb db = raw();
  EXPECT_EQ(db.text("SELECT confirmed || ' ' || id || ' ' || table_name FROM docs WHERE key = "
                    "'actions/a1'"),
            "1 a1 actions");
  // The payload has no id field; the expected id is the key with its table prefix removed, so
  // "action_tags/a1/t1" gives "a1/t1".
  EXPECT_EQ(db.text("SELECT id FROM docs WHERE key = 'action_tags/a1/t1'"), "a1/t1");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs WHERE key = 'actions/gone'"), 0);
  EXPECT_EQ(meta("cursor"), "17");
  // The counter reached 1 with the local write and 2 with the batch: one step per write, not per
  // row.
  EXPECT_EQ(meta("change_counter"), "2");
  EXPECT_EQ(env_.run([&] { return store_->getCursor(); }), 17);

  apply({}, 18);  // an empty batch still moves the cursor and the counter
  EXPECT_EQ(meta("cursor"), "18");
  EXPECT_EQ(meta("change_counter"), "3");
}

// 450 upserts over 300 distinct keys, then four more, check that the later entry for a key wins.
// a7 is written at n=7 and n=307, so 307 remains, and a299 only at n=299. a1 is deleted then
// re-upserted with -2. a2 ends deleted, so 300 keys minus one leaves 299 rows.
TEST_F(ApplyChangesTest, BatchAppliesChangesInListOrderWhateverTheirNumber) {
  std::vector<ServerEvent> events;
  for (int n = 0; n < 450; ++n) {
    std::string id = "a" + std::to_string(n % 300);  // keys 0-149 come twice
    events.push_back(event("actions", ChangeType::kUpsert, "actions/" + id,
                           R"({"id":")" + id + R"(","v":)" + std::to_string(n) + "}"));
  }
  events.push_back(event("actions", ChangeType::kDelete, "actions/a1", "{}"));
  events.push_back(event("actions", ChangeType::kUpsert, "actions/a2", R"({"id":"a2","v":-1})"));
  events.push_back(event("actions", ChangeType::kDelete, "actions/a2", "{}"));
  events.push_back(event("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1","v":-2})"));
  apply(std::move(events), 1);
  RawDb db = raw();
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs"), 299);
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.v') FROM docs WHERE key = 'actions/a7'"), "307");
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.v') FROM docs WHERE key = 'actions/a299'"), "299");
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.v') FROM docs WHERE key = 'actions/a1'"), "-2");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs WHERE key = 'actions/a2'"), 0);
}

TEST_F(ApplyChangesTest, PendingEditStaysVisibleOverAnOlderServerRow) {
  local("actions", ChangeType::kUpsert, "actions/a1",
        R"({"id":"a1","title":"mine","due_date":null,"notes?":"x","sort_order":1})");
  // The queue holds m1 as a pending update, m2 as a pending delete and m3 as a failed update. The
  // expected doc takes title, due_date and "notes?" from m1, with dueDate landing on due_date and
  // notes on "notes?". It takes sort_order from the server row and neither m1's id "zz" nor its
  // unknownField. m2 leaves the row in place, and m3's title never appears.
  queue(
      "m1", 1, "updateAction",
      R"({"id":"a1","input":{"id":"zz","title":"mine","dueDate":"2024-05-01","notes":"n","unknownField":5}})");
  queue("m2", 2, "deleteAction", R"({"id":"a1","input":{"title":"never"}})");
  queue("m3", 3, "updateAction", R"({"id":"a1","input":{"title":"failed edit"}})", "failed");
  RowChangeSet applied = apply({event("actions", ChangeType::kUpsert, "actions/a1",
                                      R"({"id":"a1","title":"server","due_date":null,)"
                                      R"("notes?":"old","sort_order":2})")},
                               5);
  json::value stored =
      platform::js::parseJson(raw().text("SELECT doc FROM docs WHERE key = 'actions/a1'"));
  EXPECT_EQ(stored, platform::js::parseJson(
                        R"({"id":"a1","title":"mine","due_date":"2024-05-01","notes?":"n",)"
                        R"("sort_order":2})"));
  EXPECT_EQ(raw().text("SELECT confirmed FROM docs WHERE key = 'actions/a1'"), "1");
  // The change reported to the caller carries the same merged document that was stored.
  EXPECT_EQ(json::value(applied[0].changes[0].doc), stored);
}

// confirmed is 0 for a row written only locally and 1 once the server has sent it. A later local
// write keeps 1, as the "12" (confirmed, then v) shows.
TEST_F(ApplyChangesTest, ConfirmationFlagFollowsWhoWroteTheRow) {
  local("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1"})");
  EXPECT_EQ(raw().text("SELECT confirmed FROM docs"), "0");
  apply({event("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1","v":1})")}, 1);
  local("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1","v":2})");
  EXPECT_EQ(raw().text("SELECT confirmed || json_extract(doc, '$.v') FROM docs"), "12");
  // A server delete of a row, then a local write of the same key: known only locally again.
  apply({event("actions", ChangeType::kDelete, "actions/a1", "{}")}, 2);
  local("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1","v":3})");
  EXPECT_EQ(raw().text("SELECT confirmed FROM docs"), "0");
}

// L and S share habit_id and date, so L gives way, while "other" differs only in date and stays.
// Of the queued mutations, only the update u1 is retargeted from L to S; capture and save keep L.
TEST_F(ApplyChangesTest, LocalGhostGivesWayToTheServerRowWithTheSameNaturalKey) {
  local("habit_logs", ChangeType::kUpsert, "habit_logs/L",
        R"({"id":"L","habit_id":"h","date":"2024-03-01","value":1})");
  local("habit_logs", ChangeType::kUpsert, "habit_logs/other",
        R"({"id":"other","habit_id":"h","date":"2024-03-02"})");
  queue("u1", 1, "updateHabitLog", R"({"id":"L","input":{"value":2}})");
  queue("c1", 2, "captureHabitLog", R"({"id":"L","input":{}})");
  queue("s1", 3, "saveHabitLog", R"({"id":"L"})");
  RowChangeSet applied =
      apply({event("habit_logs", ChangeType::kUpsert, "habit_logs/S",
                   R"({"id":"S","habit_id":"h","date":"2024-03-01","value":1})")},
            9);
  RawDb db = raw();
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs WHERE key = 'habit_logs/L'"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM docs WHERE key = 'habit_logs/other'"), 1);
  EXPECT_EQ(db.text("SELECT confirmed FROM docs WHERE key = 'habit_logs/S'"), "1");
  EXPECT_EQ(db.text("SELECT json_extract(args, '$.id') FROM mutations WHERE id = 'u1'"), "S");
  EXPECT_EQ(db.text("SELECT json_extract(args, '$.id') FROM mutations WHERE id = 'c1'"), "L");
  EXPECT_EQ(db.text("SELECT json_extract(args, '$.id') FROM mutations WHERE id = 's1'"), "L");
  ASSERT_EQ(applied.size(), 1u);
  ASSERT_EQ(applied[0].changes.size(), 2u);
  // The removal of L is reported as a second change: a delete whose doc holds only the id.
  EXPECT_EQ(applied[0].changes[1].type, ChangeType::kDelete);
  EXPECT_EQ(applied[0].changes[1].key, "habit_logs/L");
  EXPECT_EQ(json::value(applied[0].changes[1].doc), json::value(json::object{{"id", "L"}}));
  // The incoming row itself was rebased over the retargeted pending update.
  EXPECT_EQ(db.text("SELECT json_extract(doc, '$.value') FROM docs WHERE key = 'habit_logs/S'"),
            "1");
}

// Only the local row goes. Both incoming rows are kept, so the second one does not replace the
// first.
TEST_F(ApplyChangesTest, LocalSettingsRowIsReplacedByTheFirstIncomingOne) {
  local("user_settings", ChangeType::kUpsert, "user_settings/mine", R"({"id":"mine"})");
  apply({event("user_settings", ChangeType::kUpsert, "user_settings/s1", R"({"id":"s1"})"),
         event("user_settings", ChangeType::kUpsert, "user_settings/s2", R"({"id":"s2"})")},
        3);
  EXPECT_EQ(raw().text("SELECT group_concat(id, ',') FROM (SELECT id FROM docs WHERE table_name "
                       "= 'user_settings' ORDER BY id)"),
            "s1,s2");
}

// Same key on both sides: the row is confirmed and only one change is reported, with no delete as
// in the ghost case.
TEST_F(ApplyChangesTest, ServerEchoOfALocalRowOnlyConfirmsIt) {
  local("habit_logs", ChangeType::kUpsert, "habit_logs/L",
        R"({"id":"L","habit_id":"h","date":"2024-03-01"})");
  RowChangeSet applied = apply({event("habit_logs", ChangeType::kUpsert, "habit_logs/L",
                                      R"({"id":"L","habit_id":"h","date":"2024-03-01"})")},
                               4);
  EXPECT_EQ(raw().text("SELECT confirmed FROM docs WHERE key = 'habit_logs/L'"), "1");
  EXPECT_EQ(applied[0].changes.size(), 1u);
}

// Unknown tables are dropped without failing the batch, and each table name is warned about once
// per store. The second batch names only "other" because "mystery" was already named. The cursor
// still advances to 2, and only a1 is stored.
TEST_F(ApplyChangesTest, UnknownTablesAreSkippedAndNamedOnce) {
  apply({event("mystery", ChangeType::kUpsert, "mystery/1", R"({"id":"1"})"),
         event("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1"})"),
         event("mystery", ChangeType::kUpsert, "mystery/2", R"({"id":"2"})")},
        1);
  apply({event("mystery", ChangeType::kUpsert, "mystery/3", R"({"id":"3"})"),
         event("other", ChangeType::kDelete, "other/1", "{}")},
        2);
  EXPECT_THAT(warnings_, ElementsAre("[sync] skipping events for unknown tables: mystery",
                                     "[sync] skipping events for unknown tables: other"));
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 1);
  EXPECT_EQ(meta("cursor"), "2");
}

// The first batch sets a known cursor and row count. After the failure both are unchanged and no
// host command was sent, so even the valid a1 event is not written.
TEST_F(ApplyChangesTest, PayloadThatIsNotJsonFailsTheWholeBatchBeforeSending) {
  apply({event("actions", ChangeType::kUpsert, "actions/a0", R"({"id":"a0"})")}, 3);
  env_.takeCommands();
  EXPECT_THROW(apply({event("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1"})"),
                      event("actions", ChangeType::kUpsert, "actions/a2", "{not json")},
                     4),
               Error);
  EXPECT_TRUE(env_.takeCommands().empty());
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 1);
  EXPECT_EQ(meta("cursor"), "3");
}

// An empty set sends no write and returns the current counter: 1, from the single local write. A
// set spanning two tables then raises it by one step, to 2.
TEST_F(ApplyChangesTest, EmptyLocalSetSendsNoWriteAndAnswersTheCounter) {
  local("actions", ChangeType::kUpsert, "actions/a1", R"({"id":"a1"})");
  env_.takeCommands();
  EXPECT_EQ(env_.run([&] { return store_->applyLocalMany({}); }), 1);
  for (const std::string& name : env_.takeCommands()) {
    EXPECT_NE(name, "desktop_sqlite_transaction");
    EXPECT_NE(name, "desktop_sqlite_run");
  }
  RowChangeSet set;
  changesFor(set, "actions").push_back({ChangeType::kDelete, "actions/a1", {}});
  changesFor(set, "tags").push_back({ChangeType::kUpsert, "tags/t1", json::object{{"id", "t1"}}});
  EXPECT_EQ(env_.run([&] { return store_->applyLocalMany(set); }), 2);
  EXPECT_EQ(raw().text("SELECT group_concat(key) FROM docs"), "tags/t1");
}

// s1 and s2 are confirmed, while l1 is only local. Reconciling against a snapshot holding only s2
// drops s1 and keeps s2 and l1. It also returns the kept local keys and clears the stored cursor.
// An empty snapshot then drops s2 too.
TEST_F(ApplyChangesTest, ReconcileDropsConfirmedRowsMissingFromSnapshotAndKeepsLocalOnes) {
  apply({event("actions", ChangeType::kUpsert, "actions/s1", R"({"id":"s1"})"),
         event("actions", ChangeType::kUpsert, "actions/s2", R"({"id":"s2"})")},
        8);
  local("actions", ChangeType::kUpsert, "actions/l1", R"({"id":"l1"})");
  std::vector<std::string> kept = env_.run([&] { return store_->reconcile({"actions/s2"}); });
  EXPECT_THAT(kept, ElementsAre("actions/l1"));
  EXPECT_EQ(raw().text("SELECT group_concat(key) FROM (SELECT key FROM docs ORDER BY key)"),
            "actions/l1,actions/s2");
  EXPECT_EQ(meta("cursor"), "<none>");

  kept = env_.run([&] { return store_->reconcile({}); });
  EXPECT_THAT(kept, ElementsAre("actions/l1"));
  EXPECT_EQ(raw().count("SELECT COUNT(*) FROM docs"), 1);
  EXPECT_THAT(env_.run([&] { return store_->unconfirmedKeys(); }), ElementsAre("actions/l1"));
}

// confirmed() narrows the given keys to confirmed rows, leaving out the local-only tag and the
// missing key. findRow looks a row up by its id, not its key, and reports its table.
TEST_F(ApplyChangesTest, LookupsByKeyAndId) {
  apply({event("actions", ChangeType::kUpsert, "actions/s1", R"({"id":"s1","t":1})")}, 1);
  local("tags", ChangeType::kUpsert, "tags/l1", R"({"id":"l1"})");
  EXPECT_EQ(env_.run([&] {
    return store_->confirmed({"actions/s1", "tags/l1", "tags/none"});
  }),
            (std::set<std::string>{"actions/s1"}));
  EXPECT_TRUE(env_.run([&] { return store_->confirmed({}); }).empty());
  auto found = env_.run([&] { return store_->findRow("s1"); });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->table, "actions");
  EXPECT_EQ(found->doc, platform::js::parseJson(R"({"id":"s1","t":1})"));
  EXPECT_FALSE(env_.run([&] { return store_->findRow("nope"); }).has_value());
}

// Bodies of 300000 and 150000 characters size the pages against the byte budget. The first event
// has table "notes" with a scratchpads key; reading table "scratchpads" still shows a only once.
TEST_F(ApplyChangesTest, ExportPagesKeepTheByteBudgetAndAlwaysTakeTheFirstRow) {
  std::string big(300000, 'x');
  std::string mid(150000, 'y');
  apply({event("notes", ChangeType::kUpsert, "scratchpads/a",
               R"({"id":"a","body":")" + big + R"("})"),
         event("scratchpads", ChangeType::kUpsert, "scratchpads/a",
               R"({"id":"a","body":")" + big + R"("})"),
         event("scratchpads", ChangeType::kUpsert, "scratchpads/b",
               R"({"id":"b","body":")" + mid + R"("})"),
         event("scratchpads", ChangeType::kUpsert, "scratchpads/c",
               R"({"id":"c","body":")" + mid + R"("})"),
         event("scratchpads", ChangeType::kUpsert, "scratchpads/d", R"({"id":"d"})")},
        1);
  std::vector<std::vector<std::string>> pages;
  std::optional<std::string> after;
  // The guard caps the loop at ten pages in case next never empties; each page resumes from the
  // key in next.
  for (int guard = 0; guard < 10; ++guard) {
    RowsPage page = env_.run([&] { return store_->readVaultRowsPage("scratchpads", after, 2); });
    std::vector<std::string> ids;
    for (const json::value& row : page.rows) ids.emplace_back(row.at("id").as_string());
    pages.push_back(ids);
    if (!page.next) break;
    after = page.next;
  }
  // a alone exceeds the budget; b + c would too; c + d fill the limit of 2; then nothing.
  EXPECT_THAT(
      pages, ElementsAre(ElementsAre("a"), ElementsAre("b"), ElementsAre("c", "d"), ElementsAre()));
  RowsPage all = env_.run([&] { return store_->readVaultRowsPage("scratchpads", {}, 0); });
  EXPECT_EQ(all.rows.size(), 1u);  // limit 0 means 128; the budget still cuts after a
  // Here next is the key of a, the single row returned.
  EXPECT_EQ(all.next, "scratchpads/a");
}

}  // namespace
}  // namespace bw::store
