/*
 * Checks the key helpers against the live table registry: row keys for document, join and
 * unregistered tables, id extraction, which tables carry natural identity, NUL-joined natural keys
 * and the snake-case conversion.
 */
#include "core/store/document_key.h"

#include <gtest/gtest.h>

#include "core/platform/js/json_parse.h"

namespace bw::store {
namespace {

using platform::js::parseJson;

struct KeyCase {
  const char* table;
  const char* row;
  std::optional<std::string> key;
};

TEST(DocumentKeyTest, KeysOfDocumentAndJoinRows) {
  // Join keys follow the registry's column order, not the JSON's: goal_id comes before
  // zov_block_id. A join row with only "id" or a null join column has no key, and neither does a
  // numeric id. An unregistered table is keyed by its id.
  const KeyCase cases[] = {
      {"actions", R"({"id":"a1","title":"x"})", "actions/a1"},
      {"action_tags", R"({"action_id":"a1","tag_id":"t9"})", "action_tags/a1/t9"},
      {"goal_zov_blocks", R"({"zov_block_id":"z","goal_id":"g"})", "goal_zov_blocks/g/z"},
      {"actions", R"({"id":7})", std::nullopt},
      {"action_tags", R"({"action_id":"a1","tag_id":null})", std::nullopt},
      {"action_tags", R"({"id":"a1/t9"})", std::nullopt},
      {"not_synced", R"({"id":"q"})", "not_synced/q"},
  };
  for (const KeyCase& c : cases) {
    // The streamed table and row name the failing case.
    EXPECT_EQ(rowKey(c.table, parseJson(c.row)), c.key) << c.table << " " << c.row;
  }
}

TEST(DocumentKeyTest, IdIsEverythingAfterTheFirstSlash) {
  EXPECT_EQ(idOfKey("actions/a1"), "a1");
  EXPECT_EQ(idOfKey("action_tags/a1/t9"), "a1/t9");
  EXPECT_EQ(idOfKey("noslash"), "noslash");
}

TEST(DocumentKeyTest, NaturalIdentityOnlyForTheThreeTables) {
  int withIdentity = 0;
  for (const planner::TableDef& table : planner::tables()) {
    if (hasNaturalIdentity(table)) ++withIdentity;
  }
  // The count covers the whole registry, so adding a natural-identity table means changing this
  // number.
  EXPECT_EQ(withIdentity, 3);
  EXPECT_TRUE(hasNaturalIdentity(planner::tableOrThrow("user_settings")));
  EXPECT_TRUE(hasNaturalIdentity(planner::tableOrThrow("habit_logs")));
  EXPECT_TRUE(hasNaturalIdentity(planner::tableOrThrow("review_sections")));
  // An exact natural key that does not name the row (two rows may not share it, but a server
  // row does not replace a local one for it).
  EXPECT_FALSE(hasNaturalIdentity(planner::tableOrThrow("habit_value_points")));
}

TEST(DocumentKeyTest, NaturalKeysJoinValuesWithNul) {
  const auto& logs = planner::tableOrThrow("habit_logs");
  const auto& settings = planner::tableOrThrow("user_settings");
  // The explicit length 12 (1 + 1 + 10) keeps the embedded NUL, where a plain C string would stop.
  EXPECT_EQ(naturalKey(logs, parseJson(R"({"habit_id":"h","date":"2024-01-02"})").as_object()),
            std::string("h\0"
                        "2024-01-02",
                        12));
  // An empty value, a missing field or a non-string value gives no natural key.
  EXPECT_EQ(naturalKey(logs, parseJson(R"({"habit_id":"","date":"2024-01-02"})").as_object()),
            std::nullopt);
  EXPECT_EQ(naturalKey(logs, parseJson(R"({"habit_id":"h"})").as_object()), std::nullopt);
  EXPECT_EQ(naturalKey(logs, parseJson(R"({"habit_id":"h","date":5})").as_object()), std::nullopt);
  // user_settings yields the empty string whatever the row holds.
  EXPECT_EQ(naturalKey(settings, parseJson(R"({"id":"s"})").as_object()), std::string());
  // actions has no natural identity, so even a well-formed row gives nullopt.
  EXPECT_EQ(naturalKey(planner::tableOrThrow("actions"), parseJson(R"({"id":"a"})").as_object()),
            std::nullopt);
}

TEST(DocumentKeyTest, CamelToSnake) {
  EXPECT_EQ(camelToSnake("clientMutatedAt"), "client_mutated_at");
  EXPECT_EQ(camelToSnake("title"), "title");
  // Each capital is converted on its own, so a run like "ID" becomes "i_d".
  EXPECT_EQ(camelToSnake("zovBlockID"), "zov_block_i_d");
}

}  // namespace
}  // namespace bw::store
