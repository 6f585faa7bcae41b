/*
 * Serves files from a table of embedded pages: it finds an entry by path, returns its bytes
 * (inflating Brotli-compressed entries), and picks a MIME type from the file extension.
 */
#include "host/embedded_files.h"

#include <brotli/decode.h>

namespace bw::host {

// Linear scan with exact, case-sensitive matching; the first duplicate path wins, and nullptr
// means not found.
const EmbeddedFile* EmbeddedTable::find(std::string_view path) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i].path == path) return &files[i];
  }
  return nullptr;
}

std::optional<std::string> contents(const EmbeddedFile& file) {
  if (!file.brotli) return std::string(reinterpret_cast<const char*>(file.data), file.size);
  // The buffer is sized from the recorded original size, and decodedSize passes that capacity in
  // and receives the written length.
  std::string out(file.originalSize, '\0');
  std::size_t decodedSize = out.size();
  auto result = BrotliDecoderDecompress(file.size, file.data, &decodedSize,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // A short or failed decode gives nullopt rather than a partly filled string.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != file.originalSize) {
    return std::nullopt;
  }
  return out;
}

// Suffix matching is case-sensitive, so "logo.PNG" falls through to application/octet-stream.
std::string_view mimeTypeFor(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace bw::host
