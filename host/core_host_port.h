// CoreHostPort: the core's HostPort in the desktop program.
//
// invoke() hands the request to the CommandRunner, so every command runs on the command thread,
// one at a time, in arrival order; `done` is called on that thread. Header names are passed in
// lower case.
//
// The shell's plug-in operations belong to the window, which supplies them once it exists:
// - setSaveChooser: the Save-as dialog. Until set, chooseSavePath() throws
//   "the save dialog is not available".
// - setSignInLinkQuery: the links the program was opened with. Until set, there are none.
// - publishSignInLinks: the window reports each new batch of links; every current
//   onSignInLinks() handler receives it (on the publishing thread).
// - setRelauncher: the process restart. Until set, relaunch() throws "restart is not available".
// checkForUpdate() keeps the base behaviour (no update known) until the updater is connected.
//
// Thread rules: every method may be called from any thread; the supplied functions are called
// on the caller's thread (the core loop), outside the internal lock. The CommandRunner must
// outlive this object, and both must be stopped before the core loop is destroyed. Sign-in link
// subscriptions must end before this object is destroyed.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/host_port.h"
#include "host/command_surface.h"

namespace bw::host {

class CoreHostPort final : public platform::HostPort {
 public:
  using SaveChooser =
      std::function<void(std::string defaultName, std::function<void(std::optional<std::string>)>)>;
  using SignInLinkQuery = std::function<std::optional<std::vector<std::string>>()>;
  using Relauncher = std::function<void()>;

  explicit CoreHostPort(CommandRunner& runner);

  void setSaveChooser(SaveChooser chooser);
  void setSignInLinkQuery(SignInLinkQuery query);
  void setRelauncher(Relauncher relauncher);
  void publishSignInLinks(const std::vector<std::string>& links);

  void invoke(platform::HostRequest request,
              std::function<void(platform::HostReply)> done) override;
  void chooseSavePath(std::string defaultName,
                      std::function<void(std::optional<std::string>)> done) override;
  std::optional<std::vector<std::string>> currentSignInLinks() override;
  platform::Subscription onSignInLinks(
      std::function<void(std::vector<std::string>)> handler) override;
  void relaunch() override;

 private:
  CommandRunner& runner_;
  std::mutex mutex_;  // guards everything below
  SaveChooser saveChooser_;
  SignInLinkQuery signInLinkQuery_;
  Relauncher relauncher_;
  std::uint64_t nextListener_ = 0;
  std::map<std::uint64_t, std::function<void(std::vector<std::string>)>> linkListeners_;
};

}  // namespace bw::host
