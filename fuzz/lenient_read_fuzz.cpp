// The lenient row readers: over every object in a parsed document, each reader answers the
// field when it has the reader's type and the caller's default otherwise, and never throws.
#include <boost/json.hpp>
#include <cmath>
#include <string>

#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/lenient_read.h"
#include "fuzz/fuzz_support.h"

namespace js = bw::platform::js;
namespace json = boost::json;

namespace {

// The readArray and readObject checks compare whole values, so the fallbacks must be fixed,
// non-empty values.
const json::array kFallbackArray{"fallback"};
const json::object kFallbackObject{{"fallback", true}};

// On a failed property, the record is reported as JSON text together with the key that was read.
void check(bool holds, const char* property, const json::value& record, std::string_view key) {
  if (!holds) bw::fuzz::propertyFailed(property, js::jsonStringify(record), key);
}

// findField is the reference lookup. Each typed reader must answer the field's own value when its
// JSON kind matches, and its default otherwise.
void readAll(const json::value& record, std::string_view key) {
  const json::value* field = js::findField(record, key);
  const bool isObject = record.is_object();
  check((field != nullptr) == (isObject && record.get_object().contains(key)),
        "findField finds exactly the members", record, key);

  // The literal is split because "\x01fallback" would swallow the following hex letter into the
  // escape.
  std::string text = js::readString(record, key,
                                    "\x01"
                                    "fallback");
  check(field && field->is_string() ? text == field->get_string()
                                    : text ==
                                          "\x01"
                                          "fallback",
        "readString", record, key);

  double number = js::readNumber(record, key, -7.25);
  // Numbers are compared after toJsNumber. Since NaN never equals NaN, two NaNs count as agreeing.
  if (field && field->is_number()) {
    double want = js::toJsNumber(*field);
    check(number == want || (std::isnan(number) && std::isnan(want)), "readNumber", record, key);
  } else {
    check(number == -7.25, "readNumber default", record, key);
  }

  check(js::readBool(record, key, true) == (field && field->is_bool() ? field->get_bool() : true),
        "readBool", record, key);
  check(js::readArray(record, key, kFallbackArray) ==
            (field && field->is_array() ? field->get_array() : kFallbackArray),
        "readArray", record, key);
  check(js::readObject(record, key, kFallbackObject) ==
            (field && field->is_object() ? field->get_object() : kFallbackObject),
        "readObject", record, key);
}

// Every value in the document is read as a record, with each of its own keys and some absent.
void walk(const json::value& value, int depth) {
  // Fixed keys, including empty and "__proto__", are read on every value. For arrays and scalars,
  // every reader must then answer its default.
  for (std::string_view key : {"id", "", "title", "__proto__"}) readAll(value, key);
  // Past depth 64 a value is still read with the fixed keys but not descended, which bounds the
  // recursion.
  if (depth > 64) return;
  if (const json::object* object = value.if_object()) {
    for (const auto& member : *object) {
      readAll(value, member.key());
      walk(member.value(), depth + 1);
    }
  } else if (const json::array* array = value.if_array()) {
    for (const json::value& item : *array) walk(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json::value document;
  try {
    document = js::parseJson(bw::fuzz::asText(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  walk(document, 0);
  return 0;
}
