/*
 * Runs host commands without a window: either one command with its arguments on standard input, or
 * a stream of JSON request lines. Each request becomes a CommandRequest, goes to
 * CommandSurface::execute, and its answer is written as JSON. For raw-body commands, standard
 * input or a request's base64 body field becomes the body instead of the arguments. Malformed
 * input is refused with a text ending in "nothing was run" and never reaches the surface.
 */
#include "host/console.h"

#include <boost/json.hpp>
#include <iostream>
#include <iterator>
#include <sstream>

namespace bw::host {

namespace json = boost::json;

// Decodes four characters at a time into up to three bytes; the lambda maps the standard alphabet
// to 0..63 and anything else to -1.
std::optional<std::string> decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Valid input is always whole groups of four, so "aGVsbG8" (seven characters) is refused before
  // any decoding; empty input decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' counts as padding only in the last group, and only in its third or fourth place;
      // anywhere else it goes to value() and fails.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;  // data after padding
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Packs four 6-bit values into 24 bits. For "AP8=" the values are 0, 15, 60 and a padded 0,
    // giving 0x00FF00, so the bytes 0x00 and 0xFF are kept and the third is dropped for the one
    // pad.
    std::uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((triple >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
  }
  return out;
}

int runOneCommand(const CommandSurface& surface, std::string_view name, const Headers& headers,
                  std::istream& in, std::ostream& out, std::ostream& err) {
  // Reads standard input to its end before anything else happens.
  std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CommandRequest request;
  request.name = std::string(name);
  request.headers = headers;
  const CommandSpec* entry = findCommand(name);
  // Unknown names take the JSON path; execute then answers them with its unknown-command text.
  if (entry != nullptr && entry->rawBody) {
    request.body = std::move(input);
  } else {
    // Input of only whitespace counts as an empty argument object, so "" and "{}" behave alike.
    bool blank = input.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) {
      request.args = json::object();
    } else {
      boost::system::error_code ec;
      json::value v = json::parse(input, ec);
      if (ec || !v.is_object()) {
        err << json::serialize(json::string(
                   "the arguments on standard input must be one JSON object; nothing was run"))
            << "\n";
        return 1;
      }
      request.args = std::move(v.get_object());
    }
  }
  // Success goes to out with code 0; failure goes to err as a JSON string with code 1.
  CommandReply reply = surface.execute(request);
  if (reply.ok) {
    out << json::serialize(reply.value) << "\n";
    return 0;
  }
  err << json::serialize(reply.value) << "\n";
  return 1;
}

namespace {

// Parses one request line; answers the refusal text when the line is not a request.
std::optional<std::string> parseRequestLine(const std::string& line, CommandRequest& request) {
  // Only command is required. args, body and headers are each checked only when present, and the
  // first bad field ends the parse with its refusal.
  boost::system::error_code ec;
  json::value v = json::parse(line, ec);
  if (ec || !v.is_object()) return "a request line must be one JSON object";
  const json::object& o = v.get_object();
  const json::value* command = o.if_contains("command");
  if (command == nullptr || !command->is_string()) return "a request needs a \"command\" text";
  request.name = std::string(command->get_string());
  if (const json::value* args = o.if_contains("args")) {
    if (!args->is_object()) return "\"args\" must be a JSON object";
    request.args = args->get_object();
  }
  if (const json::value* body = o.if_contains("body")) {
    if (!body->is_string()) return "\"body\" must be base64 text";
    auto bytes = decodeBase64(body->get_string());
    if (!bytes) return "\"body\" must be base64 text";
    request.body = std::move(*bytes);
  }
  if (const json::value* headers = o.if_contains("headers")) {
    if (!headers->is_object()) return "\"headers\" must be an object of texts";
    for (const auto& [key, value] : headers->get_object()) {
      if (!value.is_string()) return "\"headers\" must be an object of texts";
      std::string name(key);
      // Header names are lowered so that lookups match whatever case the line used.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(value.get_string());
    }
  }
  // A request with neither args nor body gets an empty argument object; a request that gives only
  // a body leaves args unset.
  if (!request.args && !request.body) request.args = json::object();
  return std::nullopt;
}

}  // namespace

int runCommandLines(const CommandSurface& surface, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines get no answer line, so answers match the non-blank input lines one to one.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    CommandRequest request;
    json::object answer;
    if (auto refusal = parseRequestLine(line, request)) {
      answer["error"] = *refusal + "; nothing was run";
    } else {
      CommandReply reply = surface.execute(request);
      if (reply.ok) {
        answer["ok"] = std::move(reply.value);
      } else {
        answer["error"] = std::move(reply.value);
        }
    }
    // Flushes after every answer, so a process reading the pipe gets each answer before the next
    // line is read.
    out << json::serialize(answer) << "\n" << std::flush;
  }
  // Failures are answered per line; the session itself succeeded.
  return 0;
}

}  // namespace bw::host
