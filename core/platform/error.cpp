/*
 * Builds bw::Error from its three parts and renders it as the UI bridge's JSON object, leaving out
 * "reason" and "detail" when they are absent.
 */
#include "core/platform/error.h"

#include <boost/json/object.hpp>

namespace bw {

Error::Error(std::string message, std::optional<std::string> reason,
             std::optional<boost::json::value> detail)
    : message_(std::move(message)), reason_(std::move(reason)), detail_(std::move(detail)) {}

boost::json::value Error::toJson() const {
  boost::json::object out;
  out["message"] = message_;
  if (reason_) out["reason"] = *reason_;
  if (detail_) out["detail"] = *detail_;
  return out;
}

}  // namespace bw
