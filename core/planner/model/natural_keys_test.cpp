/*
 * Checks foldForComparison against expected JavaScript-style folding, and checks through
 * uniqueKeyText whether two rows of a named registry table collide. Table cases go through
 * tableOrThrow, so their expectations depend on the natural keys declared in the real table
 * registry. Each parameterised case carries a name that PrintTo and the suite's name generator use
 * for readable test names. The last test pins the exact refusal sentences for three key modes.
 */
#include "core/planner/model/natural_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/platform/js/json_parse.h"

namespace bw::planner {
namespace {

using platform::js::parseJson;

// ---- foldForComparison: text.normalize("NFC").toLowerCase(). ----

struct FoldCase {
  // Becomes the test's name suffix, so it must be unique within the suite and made only of
  // letters, digits and underscores.
  const char* name;
  std::string text;
  std::string folded;
};
// Without this overload gtest would print the struct as a raw byte dump in failure messages.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, MatchesNormalizeNfcThenToLowerCase) {
  EXPECT_EQ(foldForComparison(GetParam().text), GetParam().folded);
}

// Literals are split after hex escapes because a following hex-digit letter, as in "\x88" then
// "ber", would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldTest,
    ::testing::Values(FoldCase{"Ascii", "Must", "must"}, FoldCase{"Empty", "", ""},
                      // "U" + combining diaeresis composes to "ü" before lower-casing.
                      FoldCase{"DecomposedComposes",
                               "U\xCC\x88"
                               "ber",
                               "\xC3\xBC"
                               "ber"},
                      FoldCase{"ComposedStays",
                               "\xC3\x9C"
                               "ber",
                               "\xC3\xBC"
                               "ber"},
                      // The Angstrom sign's canonical form is "Å", lower-cased "å".
                      FoldCase{"CanonicalSingleton", "\xE2\x84\xAB", "\xC3\xA5"},
                      // NFC, not NFKC: the "fi" ligature is kept.
                      FoldCase{"CompatibilityKept", "\xEF\xAC\x81", "\xEF\xAC\x81"},
                      // Lower-casing, not case folding: "ß" stays, "SS" becomes "ss".
                      FoldCase{"SharpSStays",
                               "Stra\xC3\x9F"
                               "e",
                               "stra\xC3\x9F"
                               "e"},
                      FoldCase{"DoubleSLowers", "STRASSE", "strasse"},
                      // "İ" lower-cases to "i" + combining dot above, as toLowerCase does.
                      FoldCase{"DottedCapitalI", "\xC4\xB0", "i\xCC\x87"},
                      // Final sigma: "ΟΔΟΣ" -> "οδος".
                      FoldCase{"FinalSigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                               "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
                      // Outside the BMP: "𐐀" (DESERET CAPITAL LONG I) -> "𐐨".
                      FoldCase{"Supplementary", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
                      // A lone surrogate (WTF-8) is left as it is, as a JavaScript string keeps it.
                      FoldCase{"LoneSurrogateKept", "A\xED\xA0\x80", "a\xED\xA0\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- uniqueKeyText: which rows of a table collide. ----

struct KeyCase {
  // Serves both as the printed description and as the generated test name.
  const char* name;
  // A registry table name; an unknown one makes tableOrThrow throw and the test fail.
  const char* table;
  // Row bodies as JSON object text; only the key fields matter, and extra fields such as "kind"
  // are ignored by the key.
  const char* a;
  const char* b;
  bool collide;  // both rows are checked and hold the same key
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class UniqueKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(UniqueKeyTest, TwoRowsCollideExactlyWhenTheirKeysMatch) {
  const KeyCase& c = GetParam();
  // Both rows go through the same TableDef, so the case checks the table's declared key mode as
  // well as uniqueKeyText.
  const TableDef& table = tableOrThrow(c.table);
  const auto a = uniqueKeyText(table, parseJson(c.a).as_object());
  const auto b = uniqueKeyText(table, parseJson(c.b).as_object());
  // Two unchecked rows (both nullopt) do not count as colliding; for example two tags with a null
  // name are expected to be free to coexist.
  EXPECT_EQ(a.has_value() && b.has_value() && *a == *b, c.collide);
}

// Among the cases, user_settings rows with different ids are expected to collide, habit_logs keys
// match whatever the JSON field order, a null series_id and an absent one both leave an event
// unchecked, and "Wins" versus "wins" shows exact keys are not folded.
INSTANTIATE_TEST_SUITE_P(
    Cases, UniqueKeyTest,
    ::testing::Values(
        KeyCase{"TagsDifferingByCase", "tags", R"({"name":"Must"})", R"({"name":"must"})", true},
        KeyCase{"TagsDifferingByText", "tags", R"({"name":"must"})", R"({"name":"should"})", false},
        KeyCase{"ColumnsDifferingByNormalisation", "kanban_columns", "{\"name\":\"Caf\xC3\xA9\"}",
                "{\"name\":\"CAFE\xCC\x81\"}", true},
        KeyCase{"ColumnsDifferingByCompatibilityForm", "kanban_columns",
                "{\"name\":\"\xEF\xAC\x81le\"}", R"({"name":"file"})", false},
        KeyCase{"TagNameNullIsNotChecked", "tags", R"({"name":null})", R"({"name":null})", false},
        KeyCase{"TwoSelfPeople", "people", R"({"is_self":true})", R"({"is_self":true})", true},
        KeyCase{"PeopleNotSelf", "people", R"({"is_self":false})", R"({"is_self":false})", false},
        KeyCase{"PeopleWithoutTheMark", "people", R"({"name":"A"})", R"({"name":"B"})", false},
        KeyCase{"SameSeedKey", "review_templates", R"({"seed_key":"weekly"})",
                R"({"seed_key":"weekly"})", true},
        KeyCase{"UserTemplatesNullSeedKey", "review_templates", R"({"seed_key":null})",
                R"({"seed_key":null})", false},
        KeyCase{"TwoSettingsRows", "user_settings", R"({"id":"a"})", R"({"id":"b"})", true},
        KeyCase{"HabitLogSameDay", "habit_logs", R"({"habit_id":"h","date":"2026-01-02"})",
                R"({"date":"2026-01-02","habit_id":"h"})", true},
        KeyCase{"HabitLogOtherHabit", "habit_logs", R"({"habit_id":"h","date":"2026-01-02"})",
                R"({"habit_id":"g","date":"2026-01-02"})", false},
        KeyCase{"ExactKeysAreCaseSensitive", "review_sections",
                R"({"review_id":"r","section_key":"Wins"})",
                R"({"review_id":"r","section_key":"wins"})", false},
        KeyCase{"EventOccurrenceBothSet", "events",
                R"({"series_id":"s","occurrence_date":"2026-01-02"})",
                R"({"series_id":"s","occurrence_date":"2026-01-02"})", true},
        KeyCase{"EventWithoutSeriesIsNotChecked", "events",
                R"({"series_id":null,"occurrence_date":"2026-01-02"})",
                R"({"occurrence_date":"2026-01-02"})", false},
        KeyCase{"FrozenDaySameDate", "frozen_days", R"({"date":"2026-01-02"})",
                R"({"date":"2026-01-02","kind":"rest"})", true},
        KeyCase{"NoNaturalKey", "actions", R"({"title":"x"})", R"({"title":"x"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Labels come out lower-cased, and the two exact and true-only cases pass an empty row because
// their wording does not read the row.
TEST(NaturalKeyRefusal, NamesWhatCollidedAndThatNothingChanged) {
  // as_object throws if the text is not a JSON object, so every case here must be an object.
  const auto row = [](const char* json) { return parseJson(json).as_object(); };
  EXPECT_EQ(naturalKeyRefusal(tableOrThrow("tags"), row(R"({"name":"Must"})")),
            "A tag named \u201cMust\u201d already exists. Nothing was changed.");
  EXPECT_EQ(naturalKeyRefusal(tableOrThrow("kanban_columns"), row(R"({"name":"Doing"})")),
            "A board column named \u201c"
            "Doing\u201d already exists. Nothing was changed.");
  EXPECT_EQ(naturalKeyRefusal(tableOrThrow("habit_logs"), row("{}")),
            "Another habit entry already has the same habit and date. Nothing was changed.");
  EXPECT_EQ(naturalKeyRefusal(tableOrThrow("people"), row("{}")),
            "Another person is already marked as you. Unset that mark first; nothing was "
            "changed.");
}

}  // namespace
}  // namespace bw::planner
