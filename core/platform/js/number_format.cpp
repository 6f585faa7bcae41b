/*
 * Turns doubles into JavaScript's text. numberToString writes NaN and infinities as words, while
 * jsonNumber and appendJsonNumber write them as null; for finite values all three use
 * appendFinite. appendFinite takes the shortest round-trip digits from std::to_chars, then places
 * the decimal point or an exponent by JavaScript's thresholds. toBase36 is a separate digit loop.
 */
#include "core/platform/js/number_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace bw::platform::js {
namespace {

void appendFinite(std::string& out, double x) {
  if (x == 0) {
    out.push_back('0');  // Both zeros.
    return;
  }
  if (x < 0) {
    out.push_back('-');
    x = -x;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX". Ties between equally
  // short candidates go to the one nearest the value, as the JavaScript algorithm asks.
  char buf[40];
  const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  assert(result.ec == std::errc());
  // sci[0] is the first digit; any further digits lie between the point at index 2 and the 'e'.
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  // k digits, decimal point after n of them: value = 0.digits * 10^n.
  const int k = static_cast<int>(digits.size());
  // n is where the point falls: 123.456 gives digits 123456 and exponent 2, so k = 6, n = 3, and
  // the second branch writes 123.456.
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out.append(digits);
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(n - 1)));
  }
}

}  // namespace

std::string numberToString(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  std::string out;
  appendFinite(out, x);
  return out;
}

std::string jsonNumber(double x) {
  std::string out;
  appendJsonNumber(out, x);
  return out;
}

void appendJsonNumber(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out.append("null");
    return;
  }
  appendFinite(out, x);
}

std::string toBase36(std::uint64_t value) {
  assert(value < (std::uint64_t{1} << 53));
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

}  // namespace bw::platform::js
