// The JavaScript-exact JSON reader: any bytes either fail with the "invalid JSON: " text or give a
// value that writes and reads back to the same text (parse, stringify, parse, stringify).
#include <boost/json/value.hpp>
#include <stdexcept>
#include <string>

#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"
#include "fuzz/fuzz_support.h"

namespace js = bw::platform::js;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = bw::fuzz::asText(data, size);
  boost::json::value value;
  try {
    value = js::parseJson(text);
  } catch (const std::exception& e) {
    std::string_view what = e.what();
    if (what.substr(0, 14) != "invalid JSON: ") {
      bw::fuzz::propertyFailed("refusals start with \"invalid JSON: \"", what, text);
    }
    return 0;
  }
  std::string written = js::jsonStringify(value);
  std::string canonical = js::canonicalJson(value);
  boost::json::value again;
  try {
    again = js::parseJson(written);
  } catch (const std::exception& e) {
    bw::fuzz::propertyFailed("written text reads back", written, e.what());
  }
  bw::fuzz::expectEqual("stringify is stable over a read-back", written, js::jsonStringify(again));
  bw::fuzz::expectEqual("canonical text is stable over a read-back", canonical,
                        js::canonicalJson(again));
  return 0;
}
