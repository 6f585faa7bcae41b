// encodeUriComponent: JavaScript's encodeURIComponent over UTF-8 text. Every byte outside
// A-Z a-z 0-9 - _ . ! ~ * ' ( ) becomes "%XX" with uppercase hex digits.
//
// Text that is not valid UTF-8 (the counterpart of a JavaScript string with a lone surrogate)
// is refused with bw::Error("URI malformed", "uri_malformed"), as JavaScript throws URIError.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace bw::platform {

std::string encodeUriComponent(std::string_view text);

}  // namespace bw::platform
