/*
 * Holds the command table with argument types, checks each request against its row and dispatches
 * it through a map of handlers keyed by name. execute runs findCommand, then checkArguments, then
 * the handler inside a try block, so every refusal and every exception becomes a failure reply
 * whose value is a JSON string. The constructor gives each table name a stub and setHandler only
 * replaces existing entries. CommandRunner takes requests from a mutex-guarded queue and runs them
 * through execute on its own thread, in the order post received them.
 */
#include "host/command_surface.h"

#include <boost/json/serialize.hpp>
#include <exception>
#include <stdexcept>

namespace bw::host {

namespace json = boost::json;

// Built once, on the first call, as a function-local static. The bool is rawBody and is true for
// the three commands whose named arguments are not checked.
const std::vector<CommandSpec>& commandTable() {
  using enum ArgType;
  static const std::vector<CommandSpec> kTable = {
      {"desktop_sqlite_read_existing", false, {{"userId", kText}, {"sql", kText}, {"args", kJsonValues}}},
      {"desktop_sqlite_vault_state", false, {{"userId", kText}}},
      {"desktop_sqlite_exec", false, {{"userId", kText}, {"sql", kText}}},
      {"desktop_sqlite_run", false, {{"userId", kText}, {"sql", kText}, {"args", kJsonValues}}},
      {"desktop_sqlite_all", false, {{"userId", kText}, {"sql", kText}, {"args", kJsonValues}}},
      {"desktop_sqlite_first", false, {{"userId", kText}, {"sql", kText}, {"args", kJsonValues}}},
      {"desktop_sqlite_transaction", false, {{"userId", kText}, {"statements", kStatements}}},
      {"desktop_sqlite_backup", false, {{"userId", kText}}},
      {"desktop_sqlite_restore", false, {{"userId", kText}}},
      {"desktop_sqlite_delete", false, {{"userId", kText}}},
      {"export_save", true, {}},
      {"export_recovery_copy", true, {}},
      {"export_copy_recovery", false, {{"source", kPath}, {"destination", kPath}}},
      {"export_reveal_copy", false, {{"path", kPath}}},
      {"export_recovery_begin", false, {{"filename", kPath}}},
      {"export_recovery_append", true, {}},
      {"export_recovery_finish", false, {{"token", kText}, {"hash", kText}}},
      {"export_recovery_abort", false, {{"token", kText}}},
      {"credentials_load", false, {}},
      {"credential_set", false, {{"key", kText}, {"value", kText}}},
      {"credential_delete", false, {{"key", kText}}},
      {"set_app_icon", false, {{"id", kText}}},
  };
  return kTable;
}

// A linear scan answers a pointer into the static table, valid for the whole run, or nullptr for
// an unknown name.
const CommandSpec* findCommand(std::string_view name) {
  for (const auto& entry : commandTable()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// An ok reply answers empty text. A failure made by CommandReply::failure holds a string; any
// other failure value is written out as JSON text.
std::string CommandReply::failureText() const {
  if (ok) return {};
  if (value.is_string()) return std::string(value.get_string());
  return json::serialize(value);
}

std::string missingArgumentText(std::string_view command, std::string_view arg) {
  return "invalid args for command " + std::string(command) + ": missing required key " +
         std::string(arg);
}

std::string wrongTypeText(std::string_view command, std::string_view arg, std::string_view want) {
  return "invalid args for command " + std::string(command) + ": key " + std::string(arg) +
         " must be " + std::string(want);
}

std::string unknownCommandText(std::string_view command) {
  return "unknown command: " + std::string(command);
}

std::string controlCharacterText(std::string_view command, std::string_view arg) {
  return "invalid args for command " + std::string(command) + ": " + std::string(arg) +
         " must not hold NUL or other control characters; no file was created or replaced";
}

namespace {

// The one check for names and paths: NUL would cut the name short at the system call, and the
// other C0 controls (tab and line breaks included) have no place in a name the user chose.
std::optional<std::string> controlCharacterRefusal(std::string_view command, std::string_view arg,
                                                   std::string_view text) {
  // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above are not taken as controls, and
  // DEL (0x7F) passes. For example, "a\tb" is refused at the tab.
  for (unsigned char c : text) {
    if (c < 0x20) return controlCharacterText(command, arg);
  }
  return std::nullopt;
}

}  // namespace

// Only arguments declared in the command's row are guaranteed present; for any other name, at()
// throws, and execute turns that into a failure reply.
std::string_view CommandCall::text(std::string_view arg) const {
  // Arguments are checked before dispatch, so a declared one is present with its type.
  return request_.args->at(arg).get_string();
}

const json::array& CommandCall::array(std::string_view arg) const {
  return request_.args->at(arg).get_array();
}

std::optional<std::string_view> CommandCall::body() const {
  if (!request_.body) return std::nullopt;
  return std::string_view(*request_.body);
}

std::optional<std::string> CommandCall::header(std::string_view name) const {
  return presentHeader(request_.headers, name);
}

// Decoding comes before the check, so an escaped control is caught too: "a%0Ab" decodes to a line
// break and throws controlCharacterText for the command and header name.
std::optional<std::string> CommandCall::pathHeader(std::string_view name) const {
  std::optional<std::string> value = header(name);
  if (!value) return std::nullopt;
  std::string decoded = percentDecode(*value);
  if (auto refusal = controlCharacterRefusal(entry_.name, name, decoded)) {
    throw std::runtime_error(*refusal);
  }
  return decoded;
}

namespace {

// Answers the refusal text, or nothing when the arguments fit the table row.
std::optional<std::string> checkArguments(const CommandSpec& entry, const CommandRequest& request) {
  // Raw-body commands skip every check here; their handlers read the body and headers themselves.
  if (entry.rawBody) return std::nullopt;
  static const json::object kEmpty;
  // A request without args is checked against an empty object, so each declared argument reports
  // as missing.
  const json::object& args = request.args ? *request.args : kEmpty;
  // Arguments are checked in table order and the first problem wins. For example,
  // desktop_sqlite_run with no userId and a numeric sql reports userId as missing.
  for (const ArgSpec& arg : entry.args) {
    const json::value* v = args.if_contains(arg.name);
    if (v == nullptr) return missingArgumentText(entry.name, arg.name);
    switch (arg.type) {
      case ArgType::kText:
        if (!v->is_string()) return wrongTypeText(entry.name, arg.name, "a string");
        break;
      case ArgType::kPath:
        if (!v->is_string()) return wrongTypeText(entry.name, arg.name, "a string");
        if (auto refusal = controlCharacterRefusal(entry.name, arg.name, v->get_string())) {
          return refusal;
        }
        break;
      case ArgType::kJsonValues:
        if (!v->is_array()) return wrongTypeText(entry.name, arg.name, "an array");
        break;
      // Each element must be an object with a string sql; args may be absent but must be an array
      // when present. The index counts from 0, so [{"sql":"x"},{"sql":1}] names element 1.
      case ArgType::kStatements: {
        if (!v->is_array()) return wrongTypeText(entry.name, arg.name, "an array of statements");
        std::size_t index = 0;
        for (const json::value& statement : v->get_array()) {
          const json::object* object = statement.if_object();
          const json::value* sql = object ? object->if_contains("sql") : nullptr;
          const json::value* statementArgs = object ? object->if_contains("args") : nullptr;
          if (sql == nullptr || !sql->is_string() ||
              (statementArgs != nullptr && !statementArgs->is_array())) {
            return wrongTypeText(entry.name, arg.name,
                                 "an array of statements ({sql: string, args?: array}); element " +
                                     std::to_string(index) + " is not one");
          }
          ++index;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Each table name gets a throwing stub, so an unwired command answers "the command NAME is not
// available in this build" through execute's catch.
CommandSurface::CommandSurface() {
  for (const CommandSpec& entry : commandTable()) {
    std::string name(entry.name);
    handlers_[name] = [name](const CommandCall&) -> json::value {
      throw std::runtime_error("the command " + name + " is not available in this build");
    };
  }
}

void CommandSurface::setHandler(std::string_view name, CommandHandler handler) {
  auto it = handlers_.find(name);
  // Names outside the table are a programming error, so the map never gains keys after
  // construction.
  if (it == handlers_.end()) throw std::logic_error(unknownCommandText(name));
  it->second = std::move(handler);
}

CommandReply CommandSurface::execute(const CommandRequest& request) const {
  const CommandSpec* entry = findCommand(request.name);
  if (entry == nullptr) return CommandReply::failure(unknownCommandText(request.name));
  if (auto refusal = checkArguments(*entry, request)) return CommandReply::failure(*refusal);
  // No end check is needed: findCommand has already matched a table name, the constructor put
  // every table name in the map, and setHandler never removes one.
  auto it = handlers_.find(request.name);
  try {
    // CommandCall holds references to the table row and the request, so it lives only for this
    // call.
    CommandCall call(*entry, request);
    return CommandReply::success(it->second(call));
  } catch (const std::exception& e) {
    return CommandReply::failure(e.what());
  } catch (...) {
    return CommandReply::failure("the command " + request.name + " failed for an unknown reason");
  }
}

// thread_ is declared last, so the mutex, condition variable and queue exist before loop() starts
// on the new thread.
CommandRunner::CommandRunner(const CommandSurface& surface)
    : surface_(surface), thread_([this] { loop(); }) {}

// stopping_ is set under the lock before notifying, so the waiting loop sees it. join() returns
// only after loop() has drained the queue.
CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// done may be empty; the reply is then dropped.
void CommandRunner::post(CommandRequest request, std::function<void(CommandReply)> done) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(request), std::move(done));
  }
  wake_.notify_one();
}

void CommandRunner::loop() {
  for (;;) {
    std::pair<CommandRequest, std::function<void(CommandReply)>> item;
    {
      std::unique_lock lock(mutex_);
      // The predicate also guards against spurious wake-ups.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Leaves only once stopping_ is set and the queue is empty, so commands queued before
      // destruction still run.
      if (queue_.empty()) return;  // stopping, and everything queued has run
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // execute runs outside the lock, so post() can enqueue while a command runs.
    CommandReply reply = surface_.execute(item.first);
    if (item.second) item.second(std::move(reply));
  }
}

}  // namespace bw::host
