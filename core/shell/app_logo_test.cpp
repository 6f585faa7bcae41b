/*
 * Checks that effectiveLogo returns a preference only when it exactly matches a known variant.
 * Unknown, wrongly cased, empty or padded values, and no value at all, show logo-5.
 */
#include "core/shell/app_logo.h"

#include <gtest/gtest.h>

namespace bw::shell {
namespace {

TEST(EffectiveLogo, KnownVariantsOnlyElseTheDefault) {
  struct Case {
    std::optional<std::string> preference;
    std::string shown;
  } cases[] = {
      {std::nullopt, "logo-5"}, {"logo-12", "logo-12"}, {"logo-4", "logo-4"},
      {"logo-9", "logo-5"},     {"LOGO-12", "logo-5"},  {"", "logo-5"},
      {"logo-15 ", "logo-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effectiveLogo(c.preference), c.shown) << c.preference.value_or("<none>");
  }
}

}  // namespace
}  // namespace bw::shell
