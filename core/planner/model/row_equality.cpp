/*
 * Decides whether two versions of a row are the same for the merge checks by reducing each to a
 * comparable form and comparing the canonical JSON of the two forms. comparableRow drops null and
 * bookkeeping fields, rewrites top-level "_at" text through normaliseTimestamp, and then adds the
 * table's defaults for fields still absent. normaliseTimestamp accepts only a fixed date-time
 * prefix, which matchesPattern checks, followed by an optional fraction and an optional UTC zone.
 * Both rowsEqual overloads end in one string comparison; the name overload first looks the table
 * up.
 */
#include "core/planner/model/row_equality.h"

#include "core/platform/js/json_writer.h"

namespace bw::planner {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when `text` starts with digits at the positions marked 'd' in `pattern` and the
// literal characters elsewhere.
bool matchesPattern(std::string_view text, std::string_view pattern) {
  // The length check first keeps text[i] in range for every i of the pattern.
  if (text.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 'd' ? !isDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

bool endsWithAt(std::string_view name) {
  // Needs at least three characters, so a name that is exactly "_at" also matches.
  return name.size() >= 3 && name.substr(name.size() - 3) == "_at";
}

}  // namespace

std::string normaliseTimestamp(std::string_view text) {
  // The 19-character date and time prefix; a fraction and a zone may follow it.
  constexpr std::string_view kBase = "dddd-dd-ddTdd:dd:dd";
  // Shorter or differently shaped text comes back unchanged, for example "2024-01-02" or
  // "2024-01-02 03:04:05Z".
  if (!matchesPattern(text, kBase)) return std::string(text);
  std::string_view rest = text.substr(kBase.size());
  std::string_view fraction;
  if (!rest.empty() && rest.front() == '.') {
    // digits starts at 1 to step over the dot; for ".120Z" the loop stops at 4, giving fraction
    // "120" and rest "Z".
    std::size_t digits = 1;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits == 1) return std::string(text);  // a dot without digits is not a fraction
    fraction = rest.substr(1, digits - 1);
    rest = rest.substr(digits);
  }
  // An empty rest, meaning no zone at all, is read as UTC, so "2024-01-02T03:04:05" becomes
  // "2024-01-02T03:04:05Z"; "-00:00" and "ZZ" are left as they are.
  if (!rest.empty() && rest != "Z" && rest != "+00:00") return std::string(text);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Trailing zeros go first: "120" becomes "12", and "000" becomes empty, so its dot is not
  // written either.
  std::string out(text.substr(0, kBase.size()));
  if (!fraction.empty()) out.append(".").append(fraction);
  out.push_back('Z');
  return out;
}

boost::json::value comparableRow(const TableDef& table, const boost::json::value& row) {
  const boost::json::object* source = row.if_object();
  // Anything that is not an object is compared exactly as given.
  if (source == nullptr) return row;
  boost::json::object out;
  for (const auto& [key, value] : *source) {
    // Nulls are dropped here, before defaults are filled, so a null field reads as the table
    // default where one exists.
    if (value.is_null() || isBookkeepingField(key)) continue;
    if (value.is_string() && endsWithAt(key)) {
      out.emplace(key, normaliseTimestamp(value.get_string()));
    } else {
      out.emplace(key, value);
    }
  }
  // Defaults come after normalising; the fallback is given the form built so far, so a default can
  // copy another field of the row.
  for (const FieldDef& field : table.fields) {
    if (out.contains(field.name)) continue;
    boost::json::value fallback = field.fallback.toJson(&out);
    // A null fallback means the field has no default, so the field stays absent.
    if (!fallback.is_null()) out.emplace(field.name, std::move(fallback));
  }
  return out;
}

bool rowsEqual(const TableDef& table, const boost::json::value& a, const boost::json::value& b) {
  // Both sides go through the same transform and one string equality, so the result does not
  // depend on argument order.
  return platform::js::canonicalJson(comparableRow(table, a)) ==
         platform::js::canonicalJson(comparableRow(table, b));
}

bool rowsEqual(std::string_view table, const boost::json::value& a, const boost::json::value& b) {
  return rowsEqual(tableOrThrow(table), a, b);
}

}  // namespace bw::planner
