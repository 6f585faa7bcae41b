/*
 * Implements the export name rules on the last path component, plus helpers for bare names and
 * stems. checkExportName throws with the text of the first rule that fails, so the order of its
 * checks decides which message a name gets.
 */
#include "files/export_names.h"

#include <stdexcept>

namespace bw::files {
namespace {

// Reads one encoded sequence at a time: the lead byte gives the length and the first payload bits,
// and each continuation byte must look like 10xxxxxx and adds six bits. Example: "\xC3\xA9" gives
// len 2 and cp 0x03, then (0x03<<6)|0x29 = 0xE9, which is accepted; "\xFF" matches no lead pattern
// and fails.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is invalid.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

// Folds only A to Z, so any other bytes must match exactly.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void checkExportName(const std::filesystem::path& pathOrName) {
  const std::string name = pathOrName.filename().string();
  if (name.empty() || name == "." || name == ".." || !isValidUtf8(name)) {
    throw std::runtime_error("the export path names no file");
  }
  if (name.front() == '.') throw std::runtime_error("an export cannot be written to a dotfile");
  // rfind takes the last dot, so "a.json.bak" yields "bak" and "a." yields an empty extension;
  // both are refused.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos ||
      !equalsIgnoreAsciiCase(std::string_view(name).substr(dot + 1), "json")) {
    throw std::runtime_error("an export can only be written to a .json file");
  }
}

bool isBareFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

std::string exportStem(const std::filesystem::path& name) {
  const std::string file = name.filename().string();
  const auto dot = file.rfind('.');
  // A dot at position 0 keeps the whole name, so ".json" is not reduced to an empty stem.
  return (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
}

}  // namespace bw::files
