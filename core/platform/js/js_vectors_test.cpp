// Checks every case of tests/vectors/js_rules.json, the outputs Node itself computed
// (tests/vectors/generate.mjs), against this library.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/platform/js/hashes.h"
#include "core/platform/js/js_math.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/number_format.h"
#include "core/platform/js/sha256.h"
#include "core/platform/js/utf.h"

namespace bw::platform::js {
namespace {

// Reads and parses the vector file once, on first use, from the directory named by BW_SOURCE_DIR.
// A missing variable or unreadable file throws, which fails the test that asked for it.
const boost::json::object& vectors() {
  static const boost::json::object kVectors = [] {
    const char* root = std::getenv("BW_SOURCE_DIR");
    if (root == nullptr) throw std::runtime_error("BW_SOURCE_DIR is not set");
    std::ifstream in(std::string(root) + "/tests/vectors/js_rules.json", std::ios::binary);
    if (!in) throw std::runtime_error("cannot open tests/vectors/js_rules.json");
    std::stringstream text;
    text << in.rdbuf();
    return boost::json::parse(text.str()).as_object();
  }();
  return kVectors;
}

// A section of the vector file; never empty, so no check below can pass by having no cases.
const boost::json::array& section(std::string_view name) {
  const boost::json::array& cases = vectors().at(name).as_array();
  EXPECT_FALSE(cases.empty()) << name;
  return cases;
}

std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// The hex text is read as the raw bit pattern and copied into a double. This carries -0.0,
// infinities and exact NaN bits without any decimal conversion.
double fromBits(const boost::json::value& hex) {
  const std::string text = str(hex);
  std::uint64_t bits = 0;
  std::from_chars(text.data(), text.data() + text.size(), bits, 16);
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Prints the bit pattern as exactly 16 lowercase, zero-padded hex digits. The seventeenth byte of
// the buffer holds the terminator. Because results are compared as text, two NaNs count as equal
// only when their bits are.
std::string bitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

// Each array element becomes one UTF-16 code unit taken as-is, so lone surrogates can be
// expressed.
std::u16string unitsOf(const boost::json::value& v) {
  std::u16string out;
  for (const auto& unit : v.as_array()) out.push_back(static_cast<char16_t>(unit.to_number<int>()));
  return out;
}

// Consumes hex two digits at a time. A trailing odd digit is dropped, because the loop needs both
// i and i + 1 in range.
std::string bytesOfHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(JsVectors, NumbersPrintAsNumberToStringAndJsonStringify) {
  for (const auto& item : section("numbers")) {
    const auto& c = item.as_object();
    const double x = fromBits(c.at("bits"));
    EXPECT_EQ(numberToString(x), str(c.at("string"))) << "bits " << c.at("bits");
    EXPECT_EQ(jsonNumber(x), str(c.at("json"))) << "bits " << c.at("bits");
    // jsonNumber is checked for every value, including NaN and infinities. jsonStringify is
    // checked only on finite ones.
    if (std::isfinite(x)) {
      EXPECT_EQ(jsonStringify(boost::json::value(x)), str(c.at("json")));
    }
  }
}

TEST(JsVectors, IntegersPrintAsTheDoubleTheyBecome) {
  for (const auto& item : section("integers")) {
    const auto& c = item.as_object();
    const std::string text = str(c.at("text"));
    const std::string expected = str(c.at("json"));
    // The expected text is the double's, not the literal's. For example, 9007199254740993 parses
    // as an integer but prints as 9007199254740992, the double it converts to.
    EXPECT_EQ(jsonStringify(parseJson(text)), expected) << text;
    // The same integer held directly as int64 or uint64.
    std::int64_t i;
    std::uint64_t u;
    // The int64 form is tried first. Text beyond int64's range falls back to uint64, and the
    // ASSERT ends this test if neither type can hold it.
    if (std::from_chars(text.data(), text.data() + text.size(), i).ec == std::errc()) {
      EXPECT_EQ(jsonStringify(boost::json::value(i)), expected) << text;
    } else {
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), u).ec, std::errc());
      EXPECT_EQ(jsonStringify(boost::json::value(u)), expected) << text;
    }
  }
}

TEST(JsVectors, StringsEscapeAndHashAsJavaScriptStrings) {
  for (const auto& item : section("strings")) {
    const auto& c = item.as_object();
    const std::u16string units = unitsOf(c.at("units"));
    // Converting the code units to UTF-8 and back must give the same units. This is checked on the
    // next lines, alongside escaping and the cyrb53 hash printed in base 36.
    const std::string utf8 = utf16ToUtf8(units);
    EXPECT_EQ(jsonString(utf8), str(c.at("json"))) << c.at("units");
    EXPECT_EQ(utf8ToUtf16(utf8), units) << c.at("units");
    EXPECT_EQ(toBase36(cyrb53(units)), str(c.at("cyrb53"))) << c.at("units");
  }
}

TEST(JsVectors, InvalidUtf8DecodesAsTextDecoderDoes) {
  for (const auto& item : section("utf8")) {
    const auto& c = item.as_object();
    EXPECT_EQ(utf8ToUtf16(bytesOfHex(str(c.at("hex")))), unitsOf(c.at("units"))) << c.at("hex");
  }
}

TEST(JsVectors, ObjectsStringifyCanonicalizeDigestAndFingerprint) {
  for (const auto& item : section("objects")) {
    const auto& c = item.as_object();
    const std::string text = str(c.at("text"));
    const boost::json::value value = parseJson(text);
    EXPECT_EQ(jsonStringify(value), str(c.at("stringify"))) << text;
    EXPECT_EQ(canonicalJson(value), str(c.at("canonical"))) << text;
    EXPECT_EQ(canonicalDigest(value), str(c.at("sha256"))) << text;
    EXPECT_EQ(rowFingerprint(value), str(c.at("fingerprint"))) << text;
    // Canonical text is a fixed point.
    EXPECT_EQ(canonicalJson(parseJson(str(c.at("canonical")))), str(c.at("canonical"))) << text;
  }
}

TEST(JsVectors, Sha256InAnyChunkingMatchesNode) {
  for (const auto& item : section("sha256")) {
    const auto& c = item.as_object();
    std::string text;
    if (c.contains("text")) {
      text = str(c.at("text"));
    } else {
      // Long inputs are built by repeating the pattern "count" times instead of being stored in
      // full.
      for (std::int64_t i = 0; i < c.at("count").as_int64(); ++i) text += str(c.at("pattern"));
    }
    const std::string expected = str(c.at("hex"));
    EXPECT_EQ(sha256Hex(text), expected);
    // Chunk sizes of 1, 7 and 65 make updates straddle 64-byte blocks, while 64 and 4096 align
    // with them. Every split must give the same digest as one call.
    for (std::size_t chunk : {1u, 7u, 64u, 65u, 4096u}) {
      // For texts over 100000 bytes, the 1- and 7-byte splittings are skipped to bound the number
      // of update calls.
      if (text.size() > 100'000 && chunk < 64) continue;
      Sha256 hash;
      for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
        // substr clamps at the end of the text, so the last chunk may be shorter.
        hash.update(std::string_view(text).substr(pos, chunk));
      }
      EXPECT_EQ(hash.hexDigest(), expected) << "chunk " << chunk << " size " << text.size();
    }
  }
}

TEST(JsVectors, StableUuidMatchesNode) {
  for (const auto& item : section("uuids")) {
    const auto& c = item.as_object();
    const std::string ns = utf16ToUtf8(unitsOf(c.at("namespace")));
    const std::string key = utf16ToUtf8(unitsOf(c.at("key")));
    EXPECT_EQ(stableUuid(ns, key), str(c.at("uuid"))) << c.at("key");
  }
}

TEST(JsVectors, MathRoundMatchesToTheBit) {
  for (const auto& item : section("mathRound")) {
    const auto& c = item.as_object();
    EXPECT_EQ(bitsOf(mathRound(fromBits(c.at("bits")))), str(c.at("result")))
        << "input bits " << c.at("bits");
  }
}

TEST(JsVectors, IsoStringsMatchAndParseBack) {
  for (const auto& item : section("isoTimes")) {
    const auto& c = item.as_object();
    const std::int64_t ms = c.at("ms").to_number<std::int64_t>();
    const std::string iso = str(c.at("iso"));
    EXPECT_EQ(toIsoString(static_cast<double>(ms)), iso) << ms;
    // Each expected string must also parse back to the same millisecond count, so formatting and
    // parsing are checked as inverses.
    EXPECT_EQ(parseIsoString(iso), std::optional<std::int64_t>(ms)) << iso;
  }
  for (const auto& item : section("invalidTimes")) {
    const auto& c = item.as_object();
    const double ms = c.at("ms").to_number<double>();
    try {
      toIsoString(ms);
      ADD_FAILURE() << "no error for " << ms;
    } catch (const std::range_error& e) {
      // The thrown message must match the vector's error text exactly.
      EXPECT_EQ(std::string(e.what()), str(c.at("error")));
    }
  }
}

}  // namespace
}  // namespace bw::platform::js
