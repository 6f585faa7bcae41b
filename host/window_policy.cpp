/*
 * Implements the window's navigation and bridge rules by parsing each address into a lower-cased
 * scheme and host plus the port as written, then comparing those parts rather than text. An
 * unparsable address, or one with user information, yields no origin and so matches nothing.
 * decideNavigation checks in a fixed order: qualifying clicks on external schemes go to the system
 * handler, every other new-window request is refused, then own pages, about: addresses and the
 * development server's live-reload socket load, and everything else is refused.
 */
#include "host/window_policy.h"

#include <boost/url/parse.hpp>
#include <optional>
#include <string>

#include "host/app_config.h"

namespace bw::host {

namespace {

namespace urls = boost::urls;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Origin {
  std::string scheme, host;
  std::string port;  // as written; empty when none was given
};

std::optional<Origin> originOf(std::string_view uri) {
  auto url = urls::parse_uri(uri);
  if (!url) return std::nullopt;
  Origin origin{lower(url->scheme()), {}, std::string(url->port())};
  if (url->has_authority()) {
    // An address with user information names another host than it appears to.
    if (url->has_userinfo()) return std::nullopt;
    // encoded_host keeps percent escapes as written, so only letter case is folded here.
    origin.host = lower(url->encoded_host());
  }
  return origin;
}

bool sameOrigin(const std::optional<Origin>& a, const std::optional<Origin>& b) {
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

bool isEmbeddedPage(const std::optional<Origin>& origin) {
  return origin && origin->scheme == "app" && origin->host == "ui" && origin->port.empty();
}

bool isDevServerPage(const std::optional<Origin>& origin) {
  return sameOrigin(origin, originOf(config::kDevServerUrl));
}

// The development server's live-reload socket shares its host and port.
bool isDevServerSocket(const std::optional<Origin>& origin) {
  std::optional<Origin> server = originOf(config::kDevServerUrl);
  if (!origin || !server || origin->scheme != "ws") return false;
  // The socket's scheme differs from the server page's, so only host and port are compared.
  return origin->host == server->host && origin->port == server->port;
}

bool usesExternalScheme(const std::optional<Origin>& origin) {
  if (!origin) return false;
  const std::string& s = origin->scheme;
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace

bool isOwnPage(std::string_view uri, bool devServer) {
  std::optional<Origin> origin = originOf(uri);
  return isEmbeddedPage(origin) || (devServer && isDevServerPage(origin));
}

bool bridgeSenderAllowed(std::string_view pageUri, bool devServer) {
  return isOwnPage(pageUri, devServer);
}

NavigationDecision decideNavigation(const NavigationRequest& request, bool devServer) {
  const std::optional<Origin> origin = originOf(request.uri);
  // For example, a user click with button 1 and Ctrl held qualifies, while button 2, a script with
  // no gesture, or Alt held does not.
  const bool primaryClick = request.userGesture && request.mouseButton == 1 && !request.metaOrAlt;
  if ((request.newWindow || request.ctrlOrShift) && primaryClick && usesExternalScheme(origin)) {
    return NavigationDecision::kOpenWithSystem;
  }
  // Every new-window request not handed to the system stops here, including ones for the program's
  // own pages.
  if (request.newWindow) return NavigationDecision::kRefuse;  // the program has one window
  if (isOwnPage(request.uri, devServer)) return NavigationDecision::kLoad;
  if (origin && origin->scheme == "about") return NavigationDecision::kLoad;
  if (devServer && isDevServerSocket(origin)) return NavigationDecision::kLoad;
  return NavigationDecision::kRefuse;
}

}  // namespace bw::host
