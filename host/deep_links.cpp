/*
 * Picks sign-in links out of command-line arguments by parsing each one as an absolute URI and
 * keeping those whose scheme matches the configured one.
 */
#include "host/deep_links.h"

#include <boost/url/parse.hpp>

#include "host/app_config.h"

namespace bw::host {

std::vector<std::string> signInLinksFromArgs(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    auto url = boost::urls::parse_absolute_uri(arg);
    if (!url) continue;
    std::string scheme(url->scheme());
    // Lowered so that mixed-case schemes match.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == config::kLinkScheme) links.push_back(arg);
  }
  return links;
}

}  // namespace bw::host
