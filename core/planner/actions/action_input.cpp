/*
 * Checks write-action calls against the action catalogue and converts between calls, queued
 * mutation args and snake_case rows. validateCall looks the action up and checks the id. It then
 * runs checkFields once over `input` and once over `extras`: each key is matched to a catalogue
 * field, null is tested against `nullable`, and typeProblem checks the value's shape with the text
 * matchers above it. mutationArgs and callFromArgs move input members into or out of `args`
 * according to the action's placement. createInput, updateInput and resendAsCreate build camelCase
 * input from rows, and every refusal throws Error through refuse or actionOrThrow.
 */
#include "core/planner/actions/action_input.h"

#include <charconv>
#include <cmath>
#include <set>

#include "core/planner/actions/names.h"
#include "core/platform/error.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/number_format.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

// Never returns; it always throws. The message is "action: field what", and the field and its
// space are left out when `field` is empty. For example, ("createAction", "title", "is required")
// gives "createAction: title is required". The detail object gets a "field" member only when a
// field is named.
[[noreturn]] void refuse(std::string_view action, std::string_view field, std::string_view what) {
  std::string message(action);
  message.append(": ");
  if (!field.empty()) message.append(field).append(" ");
  message.append(what);
  json::object detail{{"action", action}};
  if (!field.empty()) detail["field"] = field;
  throw Error(std::move(message), "invalid_input", json::value(std::move(detail)));
}

// ASCII digits only; isHex accepts both letter cases.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 'd' a digit, 'h' a hex digit, any other character itself.
bool matches(std::string_view text, std::string_view pattern) {
  // The lengths must match first, because the loop indexes `text` by the pattern's positions and
  // would read past a shorter text.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    // For example, "2024-05-01" against "dddd-dd-dd" passes each 'd' as a digit and each '-' by
    // equality.
    const bool ok = p == 'd' ? isDigit(text[i]) : p == 'h' ? isHex(text[i]) : text[i] == p;
    if (!ok) return false;
  }
  return true;
}

// Only called after matches has proved both characters are digits, so "07" at 0 gives 0*10+7 = 7
// with no parse failure to handle.
int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool isIdentifier(std::string_view text) {
  // Only the 8-4-4-4-12 layout of hex digits is checked. The version and variant digits may be any
  // hex digit.
  return matches(text, "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh");
}

bool isDate(std::string_view text) {
  if (!matches(text, "dddd-dd-dd")) return false;
  const int month = twoDigits(text, 5);
  const int day = twoDigits(text, 8);
  // Days are limited to 1..31 for every month, so "2024-02-31" passes while "2024-13-01" fails on
  // the month.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool isTimeOfDay(std::string_view text) {
  // Hours must be 00..23 and minutes and seconds 00..59, so "25:00:00" and "23:59:60" both fail.
  return matches(text, "dd:dd:dd") && twoDigits(text, 0) <= 23 && twoDigits(text, 3) <= 59 &&
         twoDigits(text, 6) <= 59;
}

bool isLocalDateTime(std::string_view text) {
  // The text must be exactly 19 characters: date in 0..9, 'T' at 10, time in 11..18. So
  // "2024-01-01T09:00", which has 16 characters, fails.
  return text.size() == 19 && text[10] == 'T' && isDate(text.substr(0, 10)) &&
         isTimeOfDay(text.substr(11));
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction, an optional "Z" or ±HH:MM.
bool isTimestamp(std::string_view text) {
  // The remainder after the first 19 characters may hold only the fraction and the zone.
  if (text.size() < 19 || !isLocalDateTime(text.substr(0, 19))) return false;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    // Counting starts at 1 to step over the '.'. If the count is still 1 afterwards, no digit
    // followed and the text is refused.
    std::size_t digits = 1;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits == 1) return false;
    rest.remove_prefix(digits);
  }
  // `rest.front()` is only read once `rest` is known to be non-empty. For example, "…00.000Z"
  // leaves "Z", and "+05:30" passes with its offset digits not range-checked.
  return rest.empty() || rest == "Z" ||
         ((rest.front() == '+' || rest.front() == '-') && matches(rest.substr(1), "dd:dd"));
}

bool isTimeZone(std::string_view text) {
  // Any non-empty text without ASCII whitespace passes; no zone names are looked up.
  if (text.empty()) return false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // The result views the argument's characters, so the caller's text must outlive it.
  return text;
}

bool isFiniteNumber(const json::value& v) {
  return v.is_int64() || v.is_uint64() || (v.is_double() && std::isfinite(v.get_double()));
}

bool isWholeNumber(const json::value& v) {
  if (v.is_int64() || v.is_uint64()) return true;
  // 1.0 counts as whole while 1.5 does not; NaN and infinities are refused before trunc is
  // compared.
  return v.is_double() && std::isfinite(v.get_double()) &&
         std::trunc(v.get_double()) == v.get_double();
}

bool isNumericText(std::string_view text) {
  // from_chars does not skip leading whitespace, so the text is trimmed first: " 12.5 " becomes
  // "12.5".
  text = trim(text);
  if (text.empty()) return false;
  double parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end pointer must reach the text's end, which refuses "12abc". isfinite refuses the "inf"
  // and "nan" spellings that from_chars accepts.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(parsed);
}

// The failure text for a value that does not fit `kind`, or empty when it fits.
std::string_view typeProblem(FieldKind kind, const json::value& v) {
  // `s` is null for any non-string, so each text kind fails on non-strings before its matcher
  // runs.
  const json::string* s = v.if_string();
  switch (kind) {
    case FieldKind::kIdentifier:
      return s != nullptr && isIdentifier(*s) ? "" : "must be an identifier";
    case FieldKind::kText:
    case FieldKind::kRichText:
      return s != nullptr ? "" : "must be text";
    case FieldKind::kBoolean:
      return v.is_bool() ? "" : "must be true or false";
    case FieldKind::kInteger:
      return isWholeNumber(v) ? "" : "must be a whole number";
    case FieldKind::kNumber:
      return isFiniteNumber(v) ? "" : "must be a number";
    case FieldKind::kNumberOrText:
      return isFiniteNumber(v) || (s != nullptr && isNumericText(*s))
                 ? ""
                 : "must be a number or numeric text";
    case FieldKind::kDate:
      return s != nullptr && isDate(*s) ? "" : "must be a date (YYYY-MM-DD)";
    case FieldKind::kTimeOfDay:
      return s != nullptr && isTimeOfDay(*s) ? "" : "must be a time of day (HH:MM:SS)";
    case FieldKind::kLocalDateTime:
      return s != nullptr && isLocalDateTime(*s)
                 ? ""
                 : "must be a local date and time (YYYY-MM-DDTHH:MM:SS)";
    case FieldKind::kTimestamp:
      return s != nullptr && isTimestamp(*s) ? "" : "must be a timestamp";
    case FieldKind::kTimeZone:
      return s != nullptr && isTimeZone(*s) ? "" : "must be a time zone name";
    case FieldKind::kIdentifierList: {
      const json::array* list = v.if_array();
      // An empty array passes. Each element must be a string in identifier form, so ["x"] is
      // refused.
      if (list == nullptr) return "must be a list of identifiers";
      for (const json::value& item : *list) {
        if (!item.is_string() || !isIdentifier(item.get_string())) {
          return "must be a list of identifiers";
        }
      }
      return "";
    }
    case FieldKind::kList:
      return v.is_array() ? "" : "must be a list";
    case FieldKind::kObject:
      return v.is_object() ? "" : "must be an object";
    case FieldKind::kJson:
      // Any value passes; null has already been handled by the caller.
      return "";
  }
  return "";
}

// Checks one object of fields (`input` or `extras`) against `fields`.
void checkFields(const ActionDef& def, std::span<const InputField> fields,
                 const json::object& values, std::string_view unknownWhat) {
  // Each key is matched against the field list by linear scan.
  for (const auto& [key, value] : values) {
    const InputField* field = nullptr;
    for (const InputField& candidate : fields) {
      // There is no break, so if two fields map to the same key, the last one is used.
      if (columnToInputKey(candidate.column) == key) field = &candidate;
    }
    // refuse throws, so `field` is non-null from here on.
    if (field == nullptr) refuse(def.name, key, unknownWhat);
    const FieldDef& fieldDef = inputFieldDef(def, *field);
    // A permitted null skips both the type check and the `source` check below.
    if (value.is_null()) {
      if (!fieldDef.nullable) refuse(def.name, key, "cannot be null");
      continue;
    }
    const std::string_view problem = typeProblem(fieldDef.kind, value);
    if (!problem.empty()) refuse(def.name, key, problem);
    // This applies to a column named "source" in any action, and only after the value has passed
    // its kind's check.
    if (field->column == "source") {
      const std::string_view source = value.get_string();
      if (source != "repeat" && source != "split" && source != "detach" && source != "restore") {
        refuse(def.name, key, "must be one of repeat, split, detach, restore");
      }
    }
  }
  // The required check runs after the per-key loop, so a bad value is reported before a missing
  // required field. A key present with null counts as present.
  for (const InputField& field : fields) {
    if (field.rule != InputRule::kRequired) continue;
    const std::string key = columnToInputKey(field.column);
    if (!values.contains(key)) refuse(def.name, key, "is required");
  }
}

const ActionDef& actionOrThrow(std::string_view name) {
  const ActionDef* def = findAction(name);
  if (def == nullptr) {
    // Unknown names get reason "unknown_action" instead of "invalid_input".
    throw Error("unknown action: " + std::string(name), "unknown_action",
                json::value(json::object{{"action", name}}));
  }
  return *def;
}

json::value valueOrNull(const json::object& row, std::string_view column) {
  const json::value* v = row.if_contains(column);
  // Absent and null give the same value, so updateInput treats a dropped column like a null one.
  return v == nullptr ? json::value(nullptr) : *v;
}

bool sameValue(const json::value& a, const json::value& b) {
  // Values compare by their canonical JSON text; the tests rely on 1 and 1.0 comparing equal here.
  return platform::js::canonicalJson(a) == platform::js::canonicalJson(b);
}

// Only strings can be blank; "  " is blank, while the number 0 is not.
bool isBlankText(const json::value& v) { return v.is_string() && trim(v.get_string()).empty(); }

}  // namespace

void validateCall(const ActionCall& call) {
  // Checks run in a fixed order (action, id, destroy input, input fields, extras, empty update),
  // so only the first failure is reported.
  const ActionDef& def = actionOrThrow(call.action);
  if (!isIdentifier(call.id)) refuse(def.name, "id", "must be an identifier");
  if (def.kind == ActionKind::kDestroy && !call.input.empty())
    refuse(def.name, "", "takes no input");
  checkFields(def, def.input, call.input, "is not a field of this action");
  checkFields(def, def.extraArgs, call.extras, "is not an argument of this action");
  // An update whose catalogue entry lists `sets` may have empty input; one without `sets` must
  // change something.
  if (def.kind == ActionKind::kUpdate && def.sets.empty() && call.input.empty()) {
    refuse(def.name, "", "has nothing to change");
  }
}

json::object mutationArgs(const ActionCall& call, std::string_view clientMutatedAt) {
  const ActionDef& def = actionOrThrow(call.action);
  json::object args;
  args["id"] = call.id;
  // kInput nests the input under "input", kArgs spreads its members into args, and kNone sends
  // none.
  switch (def.placement) {
    case Placement::kInput:
      args["input"] = call.input;
      break;
    case Placement::kArgs:
      for (const auto& [key, value] : call.input) args[key] = value;
      break;
    case Placement::kNone:
      break;
  }
  // Extras are written after the input, and clientMutatedAt last, so a key repeated later
  // overwrites the earlier value.
  for (const auto& [key, value] : call.extras) args[key] = value;
  args["clientMutatedAt"] = clientMutatedAt;
  return args;
}

ActionCall callFromArgs(std::string_view action, const json::object& args) {
  const ActionDef& def = actionOrThrow(action);
  const json::value* id = args.if_contains("id");
  // refuse throws, so `id` is a string from here on.
  if (id == nullptr || !id->is_string()) refuse(def.name, "id", "must be text");
  ActionCall call{std::string(def.name), std::string(id->get_string()), {}, {}, std::nullopt};
  std::set<std::string> extraKeys;
  for (const InputField& field : def.extraArgs) extraKeys.insert(columnToInputKey(field.column));
  for (const auto& [key, value] : args) {
    // These bookkeeping keys never become input or extras; this is how `origin` is left out.
    if (key == "id" || key == "clientMutatedAt" || key == "origin") continue;
    // Extra keys are checked first, so they never land in `input`, even under kArgs.
    if (extraKeys.count(std::string(key)) != 0) {
      call.extras[key] = value;
    } else if (key == "input" && def.placement == Placement::kInput) {
      // A non-object "input" is dropped silently; callFromArgs does not validate.
      if (value.is_object()) call.input = value.get_object();
    } else if (def.placement == Placement::kArgs) {
      // Under kArgs every other key is input. Under kInput and kNone, unknown keys are dropped.
      call.input[key] = value;
    }
  }
  return call;
}

std::string typedNumberText(std::string_view typed, std::string_view fallback) {
  const std::string_view trimmed = trim(typed);
  // The text is trimmed but not parsed: " 42 " gives "42", and " \t" gives the fallback.
  return std::string(trimmed.empty() ? fallback : trimmed);
}

json::object createInput(std::string_view action, const json::object& row) {
  const ActionDef& def = actionOrThrow(action);
  // Only create, upsert and capture actions build input from a whole row.
  if (def.kind != ActionKind::kCreate && def.kind != ActionKind::kUpsert &&
      def.kind != ActionKind::kCapturePlanned) {
    refuse(def.name, "", "is not a create");
  }
  json::object input;
  for (const InputField& field : def.input) {
    // The row is read by its snake_case column, while the input is keyed by camelCase.
    const json::value* value = row.if_contains(field.column);
    const std::string key = columnToInputKey(field.column);
    switch (field.rule) {
      case InputRule::kRequired:
      case InputRule::kPresent:
        // A column that is present is copied even when null; an absent one is left out.
        if (value != nullptr) input[key] = *value;
        break;
      case InputRule::kWhenSet:
      case InputRule::kAny:
        if (value != nullptr && !value->is_null()) input[key] = *value;
        break;
      case InputRule::kWhenTrue:
        // Only a true boolean is sent, and then as a literal true; false or any non-boolean is
        // omitted.
        if (value != nullptr && value->is_bool() && value->get_bool()) input[key] = true;
        break;
      case InputRule::kTypedText: {
        std::string text;
        if (value != nullptr && value->is_string()) {
          // A blank string falls back to the field's typedDefault.
          text = typedNumberText(value->get_string(), field.typedDefault);
        } else if (value != nullptr && isFiniteNumber(*value)) {
          // A number is written in JS form, so 7.5 becomes "7.5" and 2 becomes "2".
          text = platform::js::numberToString(platform::js::toJsNumber(*value));
        } else {
          text = std::string(field.typedDefault);
        }
        // An empty result is omitted, which happens when both the value and the field's
        // typedDefault are blank.
        if (!text.empty()) input[key] = text;
        break;
      }
    }
  }
  return input;
}

json::object updateInput(std::string_view action, const json::object& before,
                         const json::object& after) {
  const ActionDef& def = actionOrThrow(action);
  json::object input;
  for (const InputField& field : def.input) {
    // Fields not marked toRow are never produced by an update.
    if (!field.toRow) continue;
    const std::string key = columnToInputKey(field.column);
    const json::value old = valueOrNull(before, field.column);
    json::value now = valueOrNull(after, field.column);
    // With blankAsNull, "  " becomes null before comparing, so "ill" to "  " sends null.
    if (field.blankAsNull && isBlankText(now)) now = nullptr;
    switch (field.rule) {
      case InputRule::kPresent:
        // A present column is sent even when unchanged; an absent column that was null before
        // sends nothing.
        if (after.contains(field.column)) {
          input[key] = now;
        } else if (!old.is_null()) {
          input[key] = nullptr;  // the new row dropped it: clear it on the server too
        }
        break;
      case InputRule::kRequired:
        // This is sent on every update regardless of change; updateCountdown relies on it to send
        // all three fields.
        input[key] = now;
        break;
      default:
        if (!sameValue(old, now)) input[key] = now;
        break;
    }
  }
  return input;
}

std::optional<ActionCall> resendAsCreate(std::string_view table, const json::object& row) {
  const std::optional<ResendRule> rule = resendRuleFor(table);
  const json::value* id = row.if_contains("id");
  // A table without a re-send rule, or a row whose id is missing or not text, gives nullopt.
  if (!rule || id == nullptr || !id->is_string()) return std::nullopt;
  ActionCall call{std::string(rule->action), std::string(id->get_string()), {}, {}, std::nullopt};
  for (std::string_view column : rule->fields) {
    const json::value* value = row.if_contains(column);
    // Only the rule's listed columns are copied, and nulls are skipped. No field rules apply, so a
    // false flag is kept.
    if (value != nullptr && !value->is_null()) call.input[columnToInputKey(column)] = *value;
  }
  return call;
}

}  // namespace bw::planner
