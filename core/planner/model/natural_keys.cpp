/*
 * Turns one row of a registered table into the text that any colliding row must match, and words
 * the message shown when a write is refused for such a collision. uniqueKeyText switches on the
 * table's NaturalKeyMode: folded-text keys pass through foldForComparison before being written as
 * canonical JSON, and exact keys join the canonical JSON of the key fields. naturalKeyRefusal
 * switches on the same mode, using lowerAscii on the table label and fieldWords on key column
 * names. Both functions only read the table definition and the row.
 */
#include "core/planner/model/natural_keys.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "core/platform/js/json_writer.h"
#include "core/platform/js/utf.h"

namespace bw::planner {
namespace {

namespace json = boost::json;

// Only the 26 ASCII capitals change; every byte of a multi-byte UTF-8 sequence lies outside
// 'A'..'Z', so non-ASCII text passes through untouched.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A key column as the user reads it: "habit_id" -> "habit", "section_key" -> "section key".
std::string fieldWords(std::string_view column) {
  // The size check keeps something left to show: "habit_id" becomes "habit", but a bare "_id" is
  // not stripped and becomes " id".
  if (column.size() > 3 && column.substr(column.size() - 3) == "_id") {
    column.remove_suffix(3);
  }
  std::string out(column);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

}  // namespace

std::string foldForComparison(std::string_view text) {
  const std::u16string units = platform::js::utf8ToUtf16(text);
  // The false flag makes source a read-only alias of units without a terminating NUL, so units
  // must outlive it, which holds inside this function.
  const icu::UnicodeString source(false, units.data(), static_cast<int32_t>(units.size()));
  UErrorCode status = U_ZERO_ERROR;
  // The returned instance is an ICU-owned singleton and is never deleted here.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is not available");
  // normalize writes a new string, so folded can be lower-cased in place even though source only
  // aliases units.
  icu::UnicodeString folded = nfc->normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
  // The root locale gives the locale-independent mapping, so "İ" becomes "i" plus a combining dot
  // above rather than a dotless "ı".
  folded.toLower(icu::Locale::getRoot());
  return platform::js::utf16ToUtf8(
      std::u16string_view(folded.getBuffer(), static_cast<std::size_t>(folded.length())));
}

std::optional<std::string> uniqueKeyText(const TableDef& table, const json::object& row) {
  const NaturalKey& key = table.naturalKey;
  switch (key.mode) {
    case NaturalKeyMode::kNone:
      return std::nullopt;
    case NaturalKeyMode::kSingleRow:
      return std::string();
    case NaturalKeyMode::kTrueOnly: {
      // This mode and kFoldedText read fields.front(), so their key definitions must list at least
      // one field.
      const json::value* flag = row.if_contains(key.fields.front());
      // An absent, non-boolean or false mark leaves the row unchecked, so any number of rows may
      // lack it.
      if (flag == nullptr || !flag->is_bool() || !flag->get_bool()) return std::nullopt;
      return std::string("true");
    }
    case NaturalKeyMode::kFoldedText: {
      const json::value* name = row.if_contains(key.fields.front());
      if (name == nullptr || name->is_null()) return std::nullopt;
      // A non-text value such as the number 5 is compared by its JSON text "5", with no folding.
      if (!name->is_string()) return platform::js::canonicalJson(*name);
      // Wrapping the folded text in json::string makes canonicalJson quote and escape it, the same
      // encoding non-text values get.
      return platform::js::canonicalJson(json::string(foldForComparison(name->get_string())));
    }
    case NaturalKeyMode::kExact: {
      std::string out;
      bool first = true;
      for (std::string_view field : key.fields) {
        const json::value* value = row.if_contains(field);
        if (value == nullptr || value->is_null()) return std::nullopt;
        // Fields are taken in the key definition's order, not the row's, so
        // {"date":d,"habit_id":h} and {"habit_id":h,"date":d} give the same text.
        if (!first) out.push_back('\0');
        first = false;
        out += platform::js::canonicalJson(*value);
      }
      return out;
    }
  }
  // Reached only for a mode value outside the listed enumerators.
  return std::nullopt;
}

std::string naturalKeyRefusal(const TableDef& table, const json::object& row) {
  const std::string label = lowerAscii(table.label);
  switch (table.naturalKey.mode) {
    case NaturalKeyMode::kFoldedText: {
      const json::value* name = row.if_contains(table.naturalKey.fields.front());
      // A name that is not text is shown as empty quotes.
      const std::string shown =
          name != nullptr && name->is_string() ? std::string(name->get_string()) : std::string();
      return "A " + label + " named \u201c" + shown + "\u201d already exists. Nothing was changed.";
    }
    case NaturalKeyMode::kTrueOnly:
      return "Another person is already marked as you. Unset that mark first; nothing was "
             "changed.";
    case NaturalKeyMode::kSingleRow:
      return "This workspace already has its " + label + ". Nothing was changed.";
    case NaturalKeyMode::kExact: {
      std::string fields;
      const auto& list = table.naturalKey.fields;
      for (std::size_t i = 0; i < list.size(); ++i) {
        // For {"habit_id","date"} this gives "habit and date"; for three fields a, b, c it gives
        // "a, b and c".
        if (i > 0) fields += i + 1 == list.size() ? " and " : ", ";
        fields += fieldWords(list[i]);
      }
      return "Another " + label + " already has the same " + fields + ". Nothing was changed.";
    }
    case NaturalKeyMode::kNone:
      break;
  }
  // Used for kNone and for any mode value outside the enumerators.
  return "This " + label + " would repeat another one. Nothing was changed.";
}

}  // namespace bw::planner
