/*
 * Reads typed fields from a record that may not be an object, returning the caller's fallback
 * whenever the field is missing or holds another JSON kind. Every reader goes through findField
 * and then checks the kind itself, so null counts as a wrong kind like any other.
 */
#include "core/platform/js/lenient_read.h"

#include "core/platform/js/json_writer.h"

namespace bw::platform::js {

const boost::json::value* findField(const boost::json::value& record, std::string_view key) {
  const boost::json::object* object = record.if_object();
  if (object == nullptr) return nullptr;
  // if_contains yields nullptr for an absent key, so an absent field and a non-object record both
  // reach the fallback.
  return object->if_contains(key);
}

std::string readString(const boost::json::value& record, std::string_view key,
                       std::string_view fallback) {
  const boost::json::value* field = findField(record, key);
  if (field != nullptr && field->is_string()) return std::string(field->get_string());
  return std::string(fallback);
}

double readNumber(const boost::json::value& record, std::string_view key, double fallback) {
  const boost::json::value* field = findField(record, key);
  // is_number covers int64, uint64 and double, and toJsNumber rounds each to the double a client
  // holds; UINT64_MAX reads as 2^64.
  if (field != nullptr && field->is_number()) return toJsNumber(*field);
  return fallback;
}

bool readBool(const boost::json::value& record, std::string_view key, bool fallback) {
  const boost::json::value* field = findField(record, key);
  if (field != nullptr && field->is_bool()) return field->get_bool();
  return fallback;
}

boost::json::array readArray(const boost::json::value& record, std::string_view key,
                             const boost::json::array& fallback) {
  const boost::json::value* field = findField(record, key);
  if (field != nullptr && field->is_array()) return field->get_array();
  return fallback;
}

boost::json::object readObject(const boost::json::value& record, std::string_view key,
                               const boost::json::object& fallback) {
  const boost::json::value* field = findField(record, key);
  if (field != nullptr && field->is_object()) return field->get_object();
  return fallback;
}

}  // namespace bw::platform::js
