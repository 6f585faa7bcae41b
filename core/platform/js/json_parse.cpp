#include "core/platform/js/json_parse.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>
#include <cassert>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/js/utf.h"

namespace bw::platform::js {
namespace {

using boost::json::error_code;
using boost::json::string_view;

class ValueBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) {
    stack_.emplace_back(boost::json::array());
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return closeContainer(); }
  bool on_object_begin(error_code&) {
    stack_.emplace_back(boost::json::object());
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return closeContainer(); }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    add(boost::json::string(text_));
    text_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    keys_.push_back(std::move(text_));
    text_.clear();
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    const bool negative = number_.empty() ? (!s.empty() && s[0] == '-') : number_[0] == '-';
    number_.clear();
    if (i == 0 && negative) {
      add(-0.0);  // JSON.parse("-0") is negative zero.
    } else {
      add(i);
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    add(u);
    return true;
  }
  bool on_double(double, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    add(nearestDouble(number_));
    number_.clear();
    return true;
  }

  bool on_bool(bool b, error_code&) {
    add(b);
    return true;
  }
  bool on_null(error_code&) {
    add(nullptr);
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  boost::json::value release() { return std::move(result_); }

 private:
  // The tokenizer has validated the grammar; from_chars rounds correctly and reports range
  // errors, which JavaScript resolves to an infinity or a zero.
  static double nearestDouble(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const bool negative = *begin == '-';
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Overflow when the decimal exponent is large, underflow otherwise.
      const std::size_t e = text.find_first_of("eE");
      const bool tiny = e != std::string::npos && text.find('-', e) != std::string::npos;
      value = tiny ? 0.0 : HUGE_VAL;
      if (negative) value = -value;
    } else {
      assert(result.ec == std::errc() && result.ptr == end);
    }
    return value;
  }

  void add(boost::json::value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return;
    }
    boost::json::value& top = stack_.back();
    if (top.is_array()) {
      top.get_array().push_back(std::move(v));
    } else {
      // insert_or_assign keeps an existing key where it is: JSON.parse's rule for repeats.
      top.get_object().insert_or_assign(keys_.back(), std::move(v));
      keys_.pop_back();
    }
  }

  bool closeContainer() {
    boost::json::value done = std::move(stack_.back());
    stack_.pop_back();
    add(std::move(done));
    return true;
  }

  std::vector<boost::json::value> stack_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
  boost::json::value result_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" starting at `pos`, or -1 when there is none there.
long escapedUnit(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Copies `text` with every escape of a lone surrogate (one that does not form a pair with an
// escape right next to it) replaced by that code unit's WTF-8 bytes, which the tokenizer then
// passes through as they are. Answers whether there was one. Everything else is copied
// unchanged; the tokenizer judges it.
bool rewriteLoneSurrogates(std::string_view text, std::string& out) {
  bool found = false;
  bool inString = false;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c != '\\' || pos + 1 >= text.size()) {
      out.push_back(c);
      ++pos;
      continue;
    }
    const long unit = escapedUnit(text, pos);
    if (unit < 0) {
      out.append(text.substr(pos, 2));  // a short escape, or one the tokenizer refuses
      pos += 2;
      continue;
    }
    const auto u = static_cast<char32_t>(unit);
    if (isHighSurrogate(u)) {
      const long next = escapedUnit(text, pos + 6);
      if (next >= 0 && isLowSurrogate(static_cast<char32_t>(next))) {
        out.append(text.substr(pos, 12));  // a pair: one supplementary character
        pos += 12;
        continue;
      }
    }
    if (isHighSurrogate(u) || isLowSurrogate(u)) {
      appendUtf8(out, u);
      found = true;
    } else {
      out.append(text.substr(pos, 6));
    }
    pos += 6;
  }
  return found;
}

// True when `text` is well-formed UTF-8 (no surrogate code points).
bool isUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = decodeUtf8(text, pos);
    if (isHighSurrogate(cp) || isLowSurrogate(cp)) return false;
    if (cp == kReplacementCharacter && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

}  // namespace

boost::json::value parseJson(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 512;
  // A lone surrogate cannot pass the tokenizer as an escape; it gets its WTF-8 bytes instead,
  // and the check of the text's own bytes, which the tokenizer then skips, is made here.
  std::string rewritten;
  if (text.find("\\u") != std::string_view::npos && rewriteLoneSurrogates(text, rewritten)) {
    if (!isUtf8(text)) {
      throw std::invalid_argument(
          "invalid JSON: " + boost::json::make_error_code(boost::json::error::syntax).message());
    }
    options.allow_invalid_utf8 = true;
    text = rewritten;
  }
  boost::json::basic_parser<ValueBuilder> parser(options);
  error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used != text.size()) ec = boost::json::error::extra_data;
  if (ec) throw std::invalid_argument("invalid JSON: " + ec.message());
  return parser.handler().release();
}

}  // namespace bw::platform::js
