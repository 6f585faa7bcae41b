/*
 * Picks the one preferences row every reader uses and reads values from it leniently. settingsRow
 * chooses the row. preferenceFlag and completedRetentionDays take that row, or nullptr, and fall
 * back to the registry's boolean default or to 30 days. The kRowDisplay list both feeds
 * rowDisplayPreferences and decides which first writes also carry the display defaults.
 */
#include "core/planner/model/user_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/platform/js/js_math.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

// The order here is the order rowDisplayPreferences hands out, and the tests expect exactly eight
// entries.
constexpr std::string_view kRowDisplay[] = {
    "show_assignees_always", "show_deadline_always",      "show_star_always",
    "show_tags_always",      "show_weekly_always",        "show_notes_always",
    "show_skip_always",      "show_time_estimate_always",
};

}  // namespace

const Row* settingsRow(const PlannerRoot& root) {
  const Row* first = nullptr;
  // First means first in the table's own iteration order. A user_id that is absent, not a string
  // or an empty string leaves the row unconfirmed.
  for (const Row& row : root.table("user_settings")) {
    if (first == nullptr) first = &row;
    const json::value* owner = row.if_contains("user_id");
    if (owner != nullptr && owner->is_string() && !owner->get_string().empty()) return &row;
  }
  return first;
}

bool preferenceFlag(const Row* settings, std::string_view field) {
  // The fallback is true only when the registry defines the field with a boolean default of true.
  // An unknown field such as "logo" (def is null) or a non-boolean default reads as false.
  const FieldDef* def = tableOrThrow("user_settings").field(field);
  const bool fallback =
      def != nullptr && def->fallback.kind == FieldDefault::Kind::kBoolean && def->fallback.boolean;
  if (settings == nullptr) return fallback;
  const json::value* value = settings->if_contains(field);
  return value != nullptr && value->is_bool() ? value->get_bool() : fallback;
}

std::span<const std::string_view> rowDisplayPreferences() { return kRowDisplay; }

bool firstWriteCarriesDisplayDefaults(std::string_view field) {
  return field == "default_screen" || field == "completed_retention_days" ||
         std::find(std::begin(kRowDisplay), std::end(kRowDisplay), field) != std::end(kRowDisplay);
}

int clampRetentionDays(double days) {
  const double rounded = platform::js::mathRound(days);
  // Written as a negated >= so that a NaN also lands on the minimum instead of reaching the cast.
  // For example, 0.4 rounds to 0 and returns 1.
  if (!(rounded >= kMinRetentionDays)) return kMinRetentionDays;
  if (rounded > kMaxRetentionDays) return kMaxRetentionDays;
  return static_cast<int>(rounded);
}

int completedRetentionDays(const Row* settings) {
  if (settings == nullptr) return kDefaultRetentionDays;
  const json::value* value = settings->if_contains("completed_retention_days");
  if (value == nullptr || !value->is_number()) return kDefaultRetentionDays;
  // to_number<double> reads integer and double JSON numbers alike. The isfinite check below keeps
  // clampRetentionDays within its precondition.
  const double days = value->to_number<double>();
  if (!std::isfinite(days)) return kDefaultRetentionDays;
  return clampRetentionDays(days);
}

}  // namespace bw::planner
