#include "core/planner/actions/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw::planner {
namespace {

TEST(Names, ColumnToInputKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zov_block_id", "zovBlockId"},
      {"title", "title"},
      {"period_end_exclusive", "periodEndExclusive"},
      {"edited?", "edited"},  // a trailing "?" is dropped
      {"a?b", "a?b"},         // only a trailing one
      {"auto_set_deadline_days", "autoSetDeadlineDays"},
      {"x_1", "x_1"},  // only a letter is raised
      {"a__b", "a_B"},
      {"trailing_", "trailing_"},
      {"_lead", "Lead"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(columnToInputKey(in), out) << in;
}

TEST(Names, CamelToSnakeAndBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"createZovBlock", "create_zov_block"},
      {"upsertUserSettings", "upsert_user_settings"},
      {"createAction", "create_action"},
      {"addCategoryToZovBlock", "add_category_to_zov_block"},
      {"destroyEvidence", "destroy_evidence"},
      {"title", "title"},
  };
  for (const auto& [camel, snake] : cases) {
    EXPECT_EQ(camelToSnake(camel), snake) << camel;
    EXPECT_EQ(snakeToCamel(snake), camel) << snake;
    EXPECT_EQ(actionWireName(camel), snake) << camel;
  }
  // Every capital letter becomes "_" and its lower case, wherever it stands.
  EXPECT_EQ(camelToSnake("Create"), "_create");
  EXPECT_EQ(camelToSnake("aBC"), "a_b_c");
  EXPECT_EQ(camelToSnake("v2Id"), "v2_id");
  EXPECT_EQ(snakeToCamel("a_1"), "a_1");
}

TEST(Names, ColumnForInputKeyFindsTheColumnEvenWithAQuestionMark) {
  const TableDef& events = tableOrThrow("events");
  ASSERT_NE(columnForInputKey(events, "edited"), nullptr);
  EXPECT_EQ(columnForInputKey(events, "edited")->name, "edited?");
  ASSERT_NE(columnForInputKey(events, "zovBlockId"), nullptr);
  EXPECT_EQ(columnForInputKey(events, "zovBlockId")->name, "zov_block_id");
  EXPECT_EQ(columnForInputKey(events, "zov_block_id"), nullptr);
  EXPECT_EQ(columnForInputKey(events, "nope"), nullptr);
}

TEST(Names, EveryColumnRoundTripsExceptQuestionMarks) {
  for (const TableDef& table : tables()) {
    for (const FieldDef& field : table.fields) {
      const std::string key = columnToInputKey(field.name);
      EXPECT_EQ(columnForInputKey(table, key), &field) << table.name << "." << field.name;
      if (field.name.back() != '?') {
        EXPECT_EQ(camelToSnake(key), field.name);
      }
    }
  }
}

}  // namespace
}  // namespace bw::planner
