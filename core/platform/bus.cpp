/*
 * Implements Bus and Events on top of ListenerList, with every handler wrapped by guarded() so one
 * throwing listener is logged and the rest still run. Bus keeps its channels in a shared map and
 * posts each publish to the core loop with a snapshot of that channel's listeners. Events calls
 * its listeners at once, inside post().
 */
#include "core/platform/bus.h"

#include <cstdio>
#include <stdexcept>

namespace bw::platform {

namespace {

// Runs one listener; a failure is reported and does not stop the others.
template <class F>
auto guarded(std::string context, F fn) {
  // The context text is built once, at subscribe time, and captured, so a failure message needs no
  // lookup of the channel.
  return [context = std::move(context), fn = std::move(fn)](const auto&... args) {
    try {
      fn(args...);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brightwell: a listener of %s failed: %s\n", context.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "brightwell: a listener of %s failed\n", context.c_str());
    }
  };
}

}  // namespace

Bus::Bus(CoreLoop& loop)
    : loop_(loop), channels_(std::make_shared<std::map<std::string, Listeners, std::less<>>>()) {}

Subscription Bus::subscribe(const std::string& channel, Handler handler) {
  // operator[] creates the channel on its first subscribe; the entry may later hold no listeners,
  // which publish() treats like a missing channel through size() == 0.
  return (*channels_)[channel].add(guarded("channel " + channel, std::move(handler)));
}

void Bus::publish(const std::string& channel, boost::json::value message) {
  auto it = channels_->find(channel);
  if (it == channels_->end() || it->second.size() == 0) return;
  // The posted task holds only a weak reference to the map, so once the Bus is destroyed its map
  // is freed, lock() fails and the delivery is dropped.
  std::weak_ptr<void> alive = channels_;
  loop_.post([alive, batch = it->second.snapshot(), message = std::move(message)] {
    if (alive.lock()) batch.notify(message);
  });
}

Subscription Events::on(const std::string& name, Handler handler) {
  return named_[name].add(guarded("event " + name, std::move(handler)));
}

Subscription Events::onAny(AnyHandler handler) {
  return any_.add(guarded("every event", std::move(handler)));
}

void Events::post(const std::string& name, const boost::json::value& detail) {
  // The name is checked before any listener runs, so a bad name delivers nothing; named listeners
  // run before the catch-all ones.
  if (!name.starts_with("zov:"))
    throw std::invalid_argument("window events are named zov:*: " + name);
  auto it = named_.find(name);
  if (it != named_.end()) it->second.notify(detail);
  any_.notify(name, detail);
}

}  // namespace bw::platform
