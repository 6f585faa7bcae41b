// The host's command surface: the 22 named commands the core may call, their argument checks and
// their dispatch to handlers.
//
// Contract:
// - A request carries a command name and either named arguments (a JSON object) or a raw byte
//   body with request headers. Only export_save, export_recovery_copy and export_recovery_append
//   take a raw body; their handlers check headers and body themselves, in their own order.
// - Every argument that names a file or a path (kPath, and the decoded "x-path" and "x-filename"
//   headers read through CommandCall::pathHeader) is refused when it holds NUL or any other C0
//   control character (U+0000..U+001F): such a name would be cut short or mean something else to
//   the file system, so nothing is created or replaced. This is the only place that check lives.
// - Named arguments are all required. A missing or wrongly typed one refuses the call before the
//   handler runs, with a text naming the command and the argument. Unknown extra keys are ignored.
// - Every failure is a bare JSON string; every success is the handler's JSON value.
// - Handlers signal failure by throwing; what() becomes the failure text.
//
// Thread rules: CommandSurface::execute may be called from any one thread at a time. The program
// runs every command on the CommandRunner thread, one at a time, in arrival order.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/raw_headers.h"

namespace bw::host {

enum class ArgType {
  kText,        // a JSON string
  kJsonValues,  // a JSON array of any values
  kStatements,  // a JSON array of {sql: string, args?: array} objects
  kPath,        // a JSON string naming a file or a path; refused when it holds a control character
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  bool rawBody = false;
  std::vector<ArgSpec> args;
};

// The 22 commands, in the order of the protocol table.
const std::vector<CommandSpec>& commandTable();
const CommandSpec* findCommand(std::string_view name);

struct CommandRequest {
  std::string name;
  std::optional<boost::json::object> args;  // named arguments, when the call carries them
  std::optional<std::string> body;          // raw body, when the call carries one
  Headers headers;                          // names in lower case
};

struct CommandReply {
  bool ok = false;
  // The result when ok; otherwise a JSON string holding the failure text.
  boost::json::value value;

  static CommandReply success(boost::json::value v) { return {true, std::move(v)}; }
  static CommandReply failure(std::string_view text) { return {false, boost::json::string(text)}; }
  std::string failureText() const;
};

// What a handler sees: arguments already checked against the command's table row.
class CommandCall {
 public:
  CommandCall(const CommandSpec& entry, const CommandRequest& request)
      : entry_(entry), request_(request) {}
  std::string_view name() const { return entry_.name; }
  std::string_view text(std::string_view arg) const;
  const boost::json::array& array(std::string_view arg) const;
  // Raw-body commands: the body when the call carried one, and headers under the presence rule.
  std::optional<std::string_view> body() const;
  std::optional<std::string> header(std::string_view name) const;
  // A percent-decoded header that names a file or a path: nullopt when the header is missing
  // (under the presence rule); throws the controlCharacterText refusal when the decoded name holds
  // a control character.
  std::optional<std::string> pathHeader(std::string_view name) const;

 private:
  const CommandSpec& entry_;
  const CommandRequest& request_;
};

using CommandHandler = std::function<boost::json::value(const CommandCall&)>;

class CommandSurface {
 public:
  // Every command answers a plain "not available" failure until a handler is installed.
  CommandSurface();
  void setHandler(std::string_view name, CommandHandler handler);
  // Checks, dispatches and converts; never throws.
  CommandReply execute(const CommandRequest& request) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// Text of the argument refusals, exposed so tests and the console agree on them.
std::string missingArgumentText(std::string_view command, std::string_view arg);
std::string wrongTypeText(std::string_view command, std::string_view arg, std::string_view want);
std::string unknownCommandText(std::string_view command);
std::string controlCharacterText(std::string_view command, std::string_view arg);

// Runs commands one at a time, in arrival order, on a thread of its own, so SQLite and file work
// never blocks the window or the core loop. `done` runs on the runner thread; callers hop back
// to their own thread. Destruction finishes the command in progress and the queued ones.
class CommandRunner {
 public:
  explicit CommandRunner(const CommandSurface& surface);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void post(CommandRequest request, std::function<void(CommandReply)> done);

 private:
  void loop();

  const CommandSurface& surface_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<CommandRequest, std::function<void(CommandReply)>>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bw::host
