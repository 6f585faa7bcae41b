/*
 * Adapts the core's HostPort calls to the desktop. invoke() turns a HostRequest into a
 * CommandRequest and queues it on the CommandRunner. The save dialog, sign-in links and restart go
 * to functions the window installs later. One mutex guards those functions and the listener map;
 * each operation copies what it needs under the lock and calls it after releasing the lock.
 */
#include "host/core_host_port.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace bw::host {

CoreHostPort::CoreHostPort(CommandRunner& runner) : runner_(runner) {}

void CoreHostPort::setSaveChooser(SaveChooser chooser) {
  std::lock_guard lock(mutex_);
  saveChooser_ = std::move(chooser);
}

void CoreHostPort::setSignInLinkQuery(SignInLinkQuery query) {
  std::lock_guard lock(mutex_);
  signInLinkQuery_ = std::move(query);
}

void CoreHostPort::setRelauncher(Relauncher relauncher) {
  std::lock_guard lock(mutex_);
  relauncher_ = std::move(relauncher);
}

void CoreHostPort::invoke(platform::HostRequest request,
                          std::function<void(platform::HostReply)> done) {
  CommandRequest command;
  command.name = std::move(request.name);
  command.args = std::move(request.args);
  command.body = std::move(request.body);
  // Header names are lowered here, as in the console, so commands look them up in lower case.
  for (auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    command.headers[std::move(lower)] = std::move(value);
  }
  // The reply callback runs on the runner's thread and only repacks the reply into a HostReply.
  runner_.post(std::move(command), [done = std::move(done)](CommandReply reply) {
    done(platform::HostReply{reply.ok, std::move(reply.value)});
  });
}

void CoreHostPort::chooseSavePath(std::string defaultName,
                                  std::function<void(std::optional<std::string>)> done) {
  // Copied under the lock and called outside it, so the chooser may call back into this port, or
  // run for a long time, without holding mutex_.
  SaveChooser chooser;
  {
    std::lock_guard lock(mutex_);
    chooser = saveChooser_;
  }
  if (!chooser) throw std::runtime_error("the save dialog is not available");
  chooser(std::move(defaultName), std::move(done));
}

std::optional<std::vector<std::string>> CoreHostPort::currentSignInLinks() {
  SignInLinkQuery query;
  {
    std::lock_guard lock(mutex_);
    query = signInLinkQuery_;
  }
  if (!query) return std::nullopt;
  return query();
}

platform::Subscription CoreHostPort::onSignInLinks(
    std::function<void(std::vector<std::string>)> handler) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    // Ids only grow, so erasing by id can never remove a later subscription that reused a number.
    id = nextListener_++;
    linkListeners_.emplace(id, std::move(handler));
  }
  // The subscription captures this, so it must end before the port is destroyed.
  return platform::Subscription([this, id] {
    std::lock_guard lock(mutex_);
    linkListeners_.erase(id);
  });
}

void CoreHostPort::publishSignInLinks(const std::vector<std::string>& links) {
  std::vector<std::function<void(std::vector<std::string>)>> listeners;
  {
    std::lock_guard lock(mutex_);
    // Handlers are copied out first, so a handler that subscribes or unsubscribes during delivery
    // neither changes the map being walked nor blocks on mutex_.
    for (const auto& [id, fn] : linkListeners_) listeners.push_back(fn);
  }
  for (const auto& fn : listeners) fn(links);
}

void CoreHostPort::relaunch() {
  Relauncher relauncher;
  {
    std::lock_guard lock(mutex_);
    relauncher = relauncher_;
  }
  if (!relauncher) throw std::runtime_error("restart is not available");
  relauncher();
}

}  // namespace bw::host
