// Lenient field readers for rows and other records read from storage or the wire.
//
// A row is read as the pages read it: a field that is absent, or present with a value of the
// wrong JSON type, reads as the caller's default. Nothing here throws. `record` may be any
// value; a record that is not an object reads every field as its default. Numbers of every
// Boost.JSON kind read as the double a JavaScript client holds (json_writer.h); a string is
// never read as a number, nor a number as a string.
//
// All functions are pure and thread-safe.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace bw::platform::js {

std::string readString(const boost::json::value& record, std::string_view key,
                       std::string_view fallback = {});
double readNumber(const boost::json::value& record, std::string_view key, double fallback = 0);
bool readBool(const boost::json::value& record, std::string_view key, bool fallback = false);
boost::json::array readArray(const boost::json::value& record, std::string_view key,
                             const boost::json::array& fallback = {});
boost::json::object readObject(const boost::json::value& record, std::string_view key,
                               const boost::json::object& fallback = {});

// The field's value, or nullptr when the record is not an object or has no such key.
const boost::json::value* findField(const boost::json::value& record, std::string_view key);

}  // namespace bw::platform::js
