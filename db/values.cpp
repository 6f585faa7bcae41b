/*
 * Converts values between Boost.JSON and SQLite in both directions, and produces the canonical
 * text used when an array or object is bound. appendCanonical walks a value recursively: it
 * escapes strings with appendEscaped, formats numbers with appendNumber and sorts each object's
 * members by key before writing them. toValidUtf8 scans with wellFormedLength and copies valid
 * runs lazily, building a new string only after the first ill-formed sequence. columnValue sends
 * every non-null TEXT column through toValidUtf8 before it becomes a JSON string.
 */
#include "db/values.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace bw::db {
namespace {

namespace json = boost::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

template <typename Number>
void appendNumber(std::string& out, Number number) {
  // 32 chars is more than the longest to_chars output for an int64, a uint64 or a double in
  // shortest form.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, end);
}

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Works byte by byte. Bytes at or above 0x80 reach the default branch and are copied as they
  // are, so multibyte UTF-8 passes through untouched.
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void appendCanonical(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      out += "null";
      break;
    case json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case json::kind::int64:
      appendNumber(out, value.get_int64());
      break;
    case json::kind::uint64:
      appendNumber(out, value.get_uint64());
      break;
    case json::kind::double_: {
      double number = value.get_double();
      // JSON has no infinity or NaN, so both are written as null.
      if (std::isfinite(number)) {
        appendNumber(out, number);
      } else {
        out += "null";
      }
      break;
    }
    case json::kind::string:
      appendEscaped(out, value.get_string());
      break;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const json::value& element : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        appendCanonical(out, element);
      }
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      const json::object& object = value.get_object();
      // Sorting pointers leaves the object untouched. stable_sort keeps members with equal keys in
      // their input order.
      std::vector<const json::key_value_pair*> members;
      members.reserve(object.size());
      for (const json::key_value_pair& member : object) members.push_back(&member);
      // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key()) < std::string_view(b->key());
      });
      out.push_back('{');
      bool first = true;
      for (const json::key_value_pair* member : members) {
        if (!first) out.push_back(',');
        first = false;
        appendEscaped(out, member->key());
        out.push_back(':');
        appendCanonical(out, member->value());
      }
      out.push_back('}');
      break;
    }
  }
}

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when the bytes there are
// ill-formed. `*consumed` receives the length of the maximal subpart to replace in that case
// (at least 1).
std::size_t wellFormedLength(std::string_view bytes, std::size_t i, std::size_t* consumed) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = at(i);
  std::size_t needed = 0;
  // low and high bound the next continuation byte. They start at the ordinary range 0x80..0xBF and
  // are narrowed only for the first continuation after certain lead bytes.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong two-byte forms. They, lone
  // continuation bytes and 0xF5..0xFF all reach the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *consumed = 1;
    return 0;
  }
  // k counts the bytes accepted so far. For E2 82 41: needed is 2, 0x82 passes at k = 1, and 0x41
  // fails at k = 2. consumed becomes 2, so those two bytes make one replacement and 0x41 is read
  // again.
  std::size_t k = 1;
  for (; k <= needed; ++k) {
    if (i + k >= bytes.size()) break;
    unsigned char next = at(i + k);
    if (next < low || next > high) break;
    // After the first continuation byte, every later one uses the full range.
    low = 0x80;
    high = 0xBF;
  }
  // k passes needed only when every continuation byte was accepted.
  if (k > needed) return needed + 1;
  *consumed = k;
  return 0;
}

}  // namespace

int bindValue(sqlite3_stmt* statement, int index, const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return sqlite3_bind_null(statement, index);
    case json::kind::bool_:
      return sqlite3_bind_int64(statement, index, value.get_bool() ? 1 : 0);
    case json::kind::int64:
      return sqlite3_bind_int64(statement, index, value.get_int64());
    case json::kind::uint64: {
      std::uint64_t number = value.get_uint64();
      // Values up to INT64_MAX stay exact integers. Anything larger is bound as a double, rounded
      // to the nearest representable value.
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(number));
      }
      return sqlite3_bind_double(statement, index, static_cast<double>(number));
    }
    case json::kind::double_:
      return sqlite3_bind_double(statement, index, value.get_double());
    case json::kind::string: {
      const json::string& text = value.get_string();
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    case json::kind::array:
    case json::kind::object: {
      std::string text = canonicalJson(value);
      // SQLITE_TRANSIENT makes SQLite copy the bytes. That matters here because `text` is
      // destroyed on return.
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
  }
  return SQLITE_MISUSE;
}

json::value columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return json::value(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
      double number = sqlite3_column_double(statement, column);
      if (!std::isfinite(number)) return json::value(nullptr);
      return json::value(number);
    }
    case SQLITE_TEXT: {
      // The pointer is fetched before the byte count, so the count describes the text SQLite just
      // produced.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      int size = sqlite3_column_bytes(statement, column);
      // A null pointer counts as out of memory only when the connection's error code says so.
      // Otherwise it is read as an empty string.
      if (text == nullptr) {
        if (sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) {
          throw std::runtime_error("out of memory");
        }
        return json::value(json::string());
      }
      return json::value(json::string(toValidUtf8(std::string_view(text, size))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      int size = sqlite3_column_bytes(statement, column);
      json::array array;
      // SQLite gives a null pointer for an empty blob. Null with size 0 therefore becomes an empty
      // array, and only null with bytes still expected throws.
      if (bytes == nullptr && size > 0) throw std::runtime_error("out of memory");
      array.reserve(static_cast<std::size_t>(size));
      // Each byte becomes an integer from 0 to 255, since JSON has no byte type.
      for (int i = 0; i < size; ++i) array.emplace_back(static_cast<std::int64_t>(bytes[i]));
      return json::value(std::move(array));
    }
    default:
      return json::value(nullptr);
  }
}

std::string canonicalJson(const json::value& value) {
  std::string out;
  appendCanonical(out, value);
  return out;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  std::size_t copiedUpTo = 0;  // bytes[copiedUpTo, i) are valid and not yet copied
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t length = wellFormedLength(bytes, i, &consumed);
    if (length > 0) {
      i += length;
      continue;
    }
    // The output is only allocated once the first replacement is needed, with a little room for
    // replacements to lengthen the text.
    if (out.empty()) out.reserve(bytes.size() + 8);
    out.append(bytes.substr(copiedUpTo, i - copiedUpTo));
    out.append(kReplacement);
    i += consumed;
    copiedUpTo = i;
  }
  // Nothing was replaced, so out was never built and the input is returned as a copy.
  if (copiedUpTo == 0) return std::string(bytes);
  out.append(bytes.substr(copiedUpTo));
  return out;
}

}  // namespace bw::db
