/*
 * Checks encodeUriComponent against a table of outputs that JavaScript's encodeURIComponent gives
 * for the same inputs. It then checks that each kind of invalid UTF-8 is refused with the URI
 * malformed error.
 */
#include "core/platform/uri_component.h"

#include <gtest/gtest.h>

#include "core/platform/error.h"

namespace bw::platform {
namespace {

TEST(EncodeUriComponent, MatchesJavaScript) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-_.!~*'()", "-_.!~*'()"},
      {" ", "%20"},
      {"%41", "%2541"},
      {"a/b?c=d&e#f", "a%2Fb%3Fc%3Dd%26e%23f"},
      {"+:@$,;", "%2B%3A%40%24%2C%3B"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"\t\n\x7f", "%09%0A%7F"},
      {std::string("a\0b", 3), "a%00b"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"/home/me/My Backups/planner 2024.json",
       "%2Fhome%2Fme%2FMy%20Backups%2Fplanner%202024.json"},
  };
  // The input is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(encodeUriComponent(c.in), c.out) << c.in;
}

TEST(EncodeUriComponent, RefusesTextThatIsNotUtf8AsJavaScriptRefusesLoneSurrogates) {
  const std::string bad[] = {
      "\xFF",              // never valid
      "\xED\xA0\x80",      // an encoded surrogate
      "\xC0\xAF",          // overlong
      "ok\xE2\x82",        // cut short
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (const auto& b : bad) {
    try {
      // Returning without a throw means the bad input was accepted, which counts as a failure.
      encodeUriComponent(b);
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const Error& e) {
      // Only bw Error is caught here; any other exception type escapes the loop and fails the
      // test.
      EXPECT_STREQ(e.what(), "URI malformed");
    }
  }
}

}  // namespace
}  // namespace bw::platform
