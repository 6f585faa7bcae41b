// HostPort: the core's only way to the host. The host implements it (host/core_host_port.h);
// tests implement or wrap it.
//
// invoke() carries one host command: a name and either named arguments or a raw body with
// request headers (names in lower case). The reply is the command's JSON result, or ok == false
// with a JSON string holding the failure text exactly as the command produced it.
//
// The remaining operations are the shell's plug-in operations the core uses: the Save-as chooser,
// the sign-in link query and event, the process restart and the updater's check.
//
// Thread rules: every method is called on the core loop. Callbacks (`done`, sign-in link
// handlers) may run on any thread, synchronously or later; each `done` is called exactly once.
// The implementation must stop calling back before the core loop is destroyed.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/subscription.h"

namespace bw::platform {

struct HostRequest {
  std::string name;
  std::optional<boost::json::object> args;  // named arguments
  std::optional<std::string> body;          // raw body (export_save, export_recovery_*)
  std::map<std::string, std::string> headers;
};

struct HostReply {
  bool ok = false;
  boost::json::value value;  // the result when ok, else a JSON string: the failure text
};

// An update the updater found. Filled in when the updater is wired to the core.
struct UpdateOffer {
  std::string version;
};

class HostPort {
 public:
  virtual ~HostPort() = default;

  virtual void invoke(HostRequest request, std::function<void(HostReply)> done) = 0;

  // Opens the save dialog with `defaultName` as the suggested file name and one filter named
  // "JSON" for the extension "json". Answers the chosen path, or nothing when cancelled. Throws
  // when no dialog can be shown (the failure reaches the caller).
  virtual void chooseSavePath(std::string defaultName,
                              std::function<void(std::optional<std::string>)> done) = 0;

  // The sign-in links the program was opened with, if any.
  virtual std::optional<std::vector<std::string>> currentSignInLinks() = 0;
  // Calls `handler` with each later batch of sign-in links until the subscription ends.
  virtual Subscription onSignInLinks(std::function<void(std::vector<std::string>)> handler) = 0;

  // Restarts the program (after an update). Throws when it cannot.
  virtual void relaunch() = 0;

  // The updater's check. The updater is not connected to the core yet, so this answers
  // nothing ("no update known") until a host overrides it with a real check.
  virtual void checkForUpdate(std::function<void(std::optional<UpdateOffer>)> done) {
    done(std::nullopt);
  }
};

}  // namespace bw::platform
