// Bus: in-process publish/subscribe by channel name (the desktop's BroadcastChannel).
//
// publish() never calls a subscriber inside itself: delivery is posted to the core loop, in
// publish order, to the subscribers of the channel at the moment of publishing (one that
// unsubscribes before delivery is skipped). A subscriber that throws is reported on stderr and
// the others still receive the message.
//
// Thread rules: the core loop only. Deliveries posted before the Bus is destroyed are dropped.
#pragma once

#include <boost/json/value.hpp>
#include <map>
#include <memory>
#include <string>

#include "core/platform/core_loop.h"
#include "core/platform/subscription.h"

namespace bw::platform {

class Bus {
 public:
  using Handler = std::function<void(const boost::json::value& message)>;

  explicit Bus(CoreLoop& loop);
  Subscription subscribe(const std::string& channel, Handler handler);
  void publish(const std::string& channel, boost::json::value message);

 private:
  using Listeners = ListenerList<const boost::json::value&>;
  CoreLoop& loop_;
  std::shared_ptr<std::map<std::string, Listeners, std::less<>>> channels_;
};

// Events: the window events named "zov:*" (toasts, navigation requests, state changes). Posted
// by the core and delivered at once, in order, to the listeners of that name and to the
// listeners of every event (the UI forwarder). A listener that throws is reported on stderr and
// the others still run.
//
// Thread rules: the core loop only.
class Events {
 public:
  using Handler = std::function<void(const boost::json::value& detail)>;
  using AnyHandler = std::function<void(const std::string& name, const boost::json::value& detail)>;

  Subscription on(const std::string& name, Handler handler);
  Subscription onAny(AnyHandler handler);
  // Throws std::invalid_argument when `name` does not start with "zov:".
  void post(const std::string& name, const boost::json::value& detail = nullptr);

 private:
  std::map<std::string, ListenerList<const boost::json::value&>, std::less<>> named_;
  ListenerList<const std::string&, const boost::json::value&> any_;
};

}  // namespace bw::platform
