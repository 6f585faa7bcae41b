/*
 * Checks that only arguments parsing as absolute brightwell URIs survive, in input order, and that
 * no arguments give no links.
 */
#include "host/deep_links.h"

#include <gtest/gtest.h>

namespace bw::host {
namespace {

TEST(SignInLinks, KeepsOnlyBrightwellUrlsInOrder) {
  std::vector<std::string> args = {"--flag",
                                   "brightwell://auth?token=abc",
                                   "https://example.com/",
                                   "BrightWell://auth?token=2",
                                   "brightwell:",
                                   "not a url",
                                   "/home/user/file.json"};
  // The mixed-case scheme and the bare "brightwell:" are kept; flags, plain words and file paths
  // are not absolute URIs.
  EXPECT_EQ(signInLinksFromArgs(args),
            (std::vector<std::string>{"brightwell://auth?token=abc", "BrightWell://auth?token=2",
                                      "brightwell:"}));
  EXPECT_TRUE(signInLinksFromArgs({}).empty());
}

}  // namespace
}  // namespace bw::host
