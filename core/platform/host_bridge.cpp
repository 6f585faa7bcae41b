/*
 * Maps each group method onto one named HostRequest, sends it through HostBridge::call and checks
 * the shape of the reply. call suspends on the port's callback and resumes on the core loop. A
 * failure reply becomes a bw::Error carrying the host's text; a reply of the wrong shape goes
 * through badReply with reason "bad_reply". Port operations outside invoke are wrapped in asError,
 * so their exceptions reach callers as bw::Error. saveRecoveryChunks is the only multi-request
 * exchange: begin, then numbered appends with a running SHA-256, then finish, with an abort on any
 * failure after begin.
 */
#include "core/platform/host_bridge.h"

#include <boost/json/serialize.hpp>
#include <exception>

#include "core/platform/await_callback.h"
#include "core/platform/error.h"
#include "core/platform/js/sha256.h"
#include "core/platform/uri_component.h"

namespace bw::platform {

namespace json = boost::json;

namespace {

// Every shape check ends here. The command name is the only variable part of the message, and
// callers branch on the fixed reason.
[[noreturn]] void badReply(std::string_view command) {
  throw Error("unexpected reply from " + std::string(command), "bad_reply");
}

// Copies the text out, so the result does not depend on the lifetime of the reply value.
std::string expectString(const json::value& v, std::string_view command) {
  if (!v.is_string()) badReply(command);
  return std::string(v.get_string());
}

// Takes the value by value so the array can be moved out instead of copied.
json::array expectArray(json::value v, std::string_view command) {
  if (!v.is_array()) badReply(command);
  return std::move(v.get_array());
}

// A plug-in operation's own exception becomes a bw::Error with the same text.
template <class F>
auto asError(F&& fn) -> decltype(fn()) {
  // A bw::Error is rethrown as it is, so its reason and detail survive. Any other std::exception
  // keeps only its what() text. Exceptions not derived from std::exception pass through unchanged.
  try {
    return fn();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
}

// Body and headers keep their defaults. Only the streaming export methods set them, and they build
// the request by hand.
HostRequest named(std::string name, json::object args) {
  HostRequest request;
  request.name = std::move(name);
  request.args = std::move(args);
  return request;
}

json::object userArgs(std::string userId) { return json::object{{"userId", std::move(userId)}}; }

// "args" is always sent, even when empty, because the header defaults every optional args
// parameter to {}.
json::object queryArgs(std::string userId, std::string sql, json::array args) {
  return json::object{
      {"userId", std::move(userId)}, {"sql", std::move(sql)}, {"args", std::move(args)}};
}

}  // namespace

HostBridge::HostBridge(CoreLoop& loop, HostPort& port) : loop_(loop), port_(port) {}

Task<json::value> HostBridge::call(HostRequest request) {
  // The two assertions bracket the suspension. The first rejects a call from the wrong thread; the
  // second checks that the port delivered the reply back onto the core loop before it is read.
  loop_.assertOnLoop();
  HostReply reply = co_await detail::awaitCallback<HostReply>(
      [&](std::function<void(HostReply)> resume) { port_.invoke(std::move(request), resume); });
  loop_.assertOnLoop();
  // No reason is attached on this path. Callers can therefore tell a host failure from a malformed
  // reply because reason() is empty here and "bad_reply" there.
  if (!reply.ok) {
    // The failure is a bare JSON string; anything else is shown as its JSON text.
    if (reply.value.is_string()) throw Error(std::string(reply.value.get_string()));
    throw Error(json::serialize(reply.value));
  }
  co_return std::move(reply.value);
}

// Same behaviour as the HostRequest overload, for commands that take only JSON args.
Task<json::value> HostBridge::call(std::string name, json::object args) {
  HostRequest request = named(std::move(name), std::move(args));
  co_return co_await call(std::move(request));
}

// GCC 12 miscompiles string literals inside a co_await expression ("array used as
// initializer"), so requests are built in statements of their own.

// --- sqlite ---

Task<json::array> HostBridge::Sqlite::readExisting(std::string userId, std::string sql,
                                                   json::array args) {
  HostRequest r = named("desktop_sqlite_read_existing",
                        queryArgs(std::move(userId), std::move(sql), std::move(args)));
  json::value v = co_await bridge_.call(std::move(r));
  co_return expectArray(std::move(v), "desktop_sqlite_read_existing");
}

// A null reply means no vault state is stored and answers nothing. Any other non-string value is a
// bad reply.
Task<std::optional<std::string>> HostBridge::Sqlite::readVaultState(std::string userId) {
  HostRequest r = named("desktop_sqlite_vault_state", userArgs(std::move(userId)));
  json::value v = co_await bridge_.call(std::move(r));
  if (v.is_null()) co_return std::nullopt;
  co_return expectString(v, "desktop_sqlite_vault_state");
}

// The reply value is discarded; only a failure reaches the caller.
Task<void> HostBridge::Sqlite::exec(std::string userId, std::string sql) {
  HostRequest r = named("desktop_sqlite_exec",
                        json::object{{"userId", std::move(userId)}, {"sql", std::move(sql)}});
  co_await bridge_.call(std::move(r));
}

Task<std::int64_t> HostBridge::Sqlite::run(std::string userId, std::string sql, json::array args) {
  HostRequest r =
      named("desktop_sqlite_run", queryArgs(std::move(userId), std::move(sql), std::move(args)));
  json::value v = co_await bridge_.call(std::move(r));
  // A count may arrive as int64 or, for non-negative values, as uint64. A uint64 is accepted only
  // if it fits: 5 passes as 5, while 9223372036854775808 fails. A double such as 1.0 or any other
  // type falls through to badReply.
  if (v.is_int64()) co_return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    co_return static_cast<std::int64_t>(v.get_uint64());
  // badReply never returns, so the coroutine ends by throwing rather than by falling off its end.
  badReply("desktop_sqlite_run");
}

Task<json::array> HostBridge::Sqlite::all(std::string userId, std::string sql, json::array args) {
  HostRequest r =
      named("desktop_sqlite_all", queryArgs(std::move(userId), std::move(sql), std::move(args)));
  json::value v = co_await bridge_.call(std::move(r));
  co_return expectArray(std::move(v), "desktop_sqlite_all");
}

Task<std::optional<json::object>> HostBridge::Sqlite::first(std::string userId, std::string sql,
                                                            json::array args) {
  HostRequest r =
      named("desktop_sqlite_first", queryArgs(std::move(userId), std::move(sql), std::move(args)));
  json::value v = co_await bridge_.call(std::move(r));
  // A null reply means the query matched no row; any non-null reply must be an object.
  if (v.is_null()) co_return std::nullopt;
  if (!v.is_object()) badReply("desktop_sqlite_first");
  co_return std::move(v.get_object());
}

// Consumes the statements by moving their sql and args into {sql, args} objects. An empty args
// array goes out as [], and an empty statement list is sent as an empty array.
Task<void> HostBridge::Sqlite::transaction(std::string userId, std::vector<Statement> statements) {
  json::array list;
  list.reserve(statements.size());
  for (auto& s : statements)
    list.push_back(json::object{{"sql", std::move(s.sql)}, {"args", std::move(s.args)}});
  HostRequest r =
      named("desktop_sqlite_transaction",
            json::object{{"userId", std::move(userId)}, {"statements", std::move(list)}});
  co_await bridge_.call(std::move(r));
}

Task<void> HostBridge::Sqlite::backup(std::string userId) {
  HostRequest r = named("desktop_sqlite_backup", userArgs(std::move(userId)));
  co_await bridge_.call(std::move(r));
}

Task<void> HostBridge::Sqlite::restore(std::string userId) {
  HostRequest r = named("desktop_sqlite_restore", userArgs(std::move(userId)));
  co_await bridge_.call(std::move(r));
}

Task<void> HostBridge::Sqlite::remove(std::string userId) {
  HostRequest r = named("desktop_sqlite_delete", userArgs(std::move(userId)));
  co_await bridge_.call(std::move(r));
}

// --- credentials ---

Task<std::map<std::string, std::string>> HostBridge::Credentials::loadAll() {
  HostRequest r = named("credentials_load", json::object{});
  json::value v = co_await bridge_.call(std::move(r));
  // The whole map is rejected if the reply is not an object or any single value is not a string.
  if (!v.is_object()) badReply("credentials_load");
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : v.get_object()) {
    if (!value.is_string()) badReply("credentials_load");
    out.emplace(std::string(key), std::string(value.get_string()));
  }
  co_return out;
}

Task<void> HostBridge::Credentials::set(std::string key, std::string value) {
  HostRequest r =
      named("credential_set", json::object{{"key", std::move(key)}, {"value", std::move(value)}});
  co_await bridge_.call(std::move(r));
}

Task<void> HostBridge::Credentials::remove(std::string key) {
  HostRequest r = named("credential_delete", json::object{{"key", std::move(key)}});
  co_await bridge_.call(std::move(r));
}

// --- export ---

Task<std::string> HostBridge::ExportFiles::saveRecoveryChunks(std::string filename,
                                                              ChunkSource chunks) {
  // The token returned by begin names the host-side stream for every later append, finish and
  // abort. If begin itself fails, or its reply is not a string, no abort is sent, because there is
  // no token yet.
  HostRequest begin = named("export_recovery_begin", json::object{{"filename", filename}});
  json::value begun = co_await bridge_.call(std::move(begin));
  std::string token = expectString(begun, "export_recovery_begin");

  // The handler only records the failure; the abort is awaited after the catch block.
  std::exception_ptr failure;
  try {
    js::Sha256 digest;
    std::uint64_t index = 0;
    while (true) {
      // The source may throw. That lands in the catch like any host failure and still triggers the
      // abort. Only nothing, not an empty string, ends the loop.
      std::optional<std::string> chunk = co_await chunks();
      if (!chunk) break;
      // Pieces are cut per chunk and the index runs across chunks. A 100000-byte chunk gives
      // pieces of 65536 (index 0) and 34464 (index 1). A following 9-byte chunk becomes index 2,
      // and an empty chunk sends nothing.
      for (std::size_t offset = 0; offset < chunk->size(); offset += kRecoveryPieceBytes) {
        HostRequest append;
        append.name = "export_recovery_append";
        append.body = chunk->substr(offset, kRecoveryPieceBytes);
        // The digest is fed exactly the bytes sent, in order, so the final hash covers the
        // concatenation of all pieces.
        asError([&] { digest.update(*append.body); });
        append.headers = {{"x-token", token}, {"x-index", std::to_string(index)}};
        co_await bridge_.call(std::move(append));
        // The index advances only after the host accepted the piece.
        ++index;
      }
    }
    // The hash is taken only once the source has ended. Finish's own failure or a non-string reply
    // also falls into the catch and aborts.
    std::string hash = asError([&] { return digest.hexDigest(); });
    HostRequest finish =
        named("export_recovery_finish", json::object{{"token", token}, {"hash", std::move(hash)}});
    json::value finished = co_await bridge_.call(std::move(finish));
    co_return expectString(finished, "export_recovery_finish");
  } catch (...) {
    failure = std::current_exception();
  }
  // Outside the handler: a coroutine cannot suspend inside one.
  HostRequest abort = named("export_recovery_abort", json::object{{"token", token}});
  try {
    co_await bridge_.call(std::move(abort));
  } catch (...) {
    // The abort's own outcome does not matter; the first failure is the one reported.
  }
  // The captured exception is rethrown as the same object, so a bw::Error keeps its reason. This
  // point is reached only through the catch, so failure is never empty here.
  std::rethrow_exception(failure);
}

Task<std::optional<std::string>> HostBridge::ExportFiles::chooseSavePath(std::string defaultName) {
  // A synchronous throw from the port's chooser becomes a bw::Error. A cancelled dialog resumes
  // with nothing rather than failing.
  bridge_.loop_.assertOnLoop();
  auto path = co_await detail::awaitCallback<std::optional<std::string>>(
      [&](std::function<void(std::optional<std::string>)> resume) {
        asError([&] { bridge_.port_.chooseSavePath(std::move(defaultName), resume); });
      });
  co_return path;
}

Task<bool> HostBridge::ExportFiles::saveRecoveryAs(std::string defaultName, std::string source) {
  // On cancel, false is returned before any host command is sent.
  std::optional<std::string> destination = co_await chooseSavePath(std::move(defaultName));
  if (!destination) co_return false;
  HostRequest r = named("export_copy_recovery",
                        json::object{{"source", std::move(source)}, {"destination", *destination}});
  co_await bridge_.call(std::move(r));
  co_return true;
}

Task<void> HostBridge::ExportFiles::revealRecoveryCopy(std::string path) {
  HostRequest r = named("export_reveal_copy", json::object{{"path", std::move(path)}});
  co_await bridge_.call(std::move(r));
}

// The bytes travel as the raw request body, not as JSON. The filename goes in a header,
// percent-encoded so spaces, '%' and non-ASCII bytes survive.
Task<std::string> HostBridge::ExportFiles::saveRecoveryCopy(std::string filename,
                                                            std::string bytes) {
  HostRequest request;
  request.name = "export_recovery_copy";
  request.body = std::move(bytes);
  request.headers = {{"x-filename", encodeUriComponent(filename)}};
  json::value saved = co_await bridge_.call(std::move(request));
  co_return expectString(saved, "export_recovery_copy");
}

Task<bool> HostBridge::ExportFiles::save(std::string defaultName, std::string bytes) {
  // On cancel no export_save is sent. Otherwise the chosen path is percent-encoded into the
  // "x-path" header.
  std::optional<std::string> path = co_await chooseSavePath(std::move(defaultName));
  if (!path) co_return false;
  HostRequest request;
  request.name = "export_save";
  request.body = std::move(bytes);
  request.headers = {{"x-path", encodeUriComponent(*path)}};
  co_await bridge_.call(std::move(request));
  co_return true;
}

// --- updater ---

Task<std::optional<UpdateOffer>> HostBridge::Updater::check() {
  // Resumes with nothing when the port knows of no update.
  bridge_.loop_.assertOnLoop();
  co_return co_await detail::awaitCallback<std::optional<UpdateOffer>>(
      [&](std::function<void(std::optional<UpdateOffer>)> resume) {
        asError([&] { bridge_.port_.checkForUpdate(resume); });
      });
}

Task<void> HostBridge::Updater::relaunch() {
  bridge_.loop_.assertOnLoop();
  // A synchronous port call made when the task runs; no reply is awaited.
  asError([&] { bridge_.port_.relaunch(); });
  co_return;
}

// --- sign-in links ---

Task<std::optional<std::vector<std::string>>> HostBridge::SignInLinks::current() {
  bridge_.loop_.assertOnLoop();
  // A synchronous query on the loop; the port's nothing is passed through unchanged.
  co_return asError([&] { return bridge_.port_.currentSignInLinks(); });
}

Subscription HostBridge::SignInLinks::listen(
    std::function<void(std::vector<std::string>)> handler) {
  bridge_.loop_.assertOnLoop();
  // `alive` is only read and cleared on the loop; the port may call back from any thread.
  auto alive = std::make_shared<bool>(true);
  auto shared = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(handler));
  // The port's callback holds the loop by raw pointer, and the flag and the handler by shared
  // ownership. Posted tasks therefore keep the handler alive even after the Subscription ends.
  CoreLoop* loop = &bridge_.loop_;
  Subscription upstream = asError([&] {
    return bridge_.port_.onSignInLinks([loop, alive, shared](std::vector<std::string> links) {
      // The flag is checked when the posted task runs, not when it is posted. A batch already
      // queued when the Subscription ends is dropped.
      loop->post([alive, shared, links = std::move(links)]() mutable {
        if (*alive) (*shared)(std::move(links));
      });
    });
  });
  // Moved into a shared_ptr so the cancel lambda owns it by copy.
  auto upstreamHolder = std::make_shared<Subscription>(std::move(upstream));
  // Cancelling clears the flag before cancelling upstream. Any batch posted during or after the
  // upstream cancel is ignored.
  return Subscription([alive, upstreamHolder] {
    *alive = false;
    upstreamHolder->cancel();
  });
}

// --- app icon ---

Task<void> HostBridge::AppIcon::set(std::string id) {
  HostRequest r = named("set_app_icon", json::object{{"id", std::move(id)}});
  co_await bridge_.call(std::move(r));
}

}  // namespace bw::platform
