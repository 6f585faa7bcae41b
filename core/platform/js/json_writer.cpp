/*
 * Writes boost::json values as JSON text the way JavaScript's JSON.stringify does. jsonStringify
 * puts array-index keys first in numeric order and keeps insertion order otherwise. canonicalJson
 * sorts index keys numerically and all other keys by UTF-16 code units. writeValue and writeObject
 * recurse into each other. Members are described once per key and then sorted. Every number
 * becomes a double through toJsNumber before printing. appendJsonString decodes WTF-8, joins
 * adjacent surrogate halves into one character and escapes what JSON requires.
 */
#include "core/platform/js/json_writer.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "core/platform/js/number_format.h"
#include "core/platform/js/utf.h"

namespace bw::platform::js {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t unit) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// One object member with what ordering needs, computed once per key.
struct Member {
  const boost::json::key_value_pair* pair;
  bool isIndex;
  std::uint32_t index;
  std::u16string units;  // Filled only for canonical ordering of non-index keys.
};

// Index keys sort before all others, and among themselves by number, so "2" comes before "10".
// Other keys sort by UTF-16 units. For example, U+1F600 (high unit 0xD83D) sorts before U+FFFF,
// though its UTF-8 bytes sort after.
bool memberLess(const Member& a, const Member& b) {
  if (a.isIndex != b.isIndex) return a.isIndex;
  if (a.isIndex) return a.index < b.index;
  return a.units < b.units;  // char16_t compares as unsigned code units.
}

// Declared ahead because writeObject and writeValue call each other.
void writeValue(std::string& out, const boost::json::value& v, bool sortKeys);

void writeObject(std::string& out, const boost::json::object& object, bool sortKeys) {
  std::vector<Member> members;
  members.reserve(object.size());
  for (const auto& pair : object) {
    Member m{&pair, false, 0, {}};
    m.isIndex = isArrayIndex(pair.key(), &m.index);
    // Converting once per key here keeps the sort from decoding UTF-8 on every comparison.
    if (sortKeys && !m.isIndex) m.units = utf8ToUtf16(pair.key());
    members.push_back(std::move(m));
  }
  if (sortKeys) {
    std::sort(members.begin(), members.end(), memberLess);
  } else {
    // Array indexes move to the front in numeric order; the rest keep insertion order.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      if (a.isIndex != b.isIndex) return a.isIndex;
      return a.isIndex && a.index < b.index;
    });
  }
  out.push_back('{');
  bool first = true;
  for (const Member& m : members) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonString(out, m.pair->key());
    out.push_back(':');
    writeValue(out, m.pair->value(), sortKeys);
  }
  out.push_back('}');
}

void writeValue(std::string& out, const boost::json::value& v, bool sortKeys) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::bool_:
      out.append(v.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      // int64 and uint64 also pass through a double, so an integer above 2^53 prints as the double
      // it rounds to.
      appendJsonNumber(out, toJsNumber(v));
      return;
    case boost::json::kind::string:
      appendJsonString(out, v.get_string());
      return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, element, sortKeys);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object:
      writeObject(out, v.get_object(), sortKeys);
      return;
  }
}

}  // namespace

double toJsNumber(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    default:
      assert(v.is_double());
      return v.get_double();
  }
}

// Accepts only the canonical decimal form of 0 through 4294967294. That means no leading zero
// except "0" itself, digits only, and at most 10 characters, which also keeps the uint64 from
// overflowing. So "4294967294" is an index, while "4294967295" and "01" are not. `index` may be
// null.
bool isArrayIndex(std::string_view key, std::uint32_t* index) {
  if (key.empty() || key.size() > 10) return false;
  if (key[0] == '0' && key.size() > 1) return false;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= 4294967295u) return false;
  if (index != nullptr) *index = static_cast<std::uint32_t>(value);
  return true;
}

// Gives the same order as memberLess for two bare keys. Unlike writeObject, it converts the keys
// on every call.
bool canonicalKeyLess(std::string_view a, std::string_view b) {
  Member ma{nullptr, false, 0, {}};
  Member mb{nullptr, false, 0, {}};
  ma.isIndex = isArrayIndex(a, &ma.index);
  mb.isIndex = isArrayIndex(b, &mb.index);
  if (!ma.isIndex) ma.units = utf8ToUtf16(a);
  if (!mb.isIndex) mb.units = utf8ToUtf16(b);
  return memberLess(ma, mb);
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    // Printable ASCII other than the quote and backslash is copied byte for byte.
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      out.push_back(static_cast<char>(byte));  // The common case, no decoding needed.
      ++pos;
      continue;
    }
    char32_t cp = decodeUtf8(text, pos);
    // A high half at the very end of the text stays lone and is escaped below.
    if (isHighSurrogate(cp) && pos < text.size()) {
      // Two WTF-8 halves that pair up are one character to JavaScript.
      std::size_t next = pos;
      const char32_t low = decodeUtf8(text, next);
      if (isLowSurrogate(low)) {
        // For example, halves 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        pos = next;
      }
    }
    switch (cp) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (cp < 0x20 || isHighSurrogate(cp) || isLowSurrogate(cp)) {
          appendUnicodeEscape(out, cp);
        } else {
          appendUtf8(out, cp);
        }
    }
  }
  out.push_back('"');
}

std::string jsonStringify(const boost::json::value& value) {
  std::string out;
  writeValue(out, value, false);
  return out;
}

std::string canonicalJson(const boost::json::value& value) {
  std::string out;
  writeValue(out, value, true);
  return out;
}

}  // namespace bw::platform::js
