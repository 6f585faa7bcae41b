// bw::Error: the core's one failure type.
//
// Carries a human-readable `message` (what() answers it unchanged), an optional machine `reason`
// that callers branch on, and an optional JSON `detail`. Thrown inside coroutines it propagates
// through co_await to the awaiting caller, as a rejected promise does; the UI bridge sends it as
// {message, reason?, detail?}.
//
// Thread rules: an immutable value; copy it freely between threads.
#pragma once

#include <boost/json/value.hpp>
#include <exception>
#include <optional>
#include <string>

namespace bw {

class Error : public std::exception {
 public:
  explicit Error(std::string message, std::optional<std::string> reason = std::nullopt,
                 std::optional<boost::json::value> detail = std::nullopt);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const std::optional<boost::json::value>& detail() const { return detail_; }

  // {message, reason?, detail?}: the error object of the UI bridge.
  boost::json::value toJson() const;

 private:
  std::string message_;
  std::optional<std::string> reason_;
  std::optional<boost::json::value> detail_;
};

}  // namespace bw
