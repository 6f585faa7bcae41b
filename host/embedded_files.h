// Files compiled into the program: the front end's pages (Brotli-compressed) and the window
// icons (stored as is). The tables are generated at build time by tools/embed.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bw::host {

struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  const unsigned char* data;
  std::size_t size;          // stored bytes
  std::size_t originalSize;  // bytes after decompression
  bool brotli;
};

struct EmbeddedTable {
  const EmbeddedFile* files;
  std::size_t count;

  // Exact match on the path; nullptr when absent.
  const EmbeddedFile* find(std::string_view path) const;
};

// The file's bytes, decompressed when stored compressed; nullopt when the stored data is damaged.
std::optional<std::string> contents(const EmbeddedFile& file);

// Content type by extension, for serving the pages.
std::string_view mimeTypeFor(std::string_view path);

extern const EmbeddedTable kUiTable;    // the front end's build
extern const EmbeddedTable kIconTable;  // "/logo-N.png"

}  // namespace bw::host
