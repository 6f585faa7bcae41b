// The raw header decoding of the raw-body commands. The input is a NUL-separated list:
// a text fed to every decoder, then "name:value" header lines looked up by name.
//
// Properties: every decoded text is valid UTF-8 and decoding it again changes nothing; valid
// UTF-8 passes unchanged; a text without "%" decodes like its UTF-8 repair; parseIndex agrees with
// a plain reference reading; presentHeader answers a header exactly when every byte is visible
// ASCII or a tab.
#include <glib.h>

#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/raw_headers.h"

namespace host = bw::host;

namespace {

// GLib's validator stops at NUL bytes, which are valid UTF-8: validate the pieces between them.
bool validUtf8(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::optional<std::uint64_t> referenceIndex(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

void checkDecoders(std::string_view text) {
  std::string repaired = host::toValidUtf8(text);
  if (!validUtf8(repaired)) bw::fuzz::propertyFailed("repair gives UTF-8", text, repaired);
  bw::fuzz::expectEqual("repair is idempotent", repaired, host::toValidUtf8(repaired));
  if (validUtf8(text)) bw::fuzz::expectEqual("valid UTF-8 is kept", text, repaired);

  std::string decoded = host::percentDecode(text);
  if (!validUtf8(decoded)) bw::fuzz::propertyFailed("decoding gives UTF-8", text, decoded);
  if (text.find('%') == std::string_view::npos) {
    bw::fuzz::expectEqual("no escapes: decoding is the repair", repaired, decoded);
  }
  if (decoded.size() > text.size() * 3) {
    bw::fuzz::propertyFailed("decoding grows at most by replacements", text, decoded);
  }

  std::optional<std::uint64_t> index = host::parseIndex(text);
  std::optional<std::uint64_t> want = referenceIndex(text);
  if (index != want) {
    bw::fuzz::propertyFailed("parseIndex agrees with the reference", text,
                             index ? std::to_string(*index) : "none");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = bw::fuzz::asText(data, size);
  std::size_t end = input.find('\0');
  std::string_view text = input.substr(0, end);
  checkDecoders(text);

  // Header lines as the command path stores them: names in lower case, values as given.
  host::Headers headers;
  std::vector<std::string> names;
  while (end != std::string_view::npos) {
    input.remove_prefix(end + 1);
    end = input.find('\0');
    std::string_view line = input.substr(0, end);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    names.push_back(name);
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    headers[name] = std::string(line.substr(colon + 1));
  }
  names.push_back("x-path");
  for (const std::string& asked : names) {
    std::optional<std::string> value = host::presentHeader(headers, asked);
    std::string lower = asked;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    auto it = headers.find(lower);
    bool visible = it != headers.end();
    if (visible) {
      for (unsigned char c : it->second) visible = visible && (c == '\t' || (c >= 32 && c <= 126));
    }
    if (value.has_value() != visible || (value && *value != it->second)) {
      bw::fuzz::propertyFailed("presentHeader answers visible headers only", asked,
                               value.value_or("none"));
    }
    if (value) checkDecoders(*value);
  }
  return 0;
}
