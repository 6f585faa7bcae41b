/*
 * Pins the navigation and bridge-sender rules with tables. Each NavigationCase pairs a request,
 * the devServer flag and the expected decision, and the parameterised suite generates one named
 * test per case. A second table checks bridgeSenderAllowed on addresses around the own-page rule:
 * case changes, lookalike hosts, user information, wrong ports and schemes, and development versus
 * release runs.
 */
#include "host/window_policy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace bw::host {
namespace {

using enum NavigationDecision;

// Lets a failing EXPECT_EQ print decisions as words instead of raw enum values.
std::ostream& operator<<(std::ostream& os, NavigationDecision d) {
  return os << (d == kLoad ? "load" : d == kOpenWithSystem ? "open with the system" : "refuse");
}

struct NavigationCase {
  const char* name;
  NavigationRequest request;
  bool devServer;
  NavigationDecision want;
};

// gtest calls this to print a failing parameter, so the case name appears instead of the struct's
// raw bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.name; }

class NavigationPolicyTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationPolicyTest, Decides) {
  const NavigationCase& c = GetParam();
  // Streaming the address after the assertion shows which uri was decided when a row fails.
  EXPECT_EQ(decideNavigation(c.request, c.devServer), c.want) << c.request.uri;
}

// A primary-button user click: target "_blank", or in the window with the given modifiers.
NavigationRequest blankClick(std::string_view uri) { return {uri, true, true, 1, false, false}; }
// Field order follows NavigationRequest: uri, newWindow, userGesture, mouseButton, ctrlOrShift,
// metaOrAlt; click keeps the navigation in the window.
NavigationRequest click(std::string_view uri, bool ctrlOrShift = false, bool metaOrAlt = false) {
  return {uri, false, true, 1, ctrlOrShift, metaOrAlt};
}

// The final argument names each generated test after its case, so names must be unique
// identifiers. BlankOwnPage is refused because a new-window request for an app page is neither
// external nor allowed past the new-window refusal, while CtrlClickOnOwnPage loads because app is
// not an external scheme, so the Ctrl path falls through to the own-page check.
INSTANTIATE_TEST_SUITE_P(
    Window, NavigationPolicyTest,
    ::testing::Values(
        // The system's handler gets the four schemes, from a new-window or Ctrl/Shift click.
        NavigationCase{"BlankHttps", blankClick("https://example.com/help"), false,
                       kOpenWithSystem},
        NavigationCase{"BlankHttp", blankClick("http://example.com/"), false, kOpenWithSystem},
        NavigationCase{"BlankMailto", blankClick("mailto:help@example.com"), false,
                       kOpenWithSystem},
        NavigationCase{"BlankTel", blankClick("tel:+441234567890"), false, kOpenWithSystem},
        NavigationCase{"SchemeInCapitals", blankClick("HTTPS://EXAMPLE.COM/"), false,
                       kOpenWithSystem},
        NavigationCase{"CtrlOrShiftClick", click("https://example.com/", true), false,
                       kOpenWithSystem},
        // Everything else is refused.
        NavigationCase{"PlainClickOnAnOutsideLink", click("https://example.com/"), false, kRefuse},
        NavigationCase{
            "BlankWithAlt", {"https://example.com/", true, true, 1, false, true}, false, kRefuse},
        NavigationCase{"CtrlClickWithMeta", click("https://example.com/", true, true), false,
                       kRefuse},
        NavigationCase{
            "MiddleButton", {"https://example.com/", true, true, 2, false, false}, false, kRefuse},
        NavigationCase{"ScriptOpenedWindow",
                       {"https://example.com/", true, false, 0, false, false},
                       false,
                       kRefuse},
        NavigationCase{"ScriptNavigation",
                       {"https://example.com/", false, false, 0, false, false},
                       false,
                       kRefuse},
        NavigationCase{"BlankFile", blankClick("file:///etc/passwd"), false, kRefuse},
        NavigationCase{"BlankJavascript", blankClick("javascript:alert(1)"), false, kRefuse},
        NavigationCase{"BlankData", blankClick("data:text/html,<p>x</p>"), false, kRefuse},
        NavigationCase{"BlankSignInLink", blankClick("brightwell://auth?token=t"), false, kRefuse},
        NavigationCase{"BlankOwnPage", blankClick("app://ui/index.html"), false, kRefuse},
        NavigationCase{"Unparsable", blankClick("ht tp://example.com/"), false, kRefuse},
        NavigationCase{"OtherCustomHost", click("app://evil/index.html"), false, kRefuse},
        NavigationCase{"OwnSchemeWithUserInfo", click("app://ui@evil/index.html"), false, kRefuse},
        NavigationCase{"OwnSchemeWithPort", click("app://ui:1/index.html"), false, kRefuse},
        // The window's own pages load.
        NavigationCase{
            "OwnPage", {"app://ui/index.html", false, false, 0, false, false}, false, kLoad},
        NavigationCase{"CtrlClickOnOwnPage", click("app://ui/#/today", true), false, kLoad},
        NavigationCase{"BlankFrame", {"about:blank", false, false, 0, false, false}, false, kLoad},
        NavigationCase{"DevServerPage", click("http://localhost:5274/src/main.tsx"), true, kLoad},
        NavigationCase{"DevServerSocket", click("ws://localhost:5274/"), true, kLoad},
        NavigationCase{"DevServerInAReleaseRun", click("http://localhost:5274/"), false, kRefuse},
        NavigationCase{"DevServerOtherPort", click("http://localhost:52740/"), true, kRefuse},
        NavigationCase{"DevServerLookalikeHost", click("http://localhost.evil:5274/"), true,
                       kRefuse},
        NavigationCase{"DevServerSocketOtherPort", click("ws://localhost:52741/"), true, kRefuse}),
    [](const ::testing::TestParamInfo<NavigationCase>& info) { return info.param.name; });

// One row of the sender table: the page address, whether it is a development run, and the expected
// answer.
struct SenderCase {
  const char* uri;
  bool devServer;
  bool allowed;
};

TEST(BridgeSenderPolicy, AnswersOnlyThisProgramsOwnPages) {
  const SenderCase cases[] = {
      {"app://ui/index.html", false, true},
      {"app://ui/", false, true},
      {"app://UI/index.html", false, true},
      {"app://ui/index.html", true, true},
      {"http://localhost:5274/", true, true},
      {"http://localhost:5274/index.html?x=1", true, true},
      {"http://localhost:5274/", false, false},  // a release run answers only embedded pages
      {"http://localhost:52740/", true, false},
      {"http://localhost.evil.example:5274/", true, false},
      {"http://user@localhost:5274/", true, false},
      {"https://localhost:5274/", true, false},
      {"app://ui.evil/index.html", false, false},
      {"app://evil/ui/index.html", false, false},
      {"https://example.com/app://ui/", false, false},
      {"about:blank", false, false},
      {"file:///tmp/index.html", false, false},
      {"", false, false},
  };
  // The development flag is appended to the message because the same address can be expected to
  // pass or fail depending on it.
  for (const SenderCase& c : cases) {
    EXPECT_EQ(bridgeSenderAllowed(c.uri, c.devServer), c.allowed)
        << c.uri << (c.devServer ? " (development run)" : "");
  }
}

}  // namespace
}  // namespace bw::host
