// The command console: host commands for scripting and support, without a window.
//
//   brightwell --command NAME [--header NAME=VALUE ...]
//       Named arguments as a JSON object on standard input (empty input counts as {}); for a
//       raw-body command standard input is the body. Prints the JSON answer on standard output
//       and answers 0, or prints the failure text as a JSON string on standard error and
//       answers 1.
//   brightwell --commands
//       One JSON request per line: {"command": NAME, "args": {...}} or
//       {"command": NAME, "body": BASE64, "headers": {...}}. One JSON answer per line, in order:
//       {"ok": VALUE} or {"error": TEXT}. Recovery streams live as long as the process.
//
// Thread rules: runs on the calling thread; the caller holds the instance lock.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_surface.h"

namespace bw::host {

int runOneCommand(const CommandSurface& surface, std::string_view name, const Headers& headers,
                  std::istream& in, std::ostream& out, std::ostream& err);

int runCommandLines(const CommandSurface& surface, std::istream& in, std::ostream& out);

// Standard base64 (RFC 4648, with padding); nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace bw::host
