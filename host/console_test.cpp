/*
 * Tests the console entry points against a surface with two handlers. One is the real set_app_icon
 * handler, with no window. The other is an export_save handler that echoes its x-path header and
 * body. The tests cover exit codes and output streams for single commands, ordering and refusals
 * in line mode, and the base64 decoder.
 */
#include "host/console.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sstream>

#include "host/app_icons.h"

namespace bw::host {
namespace {

namespace json = boost::json;

CommandSurface consoleSurface() {
  CommandSurface surface;
  // The window getter always answers nullptr, so a known icon id passes the id check and then
  // fails with the no-window text.
  surface.setHandler("set_app_icon", makeSetAppIconHandler([]() -> IconWindow* { return nullptr; }));
  // Answers "PATH:BODY" and throws when the header or the body is absent, which shows exactly what
  // the console passed on.
  surface.setHandler("export_save", [](const CommandCall& call) -> json::value {
    auto path = call.header("x-path");
    if (!path) throw std::runtime_error("missing x-path header");
    auto body = call.body();
    if (!body) throw std::runtime_error("expected a raw body");
    return json::value(std::string(*path) + ":" + std::string(*body));
  });
  return surface;
}

TEST(Console, OneCommandPrintsTheAnswerOrTheFailureAsJsonString) {
  CommandSurface surface = consoleSurface();
  // The cases show that id matching is case-sensitive and that empty input reports the same
  // missing id as {}. They also show that every failure lands on err, with nothing on out.
  struct Case {
    std::string name, input;
    int code;
    std::string out, err;
  } cases[] = {
      {"set_app_icon", R"({"id":"logo-9"})", 1, "", "\"unknown app icon: logo-9\"\n"},
      {"set_app_icon", R"({"id":"LOGO-5"})", 1, "", "\"unknown app icon: LOGO-5\"\n"},
      {"set_app_icon", R"({"id":"logo-5"})", 1, "", "\"the main window is not open\"\n"},
      {"set_app_icon", "{}", 1, "",
       json::serialize(json::string(missingArgumentText("set_app_icon", "id"))) + "\n"},
      {"set_app_icon", "", 1, "",
       json::serialize(json::string(missingArgumentText("set_app_icon", "id"))) + "\n"},
      {"nope", "{}", 1, "", "\"unknown command: nope\"\n"},
      {"set_app_icon", "[1]", 1, "",
       "\"the arguments on standard input must be one JSON object; nothing was run\"\n"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(runOneCommand(surface, c.name, {}, in, out, err), c.code) << c.input;
    EXPECT_EQ(out.str(), c.out) << c.input;
    EXPECT_EQ(err.str(), c.err) << c.input;
  }
}

TEST(Console, RawBodyCommandTakesStandardInputAsBody) {
  CommandSurface surface = consoleSurface();
  // For a raw-body command, the JSON on standard input is not parsed; it arrives verbatim as the
  // body and is echoed back, escaped, inside the answer string.
  std::istringstream in("{\"not\":\"args\"}");
  std::ostringstream out, err;
  EXPECT_EQ(runOneCommand(surface, "export_save", {{"x-path", "/tmp/a.json"}}, in, out, err), 0);
  EXPECT_EQ(out.str(), "\"/tmp/a.json:{\\\"not\\\":\\\"args\\\"}\"\n");
}

TEST(Console, ManyCommandsAnswerOneLineEachInOrder) {
  CommandSurface surface = consoleSurface();
  // Six input lines, one of them blank, give five answers. The mixed-case X-Path header is
  // lowered, args without a body makes export_save throw, "***" is refused as base64, and "not
  // json" is refused before any command runs.
  std::istringstream in(
      "{\"command\":\"set_app_icon\",\"args\":{\"id\":\"x\"}}\n"
      "\n"
      "{\"command\":\"export_save\",\"body\":\"aGk=\",\"headers\":{\"X-Path\":\"p.json\"}}\n"
      "{\"command\":\"export_save\",\"args\":{},\"headers\":{\"x-path\":\"p.json\"}}\n"
      "{\"command\":\"export_save\",\"body\":\"***\"}\n"
      "not json\n");
  std::ostringstream out;
  EXPECT_EQ(runCommandLines(surface, in, out), 0);
  std::istringstream lines(out.str());
  std::vector<json::value> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], json::parse(R"({"error":"unknown app icon: x"})"));
  EXPECT_EQ(answers[1], json::parse(R"({"ok":"p.json:hi"})"));
  EXPECT_EQ(answers[2], json::parse(R"({"error":"expected a raw body"})"));
  EXPECT_EQ(answers[3].at("error").as_string().starts_with("\"body\" must be base64"), true);
  EXPECT_TRUE(answers[4].at("error").is_string());
}

TEST(Base64, DecodesStandardAlphabetWithPadding) {
  // The refused cases are a missing fourth character, padding in the second place, and '-', which
  // is outside the standard alphabet.
  EXPECT_EQ(decodeBase64(""), "");
  EXPECT_EQ(decodeBase64("AA=="), std::string(1, '\0'));
  EXPECT_EQ(decodeBase64("AP8="), std::string("\0\xff", 2));
  EXPECT_EQ(decodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(decodeBase64("aGVsbG8"), std::nullopt);
  EXPECT_EQ(decodeBase64("a=GV"), std::nullopt);
  EXPECT_EQ(decodeBase64("aGV-"), std::nullopt);
}

}  // namespace
}  // namespace bw::host
