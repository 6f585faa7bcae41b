// What guards the window: which navigations its web view may load, which links are handed to the
// system's default handler, and which pages may call the host over the bridge.
//
// Contract:
// - The window only ever shows the program's own pages: the embedded table under app://ui/, and,
//   in a development run (devServer), the development server's origin. about: pages (blank
//   frames) load too. Every other navigation is refused: not loaded, and not opened anywhere.
// - A primary-button user click without Meta or Alt, on a link that opens a new window (target
//   "_blank") or is made with Ctrl or Shift held, whose address uses http, https, mailto or tel,
//   is handed to the system's default handler instead of being followed. Nothing else is.
// - Bridge messages are answered only while the view shows one of the program's own pages;
//   a message from any other origin is refused.
// - Addresses are compared by parsed origin (scheme, host, port), never by text prefix.
//
// Thread rules: pure functions, callable from any thread. The window calls them on the GTK thread.
#pragma once

#include <string_view>

namespace bw::host {

enum class NavigationDecision {
  kLoad,            // let the web view follow it
  kOpenWithSystem,  // hand the address to the system's default handler; do not follow it
  kRefuse,          // neither follow nor open it
};

struct NavigationRequest {
  std::string_view uri;
  bool newWindow = false;    // a link with target "_blank", or window.open
  bool userGesture = false;  // started by the user, not by a script on its own
  unsigned mouseButton = 0;  // 1 is the primary button; 0 when no button was involved
  bool ctrlOrShift = false;
  bool metaOrAlt = false;
};

NavigationDecision decideNavigation(const NavigationRequest& request, bool devServer);

// True when `uri` is one of the program's own pages (see the contract).
bool isOwnPage(std::string_view uri, bool devServer);

// Whether a bridge message from a view showing `pageUri` may reach the host.
bool bridgeSenderAllowed(std::string_view pageUri, bool devServer);

}  // namespace bw::host
