/*
 * Connects the command names the front end sends to the database, export, stream and credential
 * services held by one HostServices, and supplies the desktop way of showing a file.
 * installHostCommands registers one handler per name on a CommandSurface. Each handler reads its
 * named arguments, headers or raw body from the CommandCall, calls one service method, and answers
 * that method's result as JSON, or null when it returns nothing. The handlers keep references into
 * the HostServices, so it must outlive every use of the surface. DesktopRevealer asks the session
 * bus first and opens the enclosing folder only when no answer comes.
 */
#include "host/host_commands.h"

#include <gio/gio.h>

#include <stdexcept>

#include "files/secret_protector.h"

namespace bw::host {

namespace json = boost::json;

void DesktopRevealer::reveal(const std::filesystem::path& file) {
  GError* error = nullptr;
  // A path that cannot be turned into a file URI ends the call here, with GLib's message when it
  // gave one and a generic text otherwise.
  gchar* fileUri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (fileUri == nullptr) {
    std::string text = error ? error->message : "cannot name the file";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  std::string uri(fileUri);
  g_free(fileUri);

  // The file manager selects the file when it offers ShowItems on the session bus.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // ShowItems takes an array of URIs plus a startup id; the array must end with a null entry,
    // and the id is passed as an empty string.
    const gchar* uris[] = {uri.c_str(), nullptr};
    // The call waits at most 3000 ms. A null reply, whether from no service, a refusal or the
    // timeout, is not an error: control falls through to the folder opener.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return;
    }
  }
  // Otherwise open the folder that holds it.
  gchar* folderUri = g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr);
  bool opened = folderUri != nullptr && g_app_info_launch_default_for_uri(folderUri, nullptr, &error);
  g_free(folderUri);
  if (!opened) {
    std::string text = error ? error->message : "no file manager is available";
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
}

// counter_ is declared before streams_ and exports_, so it is built first and both services share
// that one instance. Each service gets its own copy of appData and resolves the folder from it. A
// null revealer is replaced by DesktopRevealer, while tests pass a recording one.
HostServices::HostServices(std::function<std::filesystem::path()> appData,
                           std::unique_ptr<files::Revealer> revealer)
    : databases_(appData),
      credentials_(appData, [](const std::filesystem::path& dir) {
        // The credentials file is given a factory that builds the user-level protector for
        // whatever folder it is handed.
        return files::makeUserProtector(dir);
      }),
      streams_(appData, counter_),
      exports_(appData, counter_),
      revealer_(revealer ? std::move(revealer) : std::make_unique<DesktopRevealer>()) {}

void installHostCommands(CommandSurface& surface, HostServices& s) {
  auto& db = s.databases();
  // Database handlers forward userId together with sql, args or statements exactly as received.
  // Missing or refused values come back as failure texts that name the command and argument, as
  // the tests show.
  surface.setHandler("desktop_sqlite_read_existing", [&db](const CommandCall& c) {
    return db.readExisting(c.text("userId"), c.text("sql"), c.array("args"));
  });
  surface.setHandler("desktop_sqlite_vault_state",
                     [&db](const CommandCall& c) { return db.vaultState(c.text("userId")); });
  surface.setHandler("desktop_sqlite_exec", [&db](const CommandCall& c) {
    return db.exec(c.text("userId"), c.text("sql"));
  });
  surface.setHandler("desktop_sqlite_run", [&db](const CommandCall& c) {
    return db.run(c.text("userId"), c.text("sql"), c.array("args"));
  });
  surface.setHandler("desktop_sqlite_all", [&db](const CommandCall& c) {
    return db.all(c.text("userId"), c.text("sql"), c.array("args"));
  });
  surface.setHandler("desktop_sqlite_first", [&db](const CommandCall& c) {
    return db.first(c.text("userId"), c.text("sql"), c.array("args"));
  });
  surface.setHandler("desktop_sqlite_transaction", [&db](const CommandCall& c) {
    return db.transaction(c.text("userId"), c.array("statements"));
  });
  surface.setHandler("desktop_sqlite_backup",
                     [&db](const CommandCall& c) { return db.backup(c.text("userId")); });
  surface.setHandler("desktop_sqlite_restore",
                     [&db](const CommandCall& c) { return db.restore(c.text("userId")); });
  surface.setHandler("desktop_sqlite_delete",
                     [&db](const CommandCall& c) { return db.remove(c.text("userId")); });

  auto& exports = s.exports();
  // The two name headers are decoded and checked for control characters by the surface.
  surface.setHandler("export_save", [&exports](const CommandCall& c) -> json::value {
    // The raw body becomes the file's contents at the decoded x-path. The answer is JSON null.
    exports.save(c.pathHeader("x-path"), c.body());
    return nullptr;
  });
  surface.setHandler("export_recovery_copy", [&exports](const CommandCall& c) -> json::value {
    // The answer is the path of the created copy, as a JSON string.
    return json::value(exports.recoveryCopy(c.pathHeader("x-filename"), c.body()));
  });
  surface.setHandler("export_copy_recovery", [&exports](const CommandCall& c) -> json::value {
    exports.copyRecovery(c.text("source"), c.text("destination"));
    return nullptr;
  });
  // Capturing s lets the reveal use whichever revealer HostServices was built with.
  surface.setHandler("export_reveal_copy", [&exports, &s](const CommandCall& c) -> json::value {
    exports.revealCopy(c.text("path"), s.revealer());
    return nullptr;
  });

  auto& streams = s.streams();
  surface.setHandler("export_recovery_begin", [&streams](const CommandCall& c) -> json::value {
    // The token answered here is what the append, finish and abort calls must name.
    return json::value(streams.begin(c.text("filename")));
  });
  surface.setHandler("export_recovery_append", [&streams](const CommandCall& c) -> json::value {
    std::optional<std::uint64_t> index;
    // A missing x-index header and an unparsable one both become nullopt; parseIndex refuses "-1"
    // but accepts "+0". The token and index go to append unchecked, so append decides which
    // absence to report, and the tests see the token reported first.
    if (auto text = c.header("x-index")) index = parseIndex(*text);
    streams.append(c.header("x-token"), index, c.body());
    return nullptr;
  });
  surface.setHandler("export_recovery_finish", [&streams](const CommandCall& c) -> json::value {
    // finish receives the SHA-256 hex of every appended byte and answers the published file's
    // path.
    return json::value(streams.finish(c.text("token"), c.text("hash")));
  });
  surface.setHandler("export_recovery_abort", [&streams](const CommandCall& c) -> json::value {
    streams.abort(c.text("token"));
    return nullptr;
  });

  auto& credentials = s.credentials();
  surface.setHandler("credentials_load",
                     [&credentials](const CommandCall&) -> json::value { return credentials.load(); });
  surface.setHandler("credential_set", [&credentials](const CommandCall& c) -> json::value {
    credentials.set(c.text("key"), c.text("value"));
    return nullptr;
  });
  surface.setHandler("credential_delete", [&credentials](const CommandCall& c) -> json::value {
    credentials.remove(c.text("key"));
    return nullptr;
  });
}

}  // namespace bw::host
