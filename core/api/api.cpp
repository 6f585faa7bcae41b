/*
 * Serves a page's JSON messages on the core loop, answering one-off calls and keeping
 * subscriptions to named queries. A query is recomputed and pushed as a "query" event when the
 * versions of the tables it reads change. receive posts each message, and handle routes it to
 * subscribe, unsubscribe or handleCall. Finished calls, planner changes, workspace switches and
 * touch all go through scheduleCheck, which merges them into one check. Versions come from
 * ownTables_ for the Api's own tables and from the planner for the rest. The LayoutStore is
 * recreated on bridge.reset and told whenever workspaces are left or entered.
 */
#include "core/api/api.h"

#include <algorithm>
#include <boost/json.hpp>

#include "core/planner/model/planner_root.h"
#include "core/planner/model/user_settings.h"
#include "core/shell/app_logo.h"
#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"
#include "core/platform/js/json_writer.h"

namespace bw::api {

namespace json = boost::json;

namespace {

// Tables whose versions the Api counts itself in ownTables_ rather than asking the planner.
constexpr std::string_view kLayoutTable = "shell.layout";
constexpr std::string_view kWorkspaceTable = "workspace";
constexpr std::string_view kWorkspacesTable = "workspaces";

// Every argument error is thrown as an Error with the reason "bad_args".
[[noreturn]] void badArgs(std::string message) { throw Error(std::move(message), "bad_args"); }

// Null arguments read as an empty object, so every later key lookup fails as missing. Any other
// non-object is refused.
const json::object& argsObject(const json::value& args) {
  static const json::object kEmpty;
  if (args.is_null()) return kEmpty;
  if (!args.is_object()) badArgs("the arguments must be an object");
  return args.get_object();
}

std::string textArg(const json::value& args, std::string_view key) {
  const json::value* v = argsObject(args).if_contains(key);
  if (v == nullptr || !v->is_string()) badArgs("missing text argument: " + std::string(key));
  return std::string(v->get_string());
}

// An absent key, a null value and an empty string all give "". Callers cannot tell these apart.
std::string optionalTextArg(const json::value& args, std::string_view key) {
  const json::value* v = argsObject(args).if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) badArgs("argument must be text: " + std::string(key));
  return std::string(v->get_string());
}

// Only an absent key takes the fallback. A present key of another type, null included, is still
// refused.
bool flagArg(const json::value& args, std::string_view key,
             std::optional<bool> fallback = std::nullopt) {
  const json::value* v = argsObject(args).if_contains(key);
  if (v == nullptr && fallback) return *fallback;
  if (v == nullptr || !v->is_bool()) badArgs("missing true/false argument: " + std::string(key));
  return v->get_bool();
}

// Any JSON number kind is accepted and read as a double through toJsNumber.
double numberArg(const json::value& args, std::string_view key) {
  const json::value* v = argsObject(args).if_contains(key);
  if (v == nullptr || !v->is_number()) badArgs("missing number argument: " + std::string(key));
  return platform::js::toJsNumber(*v);
}

// detail must be an object holding text fields kind and id, each read with textArg.
shell::Detail detailArg(const json::value& args) {
  const json::value* v = argsObject(args).if_contains("detail");
  if (v == nullptr || !v->is_object()) badArgs("missing argument: detail");
  return shell::Detail{textArg(*v, "kind"), textArg(*v, "id")};
}

// Wraps an already computed value as a finished task, for synchronous handlers.
Task<json::value> ready(json::value v) { co_return v; }

// The screens a feature switch of the preferences turns off (their defaults are the registry's).
constexpr const char* kFeatureViews[] = {"categories", "goals",       "habits",
                                         "reviews",    "experiments", "logbook",
                                         "people",     "countdowns",  "wiki"};

}  // namespace

// The id is echoed as the page sent it, null when it had none.
std::string replyJson(const json::value& id, const json::value& value) {
  json::object o;
  o["id"] = id;
  o["ok"] = true;
  o["value"] = value;
  return platform::js::jsonStringify(o);
}

std::string failureJson(const json::value& id, const json::value& error) {
  json::object o;
  o["id"] = id;
  o["ok"] = false;
  o["error"] = error;
  return platform::js::jsonStringify(o);
}

// An Error keeps its own JSON. Other exceptions get the reason "internal" with their what() text,
// and anything else gets a fixed message.
json::value errorJson(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return e.toJson();
  } catch (const std::exception& e) {
    return json::object{{"message", e.what()}, {"reason", "internal"}};
  } catch (...) {
    return json::object{{"message", "unknown failure"}, {"reason", "internal"}};
  }
}

// The workspace and workspaces counters start at 0. The first newLayout creates the layout counter
// and raises it to 1. Every event posted on events_ is forwarded to the page as {event, detail}.
Api::Api(platform::CoreLoop& loop, platform::Storage& storage, platform::Events& events, Send send)
    : loop_(loop), storage_(storage), events_(events), send_(std::move(send)) {
  ownTables_[std::string(kWorkspaceTable)] = 0;
  ownTables_[std::string(kWorkspacesTable)] = 0;
  newLayout();
  eventForwarder_ = events_.onAny([this](const std::string& name, const json::value& detail) {
    json::object o;
    o["event"] = name;
    o["detail"] = detail;
    send_(platform::js::jsonStringify(o));
  });
  // addCall overwrites by name, so a planner call registered afterwards under a name used here
  // would replace it.
  installCalls();
  installPlannerCalls(*this);
}

// alive_ goes false first, so setWorkspace(nullptr) only drops the planner listener. It neither
// stores layout state nor schedules a check.
Api::~Api() {
  *alive_ = false;
  setWorkspace(nullptr);
}

// Events from the layout are posted on events_, which also forwards them to the page. A vault-link
// event carrying a string id starts a switch to that workspace.
void Api::newLayout() {
  layout_ = std::make_unique<shell::LayoutStore>(storage_);
  layout_->setEventSink([this](const std::string& name, const json::value& detail) {
    events_.post(name, detail);
    if (name == "zov:vault-link" && detail.is_string()) {
      followVaultLink(std::string(detail.get_string()));
    }
  });
  layout_->setNav(nav());
  // A page that loads while a workspace is open (the program opened it before the window
  // existed) shows that workspace: the fresh store must know it, or leaving the workspace would
  // store nothing and its layout would be lost at the next start.
  if (workspace_ != nullptr) layout_->adoptWorkspace(workspace_->id());
  // A fresh store starts its revisions at 0 again; keep the table's version growing.
  ownTables_[std::string(kLayoutTable)] += 1;
}

// Does nothing without a directory or when the link names the open workspace. Otherwise it
// switches only to an id the directory lists, remembering the address last applied so the new
// workspace opens there.
void Api::followVaultLink(std::string id) {
  if (directory_ == nullptr || (workspace_ != nullptr && workspace_->id() == id)) return;
  bool known = false;
  try {
    // Reads the whole list, then checks whether any entry has the id.
    for (const WorkspaceDirectory::Entry& e : directory_->list()) known = known || e.id == id;
  } catch (const std::exception&) {
    return;  // the catalog cannot be read now: the open workspace stays
  }
  if (!known) return;
  linkedAddress_ = LinkedAddress{id, lastAddress_};
  loop_.spawn(switchForLink(std::move(id)));
}

// Clears linkedAddress_ once the switch is over, whether it succeeded or failed, so a later
// unrelated opening of that id does not reuse the address.
Task<void> Api::switchForLink(std::string id) {
  std::weak_ptr<bool> alive = alive_;
  try {
    if (directory_ != nullptr) {
      Task<void> switching = directory_->switchTo(id);
      co_await std::move(switching);
    }
  } catch (const std::exception&) {
    // A refused or failed switch leaves the open workspace and its layout as they were; the
    // directory reports its own failures.
  }
  // The Api may have been destroyed during the await, so its members cannot be touched then.
  if (alive.expired()) co_return;
  linkedAddress_.reset();
}

// Only posts, so the message is handled in a later loop turn. It is dropped if the Api is gone by
// then.
void Api::receive(std::string message, Reply reply) {
  std::weak_ptr<bool> alive = alive_;
  loop_.post([this, alive, message = std::move(message), reply = std::move(reply)]() mutable {
    if (alive.expired()) return;
    loop_.spawn(handle(std::move(message), std::move(reply)));
  });
}

Task<void> Api::handle(std::string message, Reply reply) {
  // Read as the page wrote it: exact numbers, and a string holding a lone surrogate (which
  // JSON.stringify escapes) is kept rather than refused.
  json::value parsed;
  // A message that is not JSON becomes null and falls to the malformed branch, which answers with
  // a null id.
  try {
    parsed = platform::js::parseJson(message);
  } catch (const std::exception&) {
    parsed = nullptr;
  }
  const json::object* o = parsed.if_object();
  json::value id = o && o->contains("id") ? o->at("id") : json::value(nullptr);
  // The first match wins: a string subscribe, then any unsubscribe, then a string name. A message
  // with several of these is routed by the earliest one.
  if (o != nullptr && o->contains("subscribe") && o->at("subscribe").is_string()) {
    json::value params = o->contains("params") ? o->at("params") : json::value(nullptr);
    subscribe(id, std::string(o->at("subscribe").get_string()), std::move(params),
              std::move(reply));
  } else if (o != nullptr && o->contains("unsubscribe")) {
    unsubscribe(o->at("unsubscribe"), std::move(reply));
  } else if (o != nullptr && o->contains("name") && o->at("name").is_string()) {
    json::value args = o->contains("args") ? o->at("args") : json::value(nullptr);
    std::string name(o->at("name").get_string());
    // Only calls are awaited. Subscribe and unsubscribe reply before returning.
    co_await handleCall(std::move(id), std::move(name), std::move(args), std::move(reply));
  } else {
    Error bad("malformed bridge message", "bad_message");
    reply(failureJson(id, bad.toJson()));
  }
}

// Every failure is captured and answered as a failure reply: an unknown name, a handler that
// throws before returning its task, or a task that fails.
Task<void> Api::handleCall(json::value id, std::string name, json::value args, Reply reply) {
  std::weak_ptr<bool> alive = alive_;
  json::value value;
  std::exception_ptr failure;
  try {
    auto it = calls_.find(name);
    if (it == calls_.end()) throw Error("unknown call: " + name, "unknown_call");
    // The local copy keeps the handler and its captures alive across the await, even if calls_
    // changes meanwhile.
    CallHandler handler = it->second;
    Task<json::value> task = handler(args);
    value = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  // No reply is sent when the Api was destroyed during the call.
  if (alive.expired()) co_return;
  if (failure)
    reply(failureJson(id, errorJson(failure)));
  else
    reply(replyJson(id, value));
  // Every call, failed or not, schedules a check, since it may have changed data that a
  // subscription reads.
  scheduleCheck();
}

// Works out the tables, their versions and the first value before registering. On any failure it
// replies with the error and registers nothing.
void Api::subscribe(json::value id, std::string name, json::value params, Reply reply) {
  auto it = queries_.find(name);
  if (it == queries_.end()) {
    reply(failureJson(id, Error("unknown query: " + name, "unknown_query").toJson()));
    return;
  }
  Subscription sub{id, name, params, {}, {}};
  json::value value;
  try {
    sub.tables = it->second.tables(params);
    sub.versions = versionsOf(sub.tables);
    value = it->second.compute(params);
  } catch (...) {
    reply(failureJson(id, errorJson(std::current_exception())));
    return;
  }
  // A subscription with the id of an earlier one replaces it.
  subscriptions_.insert_or_assign(json::serialize(id), std::move(sub));
  reply(replyJson(id, value));
}

void Api::unsubscribe(const json::value& id, Reply reply) {
  // Uses the same serialized key as subscribe, so id 1 and id "1" are different subscriptions. An
  // unknown id is still answered ok with null.
  subscriptions_.erase(json::serialize(id));
  reply(replyJson(id, nullptr));
}

void Api::addCall(std::string name, CallHandler handler) {
  calls_[std::move(name)] = std::move(handler);
}

void Api::addQuery(std::string name, Query query) { queries_[std::move(name)] = std::move(query); }

namespace {
// The screen a workspace opens on: its own answer, else the preferences row's `default_screen`
// (null or blank: none, the workspace resumes where it was left).
std::optional<std::string> startTokenOf(Workspace& workspace) {
  if (std::optional<std::string> token = workspace.startToken()) return token;
  const planner::Row* settings = planner::settingsRow(workspace.planner());
  if (settings == nullptr) return std::nullopt;
  const json::value* screen = settings->if_contains("default_screen");
  if (screen == nullptr || !screen->is_string() || screen->get_string().empty()) return std::nullopt;
  return std::string(screen->get_string());
}
}  // namespace

// Order matters here. The old planner's listener is removed and the layout leaves the old
// workspace while workspace_ still points at it. The new one is entered next, then the generation
// is bumped and a listener is added to the new planner.
void Api::setWorkspace(Workspace* workspace) {
  if (workspace_ != nullptr && plannerListener_ != 0) {
    workspace_->planner().removeChangeListener(plannerListener_);
    plannerListener_ = 0;
  }
  // Leaving a workspace stores its view state; entering another restores that one's (or its
  // start screen). Reopening the workspace the layout already shows (a program start) keeps
  // the layout as it was restored.
  if (workspace_ != nullptr && workspace != workspace_ && *alive_) layout_->leaveWorkspace();
  if (workspace != nullptr && *alive_ && workspace != workspace_ &&
      layout_->activeWorkspaceId() == workspace->id()) {
    // The workspace the layout was restored for opens again (a program start).
    layout_->setNav(nav(workspace));
    layout_->openStartScreen(startTokenOf(*workspace));
  } else if (workspace != nullptr && *alive_ && layout_->activeWorkspaceId() != workspace->id()) {
    std::string id = workspace->id();
    // Opened for an address that named it: that address is what it shows.
    std::optional<std::string_view> address;
    if (linkedAddress_ && linkedAddress_->workspaceId == id) address = linkedAddress_->address;
    layout_->setNav(nav(workspace));
    layout_->enterWorkspace(id, address, startTokenOf(*workspace));
    linkedAddress_.reset();
  }
  workspace_ = workspace;
  // The generation leads every versions vector. Any change of workspace, including to none,
  // therefore makes every subscription recompute at the next check.
  ++workspaceGeneration_;
  ++ownTables_[std::string(kWorkspaceTable)];
  if (workspace_ != nullptr) {
    // Any change in the planner schedules a check, with the listener's arguments unused.
    plannerListener_ = workspace_->planner().addChangeListener(
        [this](std::string_view, std::span<const std::string>) { scheduleCheck(); });
  }
  if (*alive_) {
    // Runs again with workspace_ now set, so the layout holds the nav of the workspace actually
    // open.
    layout_->setNav(nav());
    scheduleCheck();
  }
}

// Touches the workspace table, so workspace.current pushes the new state to its subscribers.
void Api::setStartupState(std::optional<json::object> state) {
  startupState_ = std::move(state);
  touch(kWorkspaceTable);
}

void Api::setWorkspaceDirectory(WorkspaceDirectory* directory) {
  directory_ = directory;
  touch(kWorkspacesTable);
}

// A table seen for the first time is created at 0 and raised to 1, so it differs from the 0 that
// version() reports for tables it does not know.
void Api::touch(std::string_view table) {
  auto it = ownTables_.find(table);
  if (it == ownTables_.end()) it = ownTables_.emplace(std::string(table), 0).first;
  ++it->second;
  scheduleCheck();
}

std::uint64_t Api::version(std::string_view table) const {
  // The counter goes in the high 32 bits and the store's revision in the low ones. After one
  // bridge.reset the counter is 2, so a revision of 0 gives 2 × 2^32 = 8589934592. That exceeds
  // any value from the earlier store whose revision stayed below 2^32.
  if (table == kLayoutTable)
    return ownTables_.at(std::string(kLayoutTable)) * (1ull << 32) + layout_->revision();
  // Own tables are checked before the planner. Without a workspace, or for a name the planner
  // refuses, the version is 0 and never changes.
  if (auto it = ownTables_.find(table); it != ownTables_.end()) return it->second;
  if (workspace_ == nullptr) return 0;
  try {
    return workspace_->planner().version(table);
  } catch (const std::invalid_argument&) {
    return 0;
  }
}

// Holds the generation first, then one version per table, in the order given.
std::vector<std::uint64_t> Api::versionsOf(const std::vector<std::string>& tables) const {
  std::vector<std::uint64_t> out;
  out.reserve(tables.size() + 1);
  out.push_back(workspaceGeneration_);
  for (const auto& t : tables) out.push_back(version(t));
  return out;
}

// Any number of calls before the posted task runs lead to one check. The flag is cleared before
// check runs, so changes made during the check schedule another one.
void Api::scheduleCheck() {
  if (checkPending_) return;
  checkPending_ = true;
  std::weak_ptr<bool> alive = alive_;
  loop_.post([this, alive] {
    if (alive.expired()) return;
    checkPending_ = false;
    check();
  });
}

void Api::check() {
  // Collect first: a push may lead to nothing re-entrant here, but a compute could.
  std::vector<std::string> keys;
  for (const auto& [key, sub] : subscriptions_) keys.push_back(key);
  for (const auto& key : keys) {
    auto it = subscriptions_.find(key);
    // A compute for an earlier key may have removed this subscription.
    if (it == subscriptions_.end()) continue;
    Subscription& sub = it->second;
    std::vector<std::uint64_t> now = versionsOf(sub.tables);
    // The new versions are stored before computing, so a failing compute is not retried until a
    // table changes again.
    if (now == sub.versions) continue;
    sub.versions = std::move(now);
    json::object detail;
    detail["id"] = sub.id;
    try {
      detail["value"] = queries_.at(sub.name).compute(sub.params);
    } catch (...) {
      // The failure is pushed in place of the value, under the same subscription id.
      detail["error"] = errorJson(std::current_exception());
    }
    json::object message;
    message["event"] = "query";
    message["detail"] = std::move(detail);
    send_(platform::js::jsonStringify(message));
  }
}

shell::WorkspaceNav Api::nav() const { return nav(workspace_); }

// Starts from the defaults, removes screens whose feature flag is off, and drops hidden built-in
// perspectives. The hidden list is applied before saved perspectives are appended, so it never
// removes a saved one.
shell::WorkspaceNav Api::nav(Workspace* workspace) const {
  shell::WorkspaceNav nav = shell::WorkspaceNav::defaults();
  if (workspace == nullptr) return nav;
  planner::PlannerRoot& root = workspace->planner();
  const planner::Row* settings = planner::settingsRow(root);
  std::vector<std::string> hidden;
  if (settings != nullptr) {
    if (const json::value* h = settings->if_contains("hidden_perspectives"); h && h->is_array())
      for (const auto& k : h->get_array())
        if (k.is_string()) hidden.emplace_back(k.get_string());
  }
  for (const char* view : kFeatureViews) {
    if (!planner::preferenceFlag(settings, shell::featureFlagFor(view))) {
      nav.enabledScreens.erase(view);
    }
  }
  std::erase_if(nav.perspectives, [&](const shell::WorkspaceNav::Perspective& p) {
    return std::find(hidden.begin(), hidden.end(), p.key) != hidden.end();
  });
  std::vector<std::pair<double, shell::WorkspaceNav::Perspective>> saved;
  for (const auto& row : root.table("perspectives")) {
    const json::value* id = row.if_contains("id");
    const json::value* name = row.if_contains("name");
    const json::value* order = row.if_contains("sort_order");
    if (id == nullptr || !id->is_string()) continue;
    // A missing name becomes "Untitled" and a missing order 0. The stable sort keeps table order
    // among equal orders.
    std::string label = name && name->is_string() ? std::string(name->get_string()) : "Untitled";
    double o = order && order->is_number() ? platform::js::toJsNumber(*order) : 0;
    saved.push_back({o, {std::string(id->get_string()), std::move(label)}});
  }
  std::stable_sort(saved.begin(), saved.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [o, p] : saved) nav.perspectives.push_back(std::move(p));
  return nav;
}

void Api::installCalls() {
  // --- Page lifecycle
  addCall("bridge.reset", [this](const json::value&) {
    subscriptions_.clear();
    newLayout();
    return ready(nullptr);
  });

  // --- Layout intents: each answers the new layout; the "shell.layout" query pushes it too.
  using Intent = std::function<void(shell::LayoutStore&, const json::value&)>;
  // Each intent becomes the call "layout.<name>". The call refreshes the nav, applies the intent,
  // and answers with the layout snapshot.
  const std::vector<std::pair<std::string, Intent>> intents = {
      {"get", [](shell::LayoutStore&, const json::value&) {}},
      {"openView",
       [](shell::LayoutStore& l, const json::value& a) { l.openView(textArg(a, "view")); }},
      {"openPerspective",
       [](shell::LayoutStore& l, const json::value& a) { l.openPerspective(textArg(a, "key")); }},
      {"navigate",
       [](shell::LayoutStore& l, const json::value& a) { l.navigate(textArg(a, "token")); }},
      {"openDetail",
       [](shell::LayoutStore& l, const json::value& a) {
         l.openDetail(detailArg(a), optionalTextArg(a, "token"));
       }},
      {"openDetailBeside",
       [](shell::LayoutStore& l, const json::value& a) {
         l.openDetailBeside(detailArg(a), optionalTextArg(a, "token"), optionalTextArg(a, "view"),
                            flagArg(a, "keepFocus", false));
       }},
      {"openPeek",
       [](shell::LayoutStore& l, const json::value& a) {
         l.openPeek(detailArg(a), optionalTextArg(a, "token"));
       }},
      {"closePeek", [](shell::LayoutStore& l, const json::value&) { l.closePeek(); }},
      {"promotePeek", [](shell::LayoutStore& l,
                         const json::value& a) { l.promotePeek(flagArg(a, "beside", false)); }},
      {"splitPane", [](shell::LayoutStore& l, const json::value&) { l.splitPane(); }},
      {"closePane",
       [](shell::LayoutStore& l, const json::value& a) { l.closePane(textArg(a, "paneId")); }},
      {"paneGoBack",
       [](shell::LayoutStore& l, const json::value& a) { l.paneGoBack(textArg(a, "paneId")); }},
      {"focusPane",
       [](shell::LayoutStore& l, const json::value& a) {
         // Accepts only whole numbers from 0. For example, 1.5 is refused because casting it to an
         // integer and back gives 1.
         double index = numberArg(a, "index");
         if (index < 0 || index != static_cast<double>(static_cast<std::size_t>(index)))
           badArgs("the pane index must be a whole number from 0");
         l.focusPane(static_cast<std::size_t>(index));
       }},
      {"toggleSplit", [](shell::LayoutStore& l, const json::value&) { l.toggleSplit(); }},
      {"leaveCalendar", [](shell::LayoutStore& l, const json::value&) { l.leaveCalendar(); }},
      {"openSettings",
       [](shell::LayoutStore& l, const json::value& a) {
         // An empty or missing page opens the settings on their default page.
         std::string page = optionalTextArg(a, "page");
         if (page.empty())
           l.openSettings();
         else
           l.openSettings(page);
       }},
      {"closeSettings", [](shell::LayoutStore& l, const json::value&) { l.closeSettings(); }},
      {"setSettingsPage",
       [](shell::LayoutStore& l, const json::value& a) { l.setSettingsPage(textArg(a, "page")); }},
      {"setDrawerOpen",
       [](shell::LayoutStore& l, const json::value& a) { l.setDrawerOpen(flagArg(a, "open")); }},
      {"setHelpOpen",
       [](shell::LayoutStore& l, const json::value& a) { l.setHelpOpen(flagArg(a, "open")); }},
      {"setCompactLayout", [](shell::LayoutStore& l,
                              const json::value& a) { l.setCompactLayout(flagArg(a, "compact")); }},
      {"setPaneSplit",
       [](shell::LayoutStore& l, const json::value& a) { l.setPaneSplit(numberArg(a, "value")); }},
      {"setSidebarWidth", [](shell::LayoutStore& l,
                             const json::value& a) { l.setSidebarWidth(numberArg(a, "value")); }},
      {"setField",
       [](shell::LayoutStore& l, const json::value& a) {
         // Any present value is accepted, null included. Only an absent key is refused.
         const json::value* v = argsObject(a).if_contains("value");
         if (v == nullptr) badArgs("missing argument: value");
         l.setField(textArg(a, "name"), *v);
       }},
      {"reset", [](shell::LayoutStore& l, const json::value&) { l.reset(); }},
      {"applyAddress",
       [this](shell::LayoutStore& l, const json::value& a) {
         // Remembered, so a vault link can reopen the address that was showing.
         lastAddress_ = optionalTextArg(a, "query");
         l.applyAddress(lastAddress_);
       }},
  };
  for (const auto& [name, intent] : intents) {
    addCall("layout." + name, [this, intent](const json::value& args) {
      layout_->setNav(nav());
      intent(*layout_, args);
      return ready(layout_->snapshot());
    });
  }
  Query layoutQuery;
  layoutQuery.tables = [](const json::value&) {
    return std::vector<std::string>{std::string(kLayoutTable)};
  };
  layoutQuery.compute = [this](const json::value&) { return layout_->snapshot(); };
  addQuery("shell.layout", std::move(layoutQuery));

  // --- Commands and shortcuts
  Query commands;
  // The commands derive from nav(), so they depend on these tables. A switch of workspace is
  // covered by the generation.
  commands.tables = [](const json::value&) {
    return std::vector<std::string>{"perspectives", "user_settings"};
  };
  commands.compute = [this](const json::value&) { return shell::paletteCommands(nav()); };
  addQuery("shell.commands", std::move(commands));
  addCall("shell.commands",
          [this](const json::value&) { return ready(shell::paletteCommands(nav())); });
  addCall("shell.shortcuts", [](const json::value&) { return ready(shell::shortcutTable()); });
  // The answer's handled flag tells whether the shortcut acted.
  addCall("shell.shortcut", [this](const json::value& args) -> Task<json::value> {
    std::string command = textArg(args, "command");
    bool handled = true;
    if (command == "palette") {
      events_.post("zov:command-palette");
    } else if (command == "capture") {
      events_.post("zov:capture");
    } else if (command == "scratchpad") {
      // The scratchpad is a workspace feature with its own switch.
      const bool on = workspace_ != nullptr &&
                      planner::preferenceFlag(planner::settingsRow(workspace_->planner()),
                                              "feature_scratchpad");
      handled = on;
      if (on) events_.post("zov:scratchpad");
    } else if (command == "split") {
      // The split counts as handled only when it changed the layout's revision.
      std::uint64_t before = layout_->revision();
      layout_->toggleSplit();
      handled = layout_->revision() != before;
    } else if (command == "focusPane1" || command == "focusPane2") {
      std::size_t index = command == "focusPane1" ? 0 : 1;
      // handled is true only when that pane exists.
      handled = index < layout_->panes().size();
      layout_->focusPane(index);
    } else if (command == "undo" || command == "redo") {
      // This is thrown inside the task, so handleCall answers it as a failure with the reason
      // "no_workspace".
      if (workspace_ == nullptr) throw Error("No workspace is open.", "no_workspace");
      Workspace* w = workspace_;
      Task<bool> step = command == "undo" ? w->undo() : w->redo();
      handled = co_await std::move(step);
    } else {
      badArgs("unknown shortcut command: " + command);
    }
    json::object result;
    result["handled"] = handled;
    co_return json::value(std::move(result));
  });

  // --- The open workspace (the entry screen while there is none)
  auto current = [this]() -> json::value {
    if (workspace_ == nullptr) {
      if (startupState_) return *startupState_;
      return json::object{{"state", "entry"}};
    }
    return json::object{{"state", "open"}, {"id", workspace_->id()}, {"name", workspace_->name()}};
  };
  Query workspaceQuery;
  workspaceQuery.tables = [](const json::value&) {
    return std::vector<std::string>{std::string(kWorkspaceTable)};
  };
  workspaceQuery.compute = [current](const json::value&) { return current(); };
  addQuery("workspace.current", std::move(workspaceQuery));
  addCall("workspace.current", [current](const json::value&) { return ready(current()); });

  // --- The workspaces of this device. Each change re-reads through the directory; the handler
  // reads directory_ again after its await, since the host may replace it meanwhile.
  auto directory = [this]() -> WorkspaceDirectory& {
    if (directory_ == nullptr) throw Error("Workspaces are not available yet.", "no_workspaces");
    return *directory_;
  };
  auto listJson = [directory]() -> json::value {
    json::array out;
    for (const WorkspaceDirectory::Entry& e : directory().list()) {
      json::object row;
      row["id"] = e.id;
      row["name"] = e.name;
      row["active"] = e.active;
      out.push_back(std::move(row));
    }
    return out;
  };
  Query listQuery;
  listQuery.tables = [](const json::value&) {
    return std::vector<std::string>{std::string(kWorkspacesTable)};
  };
  listQuery.compute = [listJson](const json::value&) { return listJson(); };
  addQuery("workspaces.list", std::move(listQuery));
  addCall("workspaces.list", [listJson](const json::value&) { return ready(listJson()); });
  addCall("workspaces.create", [this, directory](const json::value& args) -> Task<json::value> {
    std::string name = textArg(args, "name");
    Task<std::string> creating = directory().create(std::move(name));
    std::string id = co_await std::move(creating);
    // Touching the workspaces table makes workspaces.list recompute for its subscribers. The same
    // holds for the switch, rename and remove calls below.
    touch(kWorkspacesTable);
    json::object result;
    result["id"] = id;
    co_return json::value(std::move(result));
  });
  addCall("workspaces.switch", [this, directory](const json::value& args) -> Task<json::value> {
    std::string id = textArg(args, "id");
    Task<void> switching = directory().switchTo(std::move(id));
    co_await std::move(switching);
    touch(kWorkspacesTable);
    co_return json::value(nullptr);
  });
  addCall("workspaces.rename", [this, directory](const json::value& args) -> Task<json::value> {
    std::string id = textArg(args, "id");
    std::string name = textArg(args, "name");
    Task<void> renaming = directory().rename(std::move(id), std::move(name));
    co_await std::move(renaming);
    touch(kWorkspacesTable);
    co_return json::value(nullptr);
  });
  addCall("workspaces.remove", [this, directory](const json::value& args) -> Task<json::value> {
    std::string id = textArg(args, "id");
    Task<void> removing = directory().remove(std::move(id));
    co_await std::move(removing);
    touch(kWorkspacesTable);
    co_return json::value(nullptr);
  });

  // --- Row counts of one planner table: the simplest live read of planner data.
  Query count;
  // The subscription watches only the table named in its params. A missing or non-text table is
  // refused when subscribing.
  count.tables = [](const json::value& params) {
    return std::vector<std::string>{textArg(params, "table")};
  };
  count.compute = [this](const json::value& params) -> json::value {
    std::string table = textArg(params, "table");
    if (workspace_ == nullptr) throw Error("No workspace is open.", "no_workspace");
    try {
      // A table name the planner refuses with invalid_argument is answered as bad_args.
      return static_cast<std::int64_t>(workspace_->planner().table(table).count());
    } catch (const std::invalid_argument& e) {
      throw Error(e.what(), "bad_args");
    }
  };
  addQuery("planner.count", std::move(count));

  // --- The effective logo: the workspace's `logo` preference when it names one of the eight
  // variants, else the default (also with no workspace open).
  Query logo;
  // Only the preferences table is watched. A workspace switch reaches this query through the
  // generation.
  logo.tables = [](const json::value&) { return std::vector<std::string>{"user_settings"}; };
  logo.compute = [this](const json::value&) -> json::value {
    std::optional<std::string> preference;
    if (workspace_ != nullptr) {
      const planner::Row* settings = planner::settingsRow(workspace_->planner());
      const json::value* v = settings != nullptr ? settings->if_contains("logo") : nullptr;
      if (v != nullptr && v->is_string()) preference = std::string(v->get_string());
    }
    return json::value(shell::effectiveLogo(preference));
  };
  addQuery("app.logo", std::move(logo));
}

}  // namespace bw::api
