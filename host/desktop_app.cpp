/*
 * Runs the windowed program: a GTK window holding a WebKit view whose pages come from the embedded
 * table under the app scheme, or from the dev server. Work is split over three threads. The GTK
 * thread owns the window and answers some bridge calls itself, the command runner runs host
 * commands, and the core loop owns storage, the Api and the workspaces; mainThread_ carries
 * answers and pushes back to the GTK thread. Desktop builds the core before the window, runs
 * gtk_main until the window is destroyed, then stops the core. A restart request then re-executes
 * the process with the same arguments.
 */
#include "host/desktop_app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>

#include "core/api/api.h"
#include "core/platform/bus.h"
#include "core/platform/clock.h"
#include "core/platform/core_loop.h"
#include "core/platform/error.h"
#include "core/platform/host_bridge.h"
#include "core/platform/lock_manager.h"
#include "core/platform/storage.h"
#include "core/store/legacy_store.h"
#include "core/workspaces/catalog.h"
#include "core/workspaces/engine_workspace_opener.h"
#include "core/workspaces/switch_guards.h"
#include "core/workspaces/workspace_controller.h"
#include "core/workspaces/workspace_directory.h"
#include "host/app_config.h"
#include "host/app_icons.h"
#include "host/app_paths.h"
#include "host/bridge.h"
#include "host/command_surface.h"
#include "host/core_host_port.h"
#include "host/process_age.h"
#include "host/deep_links.h"
#include "host/embedded_files.h"
#include "host/host_commands.h"
#include "host/window_policy.h"
#include "host/window_state.h"
#include "host/window_thread.h"

namespace bw::host {

namespace json = boost::json;

namespace {

// The scheme registered in createWindow; pages under it are served from kUiTable by serveScheme.
constexpr const char* kUiOrigin = "app://ui/";
// Must match the "::bw" detail of the script-message signal connected in createWindow.
constexpr const char* kMessageHandler = "bw";
constexpr const char* kWindowLabel = "main";

// Queues `fn` on the GTK main loop. Always queued, never run on the caller's thread: GLib's
// invoke would run it right there whenever no loop holds the context (before gtk_main starts,
// after it ends), touching GTK from the wrong thread. Only mainThread_ posts through this: it
// drops what the loop will never run once the window is gone.
void postToGtk(std::function<void()> fn) {
  // The function is moved to the heap because GLib carries only a pointer; the destroy notify
  // deletes it when the idle source is removed, and returning G_SOURCE_REMOVE makes each job run
  // once.
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The workspaces of this device on the core loop: the controller with the engine-backed opener,
// and the directory that answers the pages' `workspaces.*` calls and points the Api at the open
// workspace. Built and destroyed on the core loop; shut down (controller.shutdown()) before it
// is destroyed, and destroyed before the Api, storage and events it uses.
struct CoreWorkspaces {
  // Members are built in declaration order, so each one declared above its user exists before it
  // is passed on; onClosing names directory, which is built last, but calls it only when a
  // workspace closes.
  CoreWorkspaces(platform::CoreLoop& loop, platform::HostPort& port, platform::Storage& local,
                 platform::Events& events, api::Api& api)
      : bridge(loop, port),
        catalogClock(clock),
        opener(workspaces::EngineWorkspaceOpener::Deps{
            .loop = loop,
            .bridge = bridge,
            .legacy = legacy,
            .localStorage = local,
            .sessionStorage = session,
            .clock = clock,
            .onClosing = [this](workspaces::EngineWorkspace& w) { directory.closing(w); },
        }),
        controller(workspaces::WorkspaceController::Deps{
            .localStorage = local,
            .sessionStorage = &session,
            .locks = locks,
            .events = events,
            .clock = clock,
            .catalogClock = catalogClock,
            .bridge = bridge,
            .browserDatabases = legacy,
            .opener = opener,
            .guards = guards,
        }),
        directory(controller, api, events) {}

  // The initializer list depends on this order: clock before catalogClock, the stores, locks and
  // guards before opener and controller, and directory after controller.
  platform::HostBridge bridge;
  platform::SystemClock clock;
  workspaces::SystemCatalogClock catalogClock;
  platform::SessionStorage session;  // this window's journal session
  platform::LockManager locks;
  store::DesktopLegacyStores legacy;
  workspaces::SwitchGuards guards;
  workspaces::EngineWorkspaceOpener opener;
  workspaces::WorkspaceController controller;
  workspaces::ControllerDirectory directory;
};

// The program's single window, the core it drives, and the IconWindow that the set_app_icon
// command reaches. windowOpen_, coreReadyMs_ and mainThread_ are used across threads; window_,
// view_ and the start-up marks belong to the GTK thread.
class Desktop final : public IconWindow {
 public:
  // Handlers and the port's plug-ins are installed before startCore, which hands corePort_ to the
  // workspaces; runner_ and corePort_ are built after surface_ in member order.
  Desktop(const DesktopOptions& options, std::filesystem::path dataDir,
          std::unique_ptr<InstanceLock> lock)
      : options_(options), dataDir_(std::move(dataDir)), lock_(std::move(lock)),
        services_([] { return applicationDataDir(); }), runner_(surface_) {
    // While windowOpen_ is false the handler gets nullptr and answers that the main window is not
    // open.
    surface_.setHandler("set_app_icon", makeSetAppIconHandler([this]() -> IconWindow* {
                          return windowOpen_.load() ? this : nullptr;
                        }));
    installHostCommands(surface_, services_);
    // Read once from the start arguments; links from later hand-overs reach the core through
    // publishSignInLinks and never change this list.
    currentLinks_ = signInLinksFromArgs(options_.args);
    corePort_.setSignInLinkQuery([links = currentLinks_]() -> std::optional<std::vector<std::string>> {
      // An empty list answers nullopt, the port's way of saying there are no links.
      if (links.empty()) return std::nullopt;
      return links;
    });
    corePort_.setSaveChooser([this](std::string defaultName,
                                    std::function<void(std::optional<std::string>)> done) {
      // No window, no dialog: the choice answers "cancelled" rather than never.
      auto cancelled = [done] { done(std::nullopt); };
      // The second function runs instead of the job when mainThread_ drops it, so the core's done
      // is still called.
      mainThread_.post(
          [this, defaultName = std::move(defaultName), done = std::move(done)] {
            // window_ is checked again on the GTK thread because the window may be gone by the
            // time the job runs.
            done(window_ != nullptr ? chooseSavePath(defaultName) : std::nullopt);
          },
          std::move(cancelled));
    });
    // The restart itself happens on the GTK thread, the only place window_ may be touched.
    corePort_.setRelauncher([this] { mainThread_.post([this] { restart(); }); });
    startCore();
  }
  // Stops the core before any member is destroyed, because the core's workspaces hold corePort_,
  // and it and runner_ go with the members.
  ~Desktop() override { stopCore(); }

  int run();
  bool restartRequested() const { return restartRequested_; }

  // IconWindow, called on the command thread. The wait ends when the window goes, also when
  // it goes after the job was queued: the window's loop stops with it.
  std::optional<std::string> setIconPng(std::string_view png) override {
    std::string bytes(png);
    std::optional<std::string> failure;
    // runAndWait answers false when the window thread is closed, before or while the job waits;
    // that becomes the not-open text.
    if (!mainThread_.runAndWait([&] { failure = setIconNow(bytes); })) {
      return std::string(kMainWindowNotOpen);
    }
    return failure;
  }

 private:
  // GTK thread: decodes the PNG and puts it on the window; answers a failure text.
  std::optional<std::string> setIconNow(const std::string& bytes) {
    // Runs on the GTK thread, so window_ can be read directly.
    if (window_ == nullptr) return std::string(kMainWindowNotOpen);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    // write feeds the bytes and close finishes the decode; either can fail and set error, and a
    // failed write skips close.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
    std::optional<std::string> failure;
    if (!ok) {
      // The message is copied into the std::string before the GError is freed.
      failure = error ? error->message : "the icon could not be decoded";
      if (error) g_error_free(error);
    } else {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    // The loader is dropped after gtk_window_set_icon has taken its own reference to the pixbuf.
    g_object_unref(loader);
    return failure;
  }
  void createWindow();
  void restoreWindowState();
  void rememberWindowState(const GdkEventConfigure* configure = nullptr);
  void saveWindowStateNow();
  void onHandOver(HandOver handOver);
  void handleMessage(JSCValue* value, WebKitScriptMessageReply* reply);
  void answerCall(BridgeCall call, std::function<void(std::string)> reply);
  void emitEvent(std::string_view event, const json::value& detail);
  // The core's API on its own loop: the pages' calls the window does not answer go there, and
  // its pushes come back through emitMessage on the GTK thread.
  void startCore();
  platform::Task<void> openAtStart();
  void stopCore();
  void emitMessage(const std::string& message);
  bool senderAllowed() const;
  void serveScheme(WebKitURISchemeRequest* request);
  gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  std::optional<std::string> chooseSavePath(const std::string& defaultName);
  void restart();

  // Static trampoline for the C callback; self is the Desktop registered in createWindow.
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Desktop*>(self)->serveScheme(request);
  }

  DesktopOptions options_;
  std::filesystem::path dataDir_;
  // Every hop to the GTK thread; declared before everything that posts, so it outlives them.
  WindowThread mainThread_{&postToGtk};
  std::unique_ptr<InstanceLock> lock_;
  CommandSurface surface_;
  HostServices services_;
  CommandRunner runner_;
  // The core's way to the host: commands through runner_, the plug-in operations from here.
  CoreHostPort corePort_{runner_};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // Atomic because the set_app_icon handler reads it on the command thread.
  std::atomic<bool> windowOpen_{false};
  std::unique_ptr<platform::CoreLoop> coreLoop_;
  std::unique_ptr<platform::Storage> localStorage_;
  std::unique_ptr<platform::Events> events_;
  std::unique_ptr<api::Api> api_;
  std::unique_ptr<CoreWorkspaces> workspaces_;
  std::vector<std::string> currentLinks_;
  // Start-up marks, in milliseconds since the process started: the core with its workspace
  // ready, the window shown, the page loaded, the page's first bridge message (its script has
  // run: the bare web view's "first script" mark), the page's first screen with data. The
  // optional ones belong to the GTK thread.
  std::optional<double> windowShownMs_, pageLoadedMs_, firstMessageMs_, firstScreenMs_;
  std::atomic<double> coreReadyMs_{-1};  // written on the core loop; -1 until the start-up ends
  // Shared so that the spawn callback keeps the promise alive however long the start-up takes.
  std::shared_ptr<std::promise<void>> startupDone_;
  // stopCore waits on this; it is invalid until startCore has made it.
  std::shared_future<void> startupFinished_;
  WindowState state_;
  // Id of the pending debounce timeout, or 0 when none is pending.
  guint saveTimer_ = 0;
  // Set by restart() on the GTK thread and read by runDesktop after run() has returned.
  bool restartRequested_ = false;
};

void Desktop::serveScheme(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // "" and "/" both serve /index.html; a path missing from the table, or whose contents are
  // unavailable, ends with a not-found error.
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file = kUiTable.find(path);
  std::optional<std::string> bytes = file ? contents(*file) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in a heap string tied to the stream by set_data_full, which is why the stream
  // is given a no-op free; the string is deleted when the last reference to the stream goes.
  auto* owned = new std::string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      owned->data(), static_cast<gssize>(owned->size()),
      [](gpointer) {});  // freed with the stream below
  g_object_set_data_full(G_OBJECT(stream), "bytes", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  std::string mime(mimeTypeFor(path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(owned->size()),
                                   mime.c_str());
  // finish takes its own reference, so this releases only ours.
  g_object_unref(stream);
}

bool Desktop::senderAllowed() const {
  // Only our own pages may call the host: the embedded table, or the dev server when the
  // program was started for front-end development.
  const char* uri = webkit_web_view_get_uri(view_);
  // Checked on every message against the view's current URI, so navigating away from our pages
  // also cuts off the host; a view with no URI is refused.
  return uri != nullptr && bridgeSenderAllowed(uri, options_.devServer);
}

void Desktop::handleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Recorded before the sender check, so even a refused message sets the mark.
  if (!firstMessageMs_) firstMessageMs_ = processAgeMs();
  if (!senderAllowed()) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call the host");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // A message that is not a bridge call is still passed to the Api when one exists; only without
  // an Api is it refused as malformed.
  std::optional<BridgeCall> call = parseBridgeCall(message);
  if (!call && !api_) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge call");
    return;
  }
  JSCContext* jsContext = jsc_value_get_context(value);
  // The reply may be answered after this handler returns and from another thread, so the reply and
  // its JS context are kept alive here and released in the posted job.
  g_object_ref(jsContext);
  webkit_script_message_reply_ref(reply);
  // respond may be called on any thread; the answer is always delivered on the GTK thread.
  auto respond = [this, reply, jsContext](std::string json) {
    mainThread_.post([reply, jsContext, json = std::move(json)] {
      JSCValue* answer = jsc_value_new_string(jsContext, json.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(jsContext);
    });
  };
  // Live query messages ({id, subscribe, params}, {unsubscribe}) are not calls: the API reads
  // them as they are.
  if (call) answerCall(std::move(*call), std::move(respond));
  else api_->receive(std::move(message), std::move(respond));
}

// Runs on the GTK thread. The app.* and signInLinks.* calls are answered here from window-side
// state, and appIcon.set goes through the command runner. Every other name goes to the Api, or
// fails as unknown_call when there is no Api.
void Desktop::answerCall(BridgeCall call, std::function<void(std::string)> reply) {
  const std::string& name = call.name;
  if (name == "app.info") {
    json::object info;
    info["productName"] = config::kProductName;
    info["version"] = config::kVersion;
    info["appId"] = config::kAppId;
    reply(serializeBridgeReply(call.id, info));
  } else if (name == "signInLinks.current") {
    json::value links = nullptr;
    if (!currentLinks_.empty()) {
      json::array list;
      for (const auto& l : currentLinks_) list.emplace_back(l);
      links = std::move(list);
    }
    // null when the program was started without links, otherwise the list from the start
    // arguments.
    reply(serializeBridgeReply(call.id, links));
  } else if (name == "appIcon.set") {
    const json::object* args = call.args.if_object();
    CommandRequest request;
    request.name = "set_app_icon";
    request.args = args ? *args : json::object();
    // setIconPng waits for a job on the GTK thread, so the command must run on the runner's thread
    // rather than here; its reply comes back through respond.
    runner_.post(std::move(request), [id = call.id, reply](CommandReply r) {
      if (r.ok) reply(serializeBridgeReply(id, r.value));
      else reply(serializeBridgeFailure(id, {r.failureText(), std::nullopt, std::nullopt}));
    });
  } else if (name == "app.firstScreen") {
    // The page tells once that its first screen with the workspace's data is drawn.
    if (!firstScreenMs_) {
      // If the process age is unknown the mark stays empty, so a later app.firstScreen tries
      // again.
      firstScreenMs_ = processAgeMs();
      if (firstScreenMs_) {
        // Marks that were never taken print as -1.
        auto ms = [](const std::optional<double>& v) { return v ? static_cast<long>(*v) : -1L; };
        std::cerr << "[startup] ms after the process started: core ready "
                  << static_cast<long>(coreReadyMs_.load())
                  << ", window shown " << ms(windowShownMs_) << ", page loaded "
                  << ms(pageLoadedMs_) << ", first message " << ms(firstMessageMs_)
                  << ", first screen " << ms(firstScreenMs_) << "\n";
      }
    }
    reply(serializeBridgeReply(call.id, nullptr));
  } else if (name == "app.startup") {
    auto figure = [](const std::optional<double>& ms) {
      return ms ? json::value(*ms) : json::value(nullptr);
    };
    json::object figures;
    double coreReady = coreReadyMs_.load();
    // coreReadyMs_ still at -1 means the start-up has not finished, which is reported as null.
    figures["coreReadyMs"] = figure(coreReady >= 0 ? std::optional<double>(coreReady) : std::nullopt);
    figures["windowShownMs"] = figure(windowShownMs_);
    figures["pageLoadedMs"] = figure(pageLoadedMs_);
    figures["firstMessageMs"] = figure(firstMessageMs_);
    figures["firstScreenMs"] = figure(firstScreenMs_);
    reply(serializeBridgeReply(call.id, figures));
  } else if (name == "app.relaunch") {
    // The page gets its answer first, and the restart is only queued behind it.
    reply(serializeBridgeReply(call.id, nullptr));
    mainThread_.post([this] { restart(); });
  } else if (api_) {
    // Repackaged as the Api's own {id, name, args} message; the Api answers through reply.
    json::object message;
    message["id"] = call.id;
    message["name"] = call.name;
    message["args"] = call.args;
    api_->receive(json::serialize(message), std::move(reply));
  } else {
    // Reached only while no Api exists; the failure's code is unknown_call.
    reply(serializeBridgeFailure(call.id, {"unknown call: " + name, "unknown_call", std::nullopt}));
  }
}

void Desktop::startCore() {
  coreLoop_ = std::make_unique<platform::CoreLoop>();
  // Everything the core owns is built on its loop; runOnLoopAndWait makes the constructor wait
  // until that is done.
  coreLoop_->runOnLoopAndWait([this] {
    try {
      localStorage_ = platform::LocalStorage::open(dataDir_ / "local_storage.sqlite");
    } catch (const std::exception& e) {
      std::cerr << "brightwell: local storage is not available, nothing will be remembered "
                   "after this run: "
                << e.what() << "\n";
      // Falls back to session storage so the program still runs, but it keeps nothing after it
      // exits.
      localStorage_ = std::make_unique<platform::SessionStorage>();
    }
    events_ = std::make_unique<platform::Events>();
    // The Api's pushes arrive on the core loop and are posted to the GTK thread, the only place
    // that may touch the view.
    api_ = std::make_unique<api::Api>(*coreLoop_, *localStorage_, *events_, [this](std::string m) {
      mainThread_.post([this, m = std::move(m)] { emitMessage(m); });
    });
    // Needs the Api and storage built above, and corePort_, which the constructor set up before
    // calling startCore.
    workspaces_ = std::make_unique<CoreWorkspaces>(*coreLoop_, corePort_, *localStorage_,
                                                   *events_, *api_);
    api_->setWorkspaceDirectory(&workspaces_->directory);
    // The page reports whether a modal dialog is open; a workspace switch waits for it to close.
    api_->addCall("ui.dialogOpen", [this](const json::value& args) -> platform::Task<json::value> {
      const json::object* o = args.if_object();
      const json::value* open = o ? o->if_contains("open") : nullptr;
      // Anything but {open: true|false} is refused with the bad_args code before the guards
      // change.
      if (open == nullptr || !open->is_bool()) throw Error("ui.dialogOpen needs {open: boolean}", "bad_args");
      workspaces_->guards.setDialogOpen(open->get_bool());
      co_return json::value(nullptr);
    });
  });
  // The active workspace opens on the core loop while the window and its page load; until the
  // decision is made the page is told "starting" (it shows neither the entry screen nor the
  // frame). The SQLite files open through the command runner thread, never the GTK thread.
  startupDone_ = std::make_shared<std::promise<void>>();
  startupFinished_ = startupDone_->get_future().share();
  coreLoop_->runOnLoopAndWait([this] {
    // Set before the open task is spawned; openAtStart sets the next state once the decision is
    // made.
    api_->setStartupState(json::object{{"state", "starting"}});
    // The callback logs a failure and fulfils the promise in every case, so stopCore's wait ends
    // whether or not the start-up succeeded.
    coreLoop_->spawn(openAtStart(), [done = startupDone_](std::exception_ptr failure) {
      if (failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          std::cerr << "brightwell: the workspaces could not start: " << e.what() << "\n";
        }
      }
      done->set_value();
    });
  });
}

// Maps the start outcome to what the page shows. An exception or an outcome error gives the entry
// screen with a message, and a blocked outcome gives the blocked screen. A normal open leaves
// shown empty, and setStartupState receives it empty.
platform::Task<void> Desktop::openAtStart() {
  workspaces::StartupOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await workspaces_->directory.start();
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<json::object> shown;
  if (failure) {
    // Nothing opened: the entry screen lets the user go on; the catalog was not changed.
    shown = json::object{{"state", "entry"},
                         {"error", "The workspace could not be opened. Your local data is kept."}};
  } else if (outcome.kind == workspaces::StartupOutcome::Kind::kBlocked) {
    workspaces::BlockedScreen screen = workspaces::blockedScreen(outcome.blockedReason);
    std::cerr << "brightwell: the workspaces are blocked (" << outcome.blockedReason
              << "): " << screen.text << "\n";
    shown = json::object{{"state", "blocked"},
                         {"reason", outcome.blockedReason},
                         {"title", screen.title},
                         {"text", screen.text}};
  } else if (outcome.error) {
    std::cerr << "brightwell: the workspace did not open: " << *outcome.error << "\n";
    shown = json::object{
        {"state", "entry"},
        {"error", "The workspace could not be opened. Your local data is kept. (" +
                      *outcome.error + ")"}};
  }
  // Taken before the state goes to the page; an unknown age stores -1, which reads as not ready.
  coreReadyMs_ = processAgeMs().value_or(-1);
  api_->setStartupState(std::move(shown));
  // Rethrown after the page has its state, so the spawn callback logs it as well.
  if (failure) std::rethrow_exception(failure);
}

// The order matters: the start-up must end before the controller shuts down, the controller must
// flush its writes before its objects go, and everything on the loop must be gone before the loop
// shuts down.
void Desktop::stopCore() {
  if (!coreLoop_) return;
  // A window closed while the start-up still opens the workspace waits for it first.
  if (startupFinished_.valid()) startupFinished_.wait();
  if (workspaces_) {
    // Waits for the open workspace's writes to reach its store before the program ends.
    try {
      // Runs the shutdown task on the loop and waits for it; an error is logged and the teardown
      // goes on.
      coreLoop_->runOnLoopAndWait(workspaces_->controller.shutdown());
    } catch (const std::exception& e) {
      std::cerr << "brightwell: the workspace did not close cleanly: " << e.what() << "\n";
    }
  }
  coreLoop_->runOnLoopAndWait([this] {
    // The Api stops pointing at the directory before the directory is destroyed.
    if (api_) api_->setWorkspaceDirectory(nullptr);
    // Reverse of construction: the workspaces use the Api, storage and events, and the Api uses
    // storage and events.
    workspaces_.reset();
    api_.reset();
    events_.reset();
    localStorage_.reset();
  });
  coreLoop_->shutdown();
}

// The message is already JSON text and is pasted in as a JavaScript argument; the guard makes the
// script a no-op while the page has not defined __bwBridge.
void Desktop::emitMessage(const std::string& message) {
  // Null after the window's destroy handler has run, so late pushes are dropped.
  if (view_ == nullptr) return;
  std::string script = "window.__bwBridge && window.__bwBridge.receive(" + message + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Desktop::emitEvent(std::string_view event, const json::value& detail) {
  if (view_ == nullptr) return;
  // Delivered like emitMessage, with the event wrapped by serializeBridgeEvent.
  std::string script = "window.__bwBridge && window.__bwBridge.receive(" +
                       serializeBridgeEvent(event, detail) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Desktop::onHandOver(HandOver handOver) {
  // A second start: bring the window forward and pass on any sign-in links.
  if (window_ != nullptr) {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  // New links go both to the core's subscribers and to the page as a signInLinks.newLink event;
  // currentLinks_ keeps the start-up list.
  std::vector<std::string> links = signInLinksFromArgs(handOver.args);
  if (!links.empty()) {
    corePort_.publishSignInLinks(links);
    json::array list;
    for (const auto& l : links) list.emplace_back(l);
    emitEvent("signInLinks.newLink", list);
  }
}

gboolean Desktop::decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Other decision types, such as responses, get WebKit's default handling.
    return FALSE;
  }
  // Both remaining types are navigation decisions, so the cast holds.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest navigationRequest;
  std::string uri = webkit_uri_request_get_uri(request);
  navigationRequest.uri = uri;
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  navigationRequest.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  navigationRequest.userGesture = webkit_navigation_action_is_user_gesture(action);
  navigationRequest.mouseButton = webkit_navigation_action_get_mouse_button(action);
  // Ctrl and Shift, and Meta and Alt (MOD1), are folded into two flags for decideNavigation.
  navigationRequest.ctrlOrShift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  navigationRequest.metaOrAlt = (modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) != 0;
  switch (decideNavigation(navigationRequest, options_.devServer)) {
    case NavigationDecision::kLoad:
      // FALSE lets WebKit go on and load the URI.
      return FALSE;
    case NavigationDecision::kOpenWithSystem: {
      GError* error = nullptr;
      // The link opens with the system's default handler; a launch failure is only logged, and the
      // view ignores the navigation either way.
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::cerr << "brightwell: cannot open " << uri << ": " << (error ? error->message : "")
                  << "\n";
        if (error) g_error_free(error);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Refused navigations fall through to the same ignore as at the end of the function.
    case NavigationDecision::kRefuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::optional<std::string> Desktop::chooseSavePath(const std::string& defaultName) {
  // Runs on the GTK thread; gtk_native_dialog_run blocks it in a nested loop until the user
  // answers.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save as", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_name(fc, defaultName.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "JSON");
  gtk_file_filter_add_pattern(filter, "*.json");
  gtk_file_filter_add_pattern(filter, "*.JSON");
  gtk_file_chooser_add_filter(fc, filter);
  std::optional<std::string> path;
  // Cancelling, closing the dialog, or a choice with no local file name all answer nullopt.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(fc);
    if (chosen != nullptr) path = chosen;
    g_free(chosen);
  }
  g_object_unref(chooser);
  return path;
}

void Desktop::restart() {
  // Destroying the window runs the destroy handler, which quits gtk_main, and runDesktop then sees
  // the flag and re-executes; with no window, only the flag is set.
  restartRequested_ = true;
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void Desktop::restoreWindowState() {
  // These defaults apply only when nothing is saved; a saved state replaces every field.
  state_.width = config::kWindowWidth;
  state_.height = config::kWindowHeight;
  if (auto saved = loadWindowState(dataDir_ / kWindowStateFile, kWindowLabel)) {
    state_ = *saved;
    // A window saved as hidden would leave the user with no way back to it; start visible.
    state_.visible = true;
  }
  GtkWindow* w = GTK_WINDOW(window_);
  // The saved size is raised to the minimum, so a state saved from a tiny window cannot open it
  // below the limit.
  gtk_window_set_default_size(w, std::max(state_.width, config::kWindowMinWidth),
                              std::max(state_.height, config::kWindowMinHeight));
  // Moved only when both coordinates were saved; otherwise the window manager places the window.
  if (state_.x && state_.y) gtk_window_move(w, *state_.x, *state_.y);
  gtk_window_set_decorated(w, state_.decorations);
  if (state_.maximized) gtk_window_maximize(w);
  if (state_.fullscreen) gtk_window_fullscreen(w);
}

void Desktop::rememberWindowState(const GdkEventConfigure* configure) {
  // Called from window signals and the delete handler; there is nothing to read once the window is
  // gone.
  if (window_ == nullptr) return;
  GtkWindow* w = GTK_WINDOW(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  state_.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  state_.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state_.decorations = gtk_window_get_decorated(w);
  state_.visible = gtk_widget_get_visible(window_);
  // Size and position are only meaningful for the normal (restored) window.
  if (!state_.maximized && !state_.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    // During a configure event the window's own size is not updated yet; the event has it.
    if (configure != nullptr) {
      width = configure->width;
      height = configure->height;
    } else {
      // Outside a configure event, the window's current size is read.
      gtk_window_get_size(w, &width, &height);
    }
    gtk_window_get_position(w, &x, &y);
    // A zero size keeps the last good one.
    if (width > 0 && height > 0) {
      state_.width = width;
      state_.height = height;
    }
    state_.x = x;
    state_.y = y;
  }
  // Debounce: save half a second after the last change.
  if (saveTimer_ != 0) g_source_remove(saveTimer_);
  // Each change cancels the pending timeout and starts a new one, so changes at 0, 200 and 300 ms
  // give a single save at 800 ms.
  saveTimer_ = g_timeout_add(
      500,
      [](gpointer self) -> gboolean {
        auto* d = static_cast<Desktop*>(self);
        // Cleared first because the source removes itself by returning G_SOURCE_REMOVE, so its id
        // must not be removed again later.
        d->saveTimer_ = 0;
        d->saveWindowStateNow();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Desktop::saveWindowStateNow() {
  try {
    // A failed save is logged and leaves the saved file as it was.
    saveWindowState(dataDir_ / kWindowStateFile, kWindowLabel, state_);
  } catch (const std::exception& e) {
    std::cerr << "brightwell: the window state was not saved (the previous one is kept): "
              << e.what() << "\n";
  }
}

void Desktop::createWindow() {
  context_ = webkit_web_context_new();
  // No destroy notify is given, so the Desktop passed as user data must outlive the context.
  webkit_web_context_register_uri_scheme(context_, "app", &Desktop::onSchemeRequest, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // The engine treats app: pages as a secure origin and lets them take part in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  // Automation is switched on only when the options ask for it.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "brightwell");
                       webkit_application_info_set_version(info, 1, 6, 8);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                                          // The automation session drives the existing view
                                          // instead of being given a new one.
                                          return static_cast<Desktop*>(self)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);
  // The "::bw" detail limits the signal to messages sent to kMessageHandler.
  g_signal_connect(content, "script-message-with-reply-received::bw",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<Desktop*>(self)->handleMessage(value, reply);
                     // TRUE tells WebKit that the reply will be answered, which handleMessage does
                     // either now or later.
                     return TRUE;
                   }),
                   this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content,
                                       "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Developer tools are enabled only when running against the dev server.
  webkit_settings_set_enable_developer_extras(settings, options_.devServer);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     return static_cast<Desktop*>(self)->decidePolicy(decision, type);
                   }),
                   this);
  // A page's own close request destroys the window, the same path as the user closing it.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* d = static_cast<Desktop*>(self);
                     if (d->window_ != nullptr) gtk_widget_destroy(d->window_);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, kWindowLabel);
  gtk_window_set_role(GTK_WINDOW(window_), kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window_), config::kProductName);
  GdkGeometry hints{};
  hints.min_width = config::kWindowMinWidth;
  hints.min_height = config::kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The default icon is best effort: a missing or undecodable PNG leaves the window without one.
  if (auto png = appIconPng(kDefaultAppIcon)) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Restored after the view is added and before the window is shown.
  restoreWindowState();

  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                     // The configure event carries the new size, which the window itself does not
                     // report yet.
                     static_cast<Desktop*>(self)->rememberWindowState(&event->configure);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Desktop*>(self)->rememberWindowState();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* d = static_cast<Desktop*>(self);
                     // Records the final state; returning FALSE lets GTK go on and destroy the
                     // window.
                     d->rememberWindowState();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* d = static_cast<Desktop*>(self);
                     // The order here matters. windowOpen_ is cleared first so icon commands
                     // answer not-open, then mainThread_ is closed so waiting jobs end. Any
                     // pending save is then done at once, and the pointers are cleared so late
                     // pushes are dropped before the main loop is told to stop.
                     d->windowOpen_ = false;
                     // The loop stops with the window: whatever waits on it ends now.
                     d->mainThread_.close();
                     if (d->saveTimer_ != 0) {
                       g_source_remove(d->saveTimer_);
                       d->saveTimer_ = 0;
                     }
                     d->saveWindowStateNow();
                     d->window_ = nullptr;
                     d->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  // The dev server when developing, otherwise index.html from the embedded table.
  std::string start = options_.devServer ? std::string(config::kDevServerUrl)
                                         : std::string(kUiOrigin) + "index.html";
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* d = static_cast<Desktop*>(self);
                     // Only the first finished load is recorded; later navigations leave the mark
                     // as it is.
                     if (event == WEBKIT_LOAD_FINISHED && !d->pageLoadedMs_) {
                       d->pageLoadedMs_ = processAgeMs();
                     }
                   }),
                   this);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  windowShownMs_ = processAgeMs();
  // Set last, once the window is shown, so icon commands reach the window only after it exists.
  windowOpen_ = true;
}

int Desktop::run() {
  createWindow();
  // Listening starts only after the window exists; each hand-over is posted to the GTK thread.
  lock_->listen([this](HandOver handOver) {
    mainThread_.post(
        [this, handOver = std::move(handOver)]() mutable { onHandOver(std::move(handOver)); });
  });
  gtk_main();
  // Closes mainThread_ once the loop has ended, so jobs posted from here on are not run.
  mainThread_.close();
  // Releases the web context created in createWindow; the view went with the window.
  if (context_ != nullptr) g_object_unref(context_);
  return 0;
}

}  // namespace

// The Desktop lives in its own block so that its destructor, which stops the core and waits for
// the workspace to close, finishes before the process is replaced.
int runDesktop(const DesktopOptions& options, const std::filesystem::path& dataDir,
               std::unique_ptr<InstanceLock> lock) {
  bool restart = false;
  int code = 0;
  {
    Desktop desktop(options, dataDir, std::move(lock));
    code = desktop.run();
    restart = desktop.restartRequested();
  }
  if (restart) {
    std::vector<char*> argv;
    // Re-executes with the same arguments; execv needs a null-terminated array of non-const
    // pointers.
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // execv returns only on failure, with errno set.
    std::cerr << "brightwell: the restart failed: " << std::strerror(errno) << "\n";
    return 1;
  }
  return code;
}

}  // namespace bw::host
