/*
 * Converts between bridge JSON text and BridgeCall or reply values. Parsing accepts only an object
 * whose "name" is a string. The serialisers build fixed-shape objects carrying the caller's id
 * unchanged.
 */
#include "host/bridge.h"

#include <boost/json.hpp>

namespace bw::host {

namespace json = boost::json;

std::optional<BridgeCall> parseBridgeCall(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  json::object& o = v.get_object();
  const json::value* name = o.if_contains("name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  BridgeCall call;
  call.name = std::string(name->get_string());
  // id and args are moved out of the parsed object. When either key is absent, the field stays a
  // null JSON value.
  if (json::value* id = o.if_contains("id")) call.id = std::move(*id);
  if (json::value* args = o.if_contains("args")) call.args = std::move(*args);
  return call;
}

std::string serializeBridgeReply(const json::value& id, const json::value& value) {
  json::object o;
  o["id"] = id;
  o["ok"] = true;
  o["value"] = value;
  return json::serialize(o);
}

std::string serializeBridgeFailure(const json::value& id, const BridgeError& error) {
  json::object e;
  e["message"] = error.message;
  // reason and detail are written only when set, so absent ones leave no key at all, not even a
  // null.
  if (error.reason) e["reason"] = *error.reason;
  if (error.detail) e["detail"] = *error.detail;
  json::object o;
  o["id"] = id;
  o["ok"] = false;
  o["error"] = std::move(e);
  return json::serialize(o);
}

std::string serializeBridgeEvent(std::string_view event, const json::value& detail) {
  json::object o;
  o["event"] = event;
  o["detail"] = detail;
  return json::serialize(o);
}

}  // namespace bw::host
