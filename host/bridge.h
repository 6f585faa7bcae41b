// The message protocol between the pages and the native side.
//
//   call:  {id, name, args}  ->  {id, ok: true, value} | {id, ok: false, error: {message, reason?, detail?}}
//   event: {event: NAME, detail}   (native -> pages)
//
// The transport (the web view's script message handler and script evaluation) lives in the
// window; this header is transport-free so the protocol can be tested on its own.
#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>

namespace bw::host {

struct BridgeError {
  std::string message;
  std::optional<std::string> reason;
  std::optional<boost::json::value> detail;
};

struct BridgeCall {
  boost::json::value id;
  std::string name;
  boost::json::value args;
};

// Parses a call message; answers nothing when it is not one (missing or mistyped name).
std::optional<BridgeCall> parseBridgeCall(std::string_view text);
std::string serializeBridgeReply(const boost::json::value& id, const boost::json::value& value);
std::string serializeBridgeFailure(const boost::json::value& id, const BridgeError& error);
std::string serializeBridgeEvent(std::string_view event, const boost::json::value& detail);

// Whoever answers the pages' calls. `reply` may be called later, from any thread; the transport
// hops back to the window's thread. It must be called exactly once.
class BridgeEndpoint {
 public:
  virtual ~BridgeEndpoint() = default;
  virtual void call(BridgeCall call, std::function<void(std::string replyJson)> reply) = 0;
};

}  // namespace bw::host
