// Header rules shared by the three commands that take a raw byte body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bw::host {

// Header names are compared in lower case; values are kept as given.
using Headers = std::map<std::string, std::string>;

// A header counts as present only when it exists and every character is visible ASCII (32..126)
// or a tab. Answers the value when present.
std::optional<std::string> presentHeader(const Headers& headers, std::string_view name);

// "%" + two hexadecimal digits becomes that byte; any other "%" stays. The resulting bytes are
// read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string percentDecode(std::string_view text);

// Decimal unsigned 64-bit number: digits with an optional leading "+". Empty, a lone sign, "-",
// any other character or overflow answer nullopt.
std::optional<std::uint64_t> parseIndex(std::string_view text);

// Replaces each maximal invalid UTF-8 subsequence with U+FFFD (the decoding rule of the WHATWG
// encoding standard).
std::string toValidUtf8(std::string_view bytes);

}  // namespace bw::host
