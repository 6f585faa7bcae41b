/*
 * Keeps the window layout: persisted preferences, one or two panes with per-pane history and
 * focus, transient UI flags, a peek, per-perspective session edits and the active workspace. The
 * constructor starts from defaults and overlays the stored layout. Every mutator ends in commit(),
 * which writes the persisted JSON only when it changed and bumps revision_ only when the snapshot
 * changed. addressQuery() encodes panes, sizes, focus, settings and workspace into a query, and
 * applyAddress() reads such a query back. leaveWorkspace() and enterWorkspace() save and restore
 * per-workspace view state under a prefixed storage key.
 */
#include "core/shell/layout_store.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <set>

#include "core/platform/error.h"
#include "core/platform/js/js_math.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/js/number_format.h"
#include "core/platform/uri_component.h"

namespace bw::shell {

namespace json = boost::json;
using platform::js::toJsNumber;

namespace {

// Stored widths are rounded and then clamped into 200..480.
constexpr double kSidebarDefault = 256, kSidebarMin = 200, kSidebarMax = 480;
// The split is the first pane's share of the width and is clamped to 0.2..0.8 wherever it is set.
constexpr double kSplitDefault = 0.5, kSplitMin = 0.2, kSplitMax = 0.8;

// Argument errors from the public methods carry the bad_args code.
[[noreturn]] void badArgs(std::string message) { throw Error(std::move(message), "bad_args"); }

bool oneOf(std::string_view v, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), v) != options.end();
}

// Returns null for an absent key, which each is* helper below treats as the wrong type.
const json::value* field(const json::object& o, std::string_view key) { return o.if_contains(key); }

bool isText(const json::value* v) { return v != nullptr && v->is_string(); }
bool isBool(const json::value* v) { return v != nullptr && v->is_bool(); }
bool isNumber(const json::value* v) { return v != nullptr && v->is_number(); }

// Example: 333.6 rounds to 334 and stays, 150 clamps up to 200, and 900 clamps down to 480.
double clampRoundWidth(double w) {
  return std::clamp(platform::js::mathRound(w), kSidebarMin, kSidebarMax);
}

// The sort keys of a project's action list.
bool isDetailActionSort(std::string_view s) {
  return oneOf(s, {"starred", "manual", "deadline", "priority", "important", "title", "created",
                   "updated", "estimate"});
}

// The keys of this object decide which fields load() reads and setField() accepts, because both
// skip or refuse any name that prefs_ lacks.
json::object defaultPrefs() {
  json::object p;
  p["sidebarWidth"] = kSidebarDefault;
  p["sidebarCollapsed"] = false;
  p["missionPanelOpen"] = true;
  p["nextStepsOpen"] = true;
  p["captureMore"] = false;
  p["paneSplit"] = kSplitDefault;
  p["navCollapsed"] = json::object();
  p["relationExpanded"] = json::object();
  p["kanbanView"] = json::object{{"hiddenColumns", json::array()}, {"laneSorts", json::object()}};
  p["detailView"] = json::object{{"spacing", "compact"}, {"projectsExpanded", false}};
  json::object lists;
  for (std::string_view key : {"goal", "category", "zov_block", "inbox", "detail_actions"})
    lists[key] = defaultListConfig(key);
  p["listConfigs"] = std::move(lists);
  p["detailActionSorts"] = json::object();
  p["actionsDisplay"] = json::object{{"density", "rows"}, {"showEmptyGroups", false}};
  // Null means no choice; normalizeLayoutField accepts either a string or null for these two
  // fields.
  p["calendarPaintCalendarId"] = nullptr;
  p["calendarDisplayZone"] = nullptr;
  p["calendarBrushes"] = json::object();
  p["configRev"] = kConfigRev;
  return p;
}

// Merges one stored list configuration over `base`, field by field; `strict` refuses the whole
// configuration when any present field has the wrong type.
std::optional<json::object> mergeListConfig(json::object base, const json::value& stored,
                                            bool strict) {
  // A stored value that is not an object is refused in strict mode and leaves the defaults in
  // lenient mode.
  const json::object* s = stored.if_object();
  if (s == nullptr) return strict ? std::nullopt : std::optional<json::object>(base);
  // take copies one field. An absent field keeps the base value. A field of the wrong type is
  // skipped when lenient; when strict it returns false, which stops the && chain below.
  auto take = [&](std::string_view key, auto ok) -> bool {
    const json::value* v = field(*s, key);
    if (v == nullptr) return true;
    if (!ok(*v)) return !strict;
    base[key] = *v;
    return true;
  };
  auto text = [](const json::value& v) { return v.is_string(); };
  auto flag = [](const json::value& v) { return v.is_bool(); };
  // In strict mode the chain stops at the first bad field, so later fields are never examined.
  bool fine = take("search", text) && take("sort", text) &&
              take("sortDir",
                   [](const json::value& v) {
                     return v.is_string() && oneOf(v.get_string(), {"asc", "desc"});
                   }) &&
              take("groupBy", text) &&
              take("density",
                   [](const json::value& v) {
                     return v.is_string() && oneOf(v.get_string(), {"rows", "cards"});
                   }) &&
              take("showArchived", flag) && take("showEmptyGroups", flag) &&
              take("layout", [](const json::value& v) {
                return v.is_string() && oneOf(v.get_string(), {"list", "board"});
              });
  if (!fine) return std::nullopt;
  // Filters merge key by key over the base filters: a stored {"tag":"x"} over the inbox default
  // {"status":"open"} keeps both keys.
  if (const json::value* f = field(*s, "filters")) {
    if (const json::object* filters = f->if_object()) {
      json::object merged = base["filters"].as_object();
      for (const auto& [k, v] : *filters) merged[k] = v;
      base["filters"] = std::move(merged);
    } else if (strict) {
      return std::nullopt;
    }
  }
  return base;
}

// Keeps only boolean entries, so {"a":true,"b":1} becomes {"a":true}.
json::object flagsOnly(const json::object& o) {
  json::object out;
  for (const auto& [k, v] : o)
    if (v.is_bool()) out[k] = v;
  return out;
}

// The pane shape shared by persisted() and snapshot(); detail and perspective are written only
// when set.
json::object paneJson(const std::string& id, const Location& at) {
  json::object o;
  o["id"] = id;
  o["view"] = at.view;
  if (at.detail) o["detail"] = json::object{{"kind", at.detail->kind}, {"id", at.detail->id}};
  if (at.perspective) o["perspective"] = *at.perspective;
  return o;
}

// A detail is kept only when kind and id are both strings and the kind maps to a screen; anything
// else reads as no detail.
std::optional<Detail> readDetail(const json::value* v) {
  const json::object* o = v ? v->if_object() : nullptr;
  if (o == nullptr) return std::nullopt;
  const json::value* kind = field(*o, "kind");
  const json::value* id = field(*o, "id");
  if (!isText(kind) || !isText(id) || !screenForDetailKind(kind->get_string())) return std::nullopt;
  return Detail{std::string(kind->get_string()), std::string(id->get_string())};
}

// One pane token of the address.
std::string paneToken(const Location& at) {
  // A detail gives "kind:id". An actions pane on perspective "today" gives "persp:today". Anything
  // else gives the bare view name. applyAddress reads these forms back.
  if (at.detail) return at.detail->kind + ":" + at.detail->id;
  if (at.view == "actions" && at.perspective) return "persp:" + *at.perspective;
  return at.view;
}

// Form decoding for query parts: '+' becomes a space, and a '%' followed by two hex digits becomes
// that byte. A '%' without two hex digits after it is kept as a literal character.
std::string hexDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Form encoding for the address: letters, digits and * - . _ pass through, a space becomes '+',
// and every other byte becomes %XX, so "a|b c" becomes "a%7Cb+c".
std::string formEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Splits a query into decoded key/value pairs in their original order, keeping duplicates. A
// leading '?' is dropped, empty parts are skipped, and a part without '=' gets an empty value.
// Example: "?a=1&&b" gives (a,"1") and (b,"").
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  if (query.starts_with('?')) query.remove_prefix(1);
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // Stepping past the last '&' leaves an empty view, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(hexDecode(part), "");
    else
      out.emplace_back(hexDecode(part.substr(0, eq)), hexDecode(part.substr(eq + 1)));
  }
  return out;
}

// Any key gets the plain base. goal, category and zov_block sort by importance, zov_block also
// groups by type, and inbox and detail_actions start filtered to open status.
json::object defaultListConfig(std::string_view key) {
  json::object c;
  c["search"] = "";
  c["sort"] = "manual";
  c["sortDir"] = "asc";
  c["filters"] = json::object();
  c["groupBy"] = "";
  c["density"] = "rows";
  c["showArchived"] = false;
  c["showEmptyGroups"] = false;
  c["layout"] = "list";
  if (key == "goal" || key == "category" || key == "zov_block") c["sort"] = "importance";
  if (key == "zov_block") c["groupBy"] = "type";
  if (key == "inbox" || key == "detail_actions") c["filters"] = json::object{{"status", "open"}};
  return c;
}

// Validates one stored or incoming layout field and returns its normalized value. It returns
// nullopt when the value is unusable or the name is unknown. Numbers are clamped, objects are
// rebuilt from their well-typed entries, and list configurations are merged over their defaults.
std::optional<json::value> normalizeLayoutField(std::string_view name, const json::value& v) {
  if (name == "sidebarWidth") {
    // Non-finite widths are refused rather than clamped.
    if (!v.is_number() || !std::isfinite(toJsNumber(v))) return std::nullopt;
    return json::value(clampRoundWidth(toJsNumber(v)));
  }
  if (name == "paneSplit") {
    if (!v.is_number() || !std::isfinite(toJsNumber(v))) return std::nullopt;
    // Example: 0.95 is stored as 0.8. The split is clamped but not rounded, unlike the width.
    return json::value(std::clamp(toJsNumber(v), kSplitMin, kSplitMax));
  }
  if (oneOf(name, {"sidebarCollapsed", "missionPanelOpen", "nextStepsOpen", "captureMore"})) {
    if (!v.is_bool()) return std::nullopt;
    return v;
  }
  if (name == "navCollapsed" || name == "relationExpanded") {
    if (!v.is_object()) return std::nullopt;
    return json::value(flagsOnly(v.get_object()));
  }
  if (name == "kanbanView") {
    if (!v.is_object()) return std::nullopt;
    const json::object& o = v.get_object();
    json::array hidden;
    // Non-string column entries are dropped one by one. A missing or non-array hiddenColumns gives
    // an empty list instead of refusing the whole field.
    if (const json::value* h = field(o, "hiddenColumns"); h && h->is_array())
      for (const auto& c : h->get_array())
        if (c.is_string()) hidden.push_back(c);
    json::object lanes;
    if (const json::value* l = field(o, "laneSorts"); l && l->is_object())
      for (const auto& [k, s] : l->get_object())
        if (s.is_string() && oneOf(s.get_string(), {"manual", "important", "deadline", "priority"}))
          lanes[k] = s;
    return json::value(
        json::object{{"hiddenColumns", std::move(hidden)}, {"laneSorts", std::move(lanes)}});
  }
  if (name == "detailView") {
    if (!v.is_object()) return std::nullopt;
    const json::object& o = v.get_object();
    const json::value* spacing = field(o, "spacing");
    const json::value* expanded = field(o, "projectsExpanded");
    // A bad spacing or projectsExpanded falls back to its default instead of refusing the whole
    // object.
    return json::value(
        json::object{{"spacing", isText(spacing) ? json::value(*spacing) : json::value("compact")},
                     {"projectsExpanded", isBool(expanded) ? expanded->get_bool() : false}});
  }
  if (name == "listConfigs") {
    if (!v.is_object()) return std::nullopt;
    // Starting from all default lists means keys absent from the stored value keep their defaults.
    // Keys not among the defaults are merged over defaultListConfig's plain base. Lenient merging
    // leaves wrong-typed fields at their defaults.
    json::object lists = defaultPrefs()["listConfigs"].as_object();
    for (const auto& [k, stored] : v.get_object()) {
      if (auto merged = mergeListConfig(defaultListConfig(k), stored, false))
        lists[k] = std::move(*merged);
    }
    return json::value(std::move(lists));
  }
  if (name == "detailActionSorts") {
    if (!v.is_object()) return std::nullopt;
    json::object out;
    for (const auto& [k, s] : v.get_object()) {
      const json::object* o = s.if_object();
      if (o == nullptr) continue;
      const json::value* sort = field(*o, "sort");
      const json::value* dir = field(*o, "direction");
      // An entry survives only when both its sort key and its direction are valid; otherwise it is
      // dropped, not defaulted.
      if (!isText(sort) || !isDetailActionSort(sort->get_string())) continue;
      if (!isText(dir) || !oneOf(dir->get_string(), {"asc", "desc"})) continue;
      out[k] = json::object{{"sort", *sort}, {"direction", *dir}};
    }
    return json::value(std::move(out));
  }
  if (name == "actionsDisplay") {
    if (!v.is_object()) return std::nullopt;
    const json::object& o = v.get_object();
    const json::value* density = field(o, "density");
    const json::value* empty = field(o, "showEmptyGroups");
    bool densityOk = isText(density) && oneOf(density->get_string(), {"rows", "cards"});
    // A bad density falls back to rows, and showEmptyGroups is true only for an actual true.
    return json::value(
        json::object{{"density", densityOk ? json::value(*density) : json::value("rows")},
                     {"showEmptyGroups", isBool(empty) && empty->get_bool()}});
  }
  if (name == "calendarPaintCalendarId" || name == "calendarDisplayZone") {
    // Strings and null are both accepted, and null clears the choice.
    if (!v.is_string() && !v.is_null()) return std::nullopt;
    return v;
  }
  if (name == "calendarBrushes") {
    if (!v.is_object()) return std::nullopt;
    json::object out;
    for (const auto& [k, b] : v.get_object()) {
      const json::object* o = b.if_object();
      const json::value* kind = o ? field(*o, "kind") : nullptr;
      if (!isText(kind)) continue;
      // A plain brush needs no id. The five record kinds need a string id, or the brush is
      // dropped. Any other kind is dropped too.
      if (kind->get_string() == "plain") {
        out[k] = json::object{{"kind", "plain"}};
      } else if (oneOf(kind->get_string(),
                       {"category", "goal", "block", "responsibility", "habit"})) {
        const json::value* id = field(*o, "id");
        if (isText(id)) out[k] = json::object{{"kind", *kind}, {"id", *id}};
      }
    }
    return json::value(std::move(out));
  }
  if (name == "configRev") {
    // Any number is accepted here. setField refuses this name, and load() overwrites it with
    // kConfigRev afterwards.
    if (!v.is_number()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// Records the serialized state after loading, so the first commit writes or bumps the revision
// only when something has actually changed.
LayoutStore::LayoutStore(platform::Storage& storage) : storage_(storage) {
  setDefaults(false);
  load();
  lastSnapshot_ = json::serialize(snapshot());
  lastPersisted_ = json::serialize(persisted());
}

// keepSidebar carries the current width and collapsed flag across the reset. Panes, history,
// transient UI, session edits and the active workspace all return to their start state, and pane
// ids restart at pane-1.
void LayoutStore::setDefaults(bool keepSidebar) {
  json::value width =
      prefs_.contains("sidebarWidth") ? prefs_["sidebarWidth"] : json::value(kSidebarDefault);
  json::value collapsed =
      prefs_.contains("sidebarCollapsed") ? prefs_["sidebarCollapsed"] : json::value(false);
  prefs_ = defaultPrefs();
  if (keepSidebar) {
    prefs_["sidebarWidth"] = width;
    prefs_["sidebarCollapsed"] = collapsed;
  }
  history_.clear();
  nextPane_ = 1;
  panes_.clear();
  // The single starting pane shows the actions screen on the today perspective.
  panes_.push_back(Pane{newPaneId(), Location{"actions", std::nullopt, std::string("today")}});
  focused_ = panes_[0].id;
  settingsOpen_ = false;
  settingsPage_ = "general";
  drawerOpen_ = false;
  helpOpen_ = false;
  selectedNavToken_.clear();
  peek_.reset();
  sessionEdits_.clear();
  activeWorkspaceId_.clear();
}

// A missing entry, a parse failure or a non-object leaves the defaults. Unknown keys and values
// that normalizeLayoutField refuses are ignored field by field. A missing or bad panes array keeps
// the default pane.
void LayoutStore::load() {
  std::optional<std::string> text = storage_.getItem(kLayoutKey);
  if (!text) return;
  boost::system::error_code ec;
  json::value parsed = json::parse(*text, ec);
  if (ec || !parsed.is_object()) return;
  const json::object& stored = parsed.get_object();
  for (const auto& [key, value] : stored) {
    if (!prefs_.contains(key)) continue;
    if (auto v = normalizeLayoutField(key, value)) prefs_[key] = std::move(*v);
  }
  // Lists saved before the current configuration revision: importance sorted ascending and
  // projects grouped by type.
  const json::value* rev = field(stored, "configRev");
  // A missing or non-numeric configRev counts as older. Example: a goal list stored with
  // importance sorted desc gets sortDir asc.
  if (!isNumber(rev) || toJsNumber(*rev) < kConfigRev) {
    json::object& lists = prefs_["listConfigs"].as_object();
    for (std::string_view key : {"goal", "category", "zov_block"}) {
      json::object& c = lists[key].as_object();
      if (c["sort"] == "importance" && c["sortDir"] == "desc") c["sortDir"] = "asc";
    }
    json::object& blocks = lists["zov_block"].as_object();
    if (blocks["groupBy"] == "") blocks["groupBy"] = "type";
  }
  // After this point the revision is always current, so the next persist stores kConfigRev and the
  // migration does not run again on that data.
  prefs_["configRev"] = kConfigRev;

  const json::value* panes = field(stored, "panes");
  if (panes == nullptr || !panes->is_array()) return;
  std::vector<Pane> read;
  // The stored focus id is matched only against the stored pane ids. Panes are renumbered below,
  // so old ids never survive a load.
  std::string focusedOld = isText(field(stored, "focusedPaneId"))
                               ? std::string(stored.at("focusedPaneId").get_string())
                               : std::string();
  std::size_t focusIndex = 0;
  for (const auto& p : panes->get_array()) {
    // At most two panes are read, and the rest are ignored.
    if (read.size() == 2) break;
    const json::object* o = p.if_object();
    const json::value* view = o ? field(*o, "view") : nullptr;
    if (!isText(view)) continue;
    Location at;
    at.view = std::string(view->get_string());
    if (const json::value* persp = field(*o, "perspective");
        isText(persp) && !persp->get_string().empty())
      at.perspective = std::string(persp->get_string());
    // A kanban view becomes the default perspective shown as a board, and a today view becomes the
    // today perspective of actions.
    if (at.view == "kanban") {
      at.view = "actions";
      at.perspective = std::string(kDefaultPerspective);
      setBoard(*at.perspective);
    } else if (at.view == "today") {
      at.view = "actions";
      at.perspective = "today";
    }
    // The screen check runs after that mapping, so kanban and today are judged as actions.
    if (!isScreen(at.view)) continue;
    if (at.view == "actions") {
      if (!at.perspective) at.perspective = std::string(kDefaultPerspective);
    } else {
      at.perspective.reset();
    }
    at.detail = readDetail(field(*o, "detail"));
    // A valid detail overrides the stored view with the screen of its kind and drops the
    // perspective.
    if (at.detail) at.view = *screenForDetailKind(at.detail->kind), at.perspective.reset();
    const json::value* id = field(*o, "id");
    // focusIndex counts positions in read, so skipped entries do not shift focus onto the wrong
    // pane.
    if (isText(id) && id->get_string() == focusedOld) focusIndex = read.size();
    read.push_back(Pane{"", std::move(at)});
  }
  if (read.empty()) return;
  nextPane_ = 1;
  // New ids restart at pane-1 in read order, matching setDefaults.
  for (auto& p : read) p.id = newPaneId();
  panes_ = std::move(read);
  focused_ = panes_[std::min(focusIndex, panes_.size() - 1)].id;
}

std::string LayoutStore::newPaneId() { return "pane-" + std::to_string(nextPane_++); }

Pane* LayoutStore::findPane(std::string_view id) {
  for (auto& p : panes_)
    if (p.id == id) return &p;
  return nullptr;
}

Pane& LayoutStore::focusedPane() {
  Pane* p = findPane(focused_);
  // Falls back to the first pane when the focused id is stale. Every path that removes panes keeps
  // at least one.
  return p ? *p : panes_.front();
}

double LayoutStore::paneSplit() const { return toJsNumber(prefs_.at("paneSplit")); }
// Truncates toward zero; widths stored through clampRoundWidth or the default are already whole
// numbers.
int LayoutStore::sidebarWidth() const {
  return static_cast<int>(toJsNumber(prefs_.at("sidebarWidth")));
}

std::size_t LayoutStore::historySize(std::string_view paneId) const {
  auto it = history_.find(paneId);
  return it == history_.end() ? 0 : it->second.size();
}

// Two checks with different messages: the screen must exist, and then it must be enabled in nav_.
void LayoutStore::requireEnabled(std::string_view view) const {
  if (!isScreen(view)) badArgs("unknown screen: " + std::string(view));
  if (!nav_.enabledScreens.contains(std::string(view)))
    badArgs("this screen is switched off: " + std::string(view));
}

// Marks a perspective to show as a board by setting layout in its session edits, keeping any other
// edits there; an entry that is not an object is replaced.
void LayoutStore::setBoard(const std::string& perspective) {
  json::object edits = sessionEdits_.contains(perspective) && sessionEdits_[perspective].is_object()
                           ? sessionEdits_[perspective].get_object()
                           : json::object();
  edits["layout"] = "board";
  sessionEdits_[perspective] = std::move(edits);
}

// The old location goes into history only when record is set and the location actually changes.
// The oldest entries are trimmed beyond kPaneHistoryLimit.
void LayoutStore::show(Pane& pane, Location at, bool record) {
  if (record && !(pane.at == at)) {
    auto& h = history_[pane.id];
    h.push_back(pane.at);
    while (h.size() > kPaneHistoryLimit) h.pop_front();
  }
  pane.at = std::move(at);
}

void LayoutStore::openView(std::string_view view) {
  requireEnabled(view);
  Pane& pane = focusedPane();
  Location at{std::string(view), std::nullopt, std::nullopt};
  // Reopening actions keeps the pane's current perspective; coming from another screen, it starts
  // on the default perspective.
  if (view == "actions")
    at.perspective = pane.at.view == "actions" && pane.at.perspective
                         ? pane.at.perspective
                         : std::optional<std::string>(std::string(kDefaultPerspective));
  // Reopening the screen already shown adds no history entry, but leaving a detail on that screen
  // does.
  bool already = pane.at.view == view && !pane.at.detail;
  show(pane, std::move(at), !already);
  drawerOpen_ = false;
  settingsOpen_ = false;
  // The usage callback is optional and runs before commit.
  if (usage_) usage_("screen_viewed", json::object{{"screen", view}, {"built_in", true}});
  commit();
}

void LayoutStore::openPerspective(std::string_view key) {
  if (key.empty()) badArgs("a perspective key is required");
  Pane& pane = focusedPane();
  bool already = pane.at.view == "actions" && !pane.at.detail && pane.at.perspective == key;
  show(pane, Location{"actions", std::nullopt, std::string(key)}, !already);
  drawerOpen_ = false;
  settingsOpen_ = false;
  if (usage_) usage_("perspective_opened", json::object{{"built_in", isBuiltInPerspective(key)}});
  commit();
}

void LayoutStore::navigate(std::string_view token) {
  std::optional<NavTarget> target = resolveToken(token);
  if (!target) badArgs("unknown navigation token: " + std::string(token));
  if (target->view == "actions") {
    // setBoard runs before opening, so the snapshot committed by openPerspective already shows the
    // board.
    if (target->board) setBoard(*target->perspective);
    selectedNavToken_ = std::string(token);
    openPerspective(*target->perspective);
  } else {
    // The check runs before selectedNavToken_ is set, so a disabled screen leaves the selection
    // unchanged.
    requireEnabled(target->view);
    selectedNavToken_ = std::string(token);
    openView(target->view);
  }
}

void LayoutStore::openDetail(const Detail& detail, std::string_view token) {
  std::optional<std::string> view = screenForDetailKind(detail.kind);
  if (!view || detail.id.empty()) badArgs("unknown record kind: " + detail.kind);
  // History is recorded only if the focused pane was showing something else.
  show(focusedPane(), Location{*view, detail, std::nullopt}, true);
  selectedNavToken_ = std::string(token);
  peek_.reset();
  commit();
}

void LayoutStore::openDetailBeside(const Detail& detail, std::string_view token,
                                   std::string_view view, bool keepFocus) {
  std::optional<std::string> screen = screenForDetailKind(detail.kind);
  if (!screen || detail.id.empty()) badArgs("unknown record kind: " + detail.kind);
  std::string origin = focused_;
  Pane* target = nullptr;
  // With one pane, a second pane is created that copies the first pane's view and perspective, so
  // going back in it returns there. With two panes, the detail goes to the other pane. If that
  // pane already shows `view` without a detail, the detail replaces the focused pane instead.
  if (panes_.size() == 1) {
    Location copy{panes_[0].at.view, std::nullopt, panes_[0].at.perspective};
    panes_.push_back(Pane{newPaneId(), std::move(copy)});
    target = &panes_.back();
  } else {
    Pane* other = panes_[0].id == focused_ ? &panes_[1] : &panes_[0];
    target = (other->at.view == view && !other->at.detail) ? &focusedPane() : other;
  }
  show(*target, Location{*screen, detail, std::nullopt}, true);
  // keepFocus leaves focus on the pane that was focused before the call.
  focused_ = keepFocus ? origin : target->id;
  selectedNavToken_ = std::string(token);
  peek_.reset();
  commit();
}

void LayoutStore::openPeek(const Detail& detail, std::string_view token) {
  if (!screenForDetailKind(detail.kind) || detail.id.empty())
    badArgs("unknown record kind: " + detail.kind);
  // The peek appears in snapshot() only; persisted() never writes it.
  peek_ = std::make_pair(detail, std::string(token));
  commit();
}

void LayoutStore::closePeek() {
  peek_.reset();
  commit();
}

void LayoutStore::promotePeek(bool beside) {
  if (!peek_) return;
  // The values are copied out because openDetail and openDetailBeside reset peek_ while using
  // them.
  auto [detail, token] = *peek_;
  if (beside)
    openDetailBeside(detail, token, focusedPane().at.view, false);
  else
    openDetail(detail, token);
}

void LayoutStore::splitPane() {
  // Splits only from a single pane. The new pane copies the view and perspective but not the
  // detail, and it takes focus.
  if (panes_.size() != 1) return;
  const Pane& from = focusedPane();
  Location copy{from.at.view, std::nullopt, from.at.perspective};
  panes_.push_back(Pane{newPaneId(), std::move(copy)});
  focused_ = panes_.back().id;
  commit();
}

void LayoutStore::closePane(std::string_view paneId) {
  // The last pane is never closed. Closing one drops its history and moves focus to the pane left
  // first.
  if (panes_.size() <= 1) return;
  auto it =
      std::find_if(panes_.begin(), panes_.end(), [&](const Pane& p) { return p.id == paneId; });
  if (it == panes_.end()) return;
  history_.erase(it->id);
  panes_.erase(it);
  focused_ = panes_.front().id;
  commit();
}

void LayoutStore::paneGoBack(std::string_view paneId) {
  Pane* pane = findPane(paneId);
  if (pane == nullptr) return;
  auto it = history_.find(paneId);
  if (it == history_.end() || it->second.empty()) return;
  // Going back records no forward entry; history only shrinks here.
  pane->at = std::move(it->second.back());
  it->second.pop_back();
  commit();
}

void LayoutStore::focusPane(std::size_t index) {
  if (index >= panes_.size()) return;
  focused_ = panes_[index].id;
  commit();
}

void LayoutStore::toggleSplit() {
  // Compact layout ignores the toggle; otherwise it splits one pane or closes the second.
  if (compact_) return;
  if (panes_.size() == 1)
    splitPane();
  else
    closePane(panes_[1].id);
}

// Moves every pane that shows the calendar screen without a detail. It goes back to the previous
// location when that is not the calendar. Otherwise it goes to target, or to actions on the
// default perspective, with history recorded.
void LayoutStore::leaveCalendar(std::optional<Location> target) {
  Location fallback =
      target ? *target : Location{"actions", std::nullopt, std::string(kDefaultPerspective)};
  for (auto& pane : panes_) {
    if (pane.at.view != "calendar" || pane.at.detail) continue;
    auto& h = history_[pane.id];
    if (!h.empty() && h.back().view != "calendar") {
      pane.at = std::move(h.back());
      h.pop_back();
    } else {
      show(pane, fallback, true);
    }
  }
  drawerOpen_ = false;
  commit();
}

// Without a page, the last chosen page is reopened.
void LayoutStore::openSettings(std::optional<std::string_view> page) {
  if (page) {
    if (!isSettingsPage(*page)) badArgs("unknown settings page: " + std::string(*page));
    settingsPage_ = std::string(*page);
  }
  settingsOpen_ = true;
  commit();
}

void LayoutStore::closeSettings() {
  settingsOpen_ = false;
  commit();
}

void LayoutStore::setSettingsPage(std::string_view page) {
  if (!isSettingsPage(page)) badArgs("unknown settings page: " + std::string(page));
  settingsPage_ = std::string(page);
  commit();
}

void LayoutStore::setDrawerOpen(bool open) {
  drawerOpen_ = open;
  commit();
}

void LayoutStore::setHelpOpen(bool open) {
  helpOpen_ = open;
  commit();
}

void LayoutStore::setCompactLayout(bool compact) {
  compact_ = compact;
  // The drawer is closed whenever compact layout is switched off.
  if (!compact) drawerOpen_ = false;
  commit();
}

void LayoutStore::setPaneSplit(double split) {
  if (!std::isfinite(split)) badArgs("the split must be a finite number");
  // Example: 0.1 is stored as 0.2.
  prefs_["paneSplit"] = std::clamp(split, kSplitMin, kSplitMax);
  commit();
}

void LayoutStore::setSidebarWidth(double width) {
  if (!std::isfinite(width)) badArgs("the sidebar width must be a finite number");
  prefs_["sidebarWidth"] = clampRoundWidth(width);
  commit();
}

void LayoutStore::setField(std::string_view name, const json::value& value) {
  // configRev, and any name that is not among the default keys, is refused here.
  if (name == "configRev" || !prefs_.contains(name))
    badArgs("not a layout setting: " + std::string(name));
  std::optional<json::value> v = normalizeLayoutField(name, value);
  if (!v) badArgs("wrong value for " + std::string(name));
  // Toggling projectsExpanded clears the per-relation expansion flags; other detailView changes
  // keep them.
  if (name == "detailView" &&
      v->at("projectsExpanded") != prefs_["detailView"].at("projectsExpanded"))
    prefs_["relationExpanded"] = json::object();
  prefs_[name] = std::move(*v);
  commit();
}

void LayoutStore::reset() {
  setDefaults(false);
  commit();
}

// Builds the address query from several parts. Panes are form-encoded as "token|token", and sizes
// is either "1" or the split rounded to three decimals plus its complement. The pane parameter
// appears only for a focused index other than 0, followed by the settings page when it is open and
// then the workspace id. Example: two panes at split 0.6 with focus on the second give
// sizes=0.6%2C0.4&pane=1.
std::string LayoutStore::addressQuery() const {
  std::string panes;
  for (const auto& p : panes_) {
    if (!panes.empty()) panes += "|";
    panes += paneToken(p.at);
  }
  std::string q = "panes=" + formEncode(panes);
  if (panes_.size() == 1) {
    q += "&sizes=1";
  } else {
    double a = platform::js::mathRound(paneSplit() * 1000) / 1000;
    // b is derived from the rounded a, so 0.3333 gives 0.333 and 0.667.
    double b = platform::js::mathRound((1 - a) * 1000) / 1000;
    q += "&sizes=" +
         formEncode(platform::js::numberToString(a) + "," + platform::js::numberToString(b));
  }
  for (std::size_t i = 0; i < panes_.size(); ++i)
    if (panes_[i].id == focused_ && i != 0) q += "&pane=" + std::to_string(i);
  if (settingsOpen_) q += "&settings=" + formEncode(settingsPage_);
  if (!activeWorkspaceId_.empty()) q += "&vault=" + formEncode(activeWorkspaceId_);
  return q;
}

// Returns false and changes nothing when the query has neither panes nor settings. It also returns
// false when the query names another workspace, in which case the vault id goes to the events
// callback instead.
bool LayoutStore::applyAddress(std::string_view query) {
  auto params = parseQuery(query);
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : params)
      if (k == key) return v;
    return std::nullopt;
  };
  std::optional<std::string> panesParam = get("panes");
  std::optional<std::string> settingsParam = get("settings");
  if (!panesParam && !settingsParam) return false;
  if (std::optional<std::string> vault = get("vault"); vault && *vault != activeWorkspaceId_) {
    if (events_) events_("zov:vault-link", json::value(*vault));
    return false;
  }
  std::vector<Location> read;
  bool openSettingsToken = settingsParam.has_value();
  std::string rest = panesParam.value_or("");
  std::size_t start = 0;
  // The <= test, together with start moving past the end on the last token, reads every token
  // once, including a trailing empty one.
  while (start <= rest.size()) {
    std::size_t bar = rest.find('|', start);
    std::string token =
        rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    start = bar == std::string::npos ? rest.size() + 1 : bar + 1;
    if (token.empty()) continue;
    // A settings token opens settings without taking a pane slot.
    if (token == "settings") {
      openSettingsToken = true;
      continue;
    }
    // Pane tokens beyond two are skipped, but a later settings token still counts.
    if (read.size() == 2) continue;
    if (token == "kanban") {
      setBoard(std::string(kDefaultPerspective));
      read.push_back({"actions", std::nullopt, std::string(kDefaultPerspective)});
    } else if (token == "today") {
      read.push_back({"actions", std::nullopt, std::string("today")});
    } else if (token == "actions") {
      read.push_back({"actions", std::nullopt, std::string(kDefaultPerspective)});
    } else if (token.starts_with("persp:") && token.size() > 6) {
      read.push_back({"actions", std::nullopt, token.substr(6)});
    } else if (std::size_t colon = token.find(':'); colon != std::string::npos) {
      std::string kind = token.substr(0, colon), id = token.substr(colon + 1);
      if (auto screen = screenForDetailKind(kind); screen && !id.empty())
        read.push_back({*screen, Detail{kind, id}, std::nullopt});
    } else if (isScreen(token)) {
      read.push_back({token, std::nullopt, std::nullopt});
    }
  }
  // An address with no usable pane token shows today.
  if (read.empty()) read.push_back({"actions", std::nullopt, std::string("today")});
  // Existing panes are reused in order, so their ids and history survive; surplus panes are
  // removed together with their history.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (i < panes_.size())
      panes_[i].at = read[i];
    else
      panes_.push_back(Pane{newPaneId(), read[i]});
  }
  while (panes_.size() > read.size()) {
    history_.erase(panes_.back().id);
    panes_.pop_back();
  }
  if (panes_.size() == 2) {
    // Only a two-pane layout reads sizes, turning the pair into the first pane's share. Example:
    // sizes=3,1 gives 0.75. Malformed or non-finite parts, or a sum that is not positive, keep 0.5
    // before the clamp.
    double split = kSplitDefault;
    if (std::optional<std::string> sizes = get("sizes")) {
      std::size_t comma = sizes->find(',');
      if (comma != std::string::npos) {
        char* end = nullptr;
        std::string as = sizes->substr(0, comma), bs = sizes->substr(comma + 1);
        double a = std::strtod(as.c_str(), &end);
        bool aOk = !as.empty() && *end == '\0';
        double b = std::strtod(bs.c_str(), &end);
        bool bOk = !bs.empty() && *end == '\0';
        if (aOk && bOk && std::isfinite(a) && std::isfinite(b) && a + b > 0) split = a / (a + b);
      }
    }
    prefs_["paneSplit"] = std::clamp(split, kSplitMin, kSplitMax);
  }
  std::size_t focusIndex = 0;
  // The pane index is truncated toward zero and capped at the last pane. Zero, negative and
  // malformed values focus the first pane.
  if (std::optional<std::string> pane = get("pane")) {
    char* end = nullptr;
    double n = std::strtod(pane->c_str(), &end);
    if (!pane->empty() && *end == '\0' && std::isfinite(n) && n > 0)
      focusIndex = std::min(static_cast<std::size_t>(n), panes_.size() - 1);
  }
  focused_ = panes_[focusIndex].id;
  settingsOpen_ = openSettingsToken;
  if (openSettingsToken) {
    // The settings parameter takes priority over page, and an unknown page falls back to general.
    std::string page = settingsParam.value_or(get("page").value_or(""));
    settingsPage_ = isSettingsPage(page) ? page : "general";
  }
  commit();
  return true;
}

// Does nothing without an active workspace. Otherwise it stores the address query with the list,
// sort, session and expansion state under kViewStatePrefix plus the encoded id. Version 1 is the
// only version enterWorkspace reads back.
void LayoutStore::leaveWorkspace() {
  if (activeWorkspaceId_.empty()) return;
  json::object record;
  record["version"] = 1;
  record["query"] = addressQuery();
  record["listConfigs"] = prefs_["listConfigs"];
  record["detailActionSorts"] = prefs_["detailActionSorts"];
  record["sessionEdits"] = sessionEdits_;
  record["navCollapsed"] = prefs_["navCollapsed"];
  record["relationExpanded"] = prefs_["relationExpanded"];
  record["kanbanView"] = prefs_["kanbanView"];
  try {
    // An id that is not valid UTF-8 makes encodeUriComponent throw inside this try, which is
    // swallowed like a write failure.
    storage_.setItem(
        std::string(kViewStatePrefix) + platform::encodeUriComponent(activeWorkspaceId_),
        json::serialize(record));
  } catch (const std::exception&) {
    // Storage write failures are ignored: the view state is a convenience, not user data.
  }
}

// Resets to defaults while keeping the sidebar, then restores state in order. First comes the
// given address if its vault names this workspace, otherwise the stored query. Then come stored
// list configs, sorts, session edits and expansion state. The start screen is shown when nothing
// was restored, or when a start token is given and the address did not supply the layout.
void LayoutStore::enterWorkspace(std::string_view workspaceId,
                                 std::optional<std::string_view> address,
                                 const std::optional<std::string>& startToken) {
  setDefaults(true);
  activeWorkspaceId_ = std::string(workspaceId);
  bool restored = false;
  bool fromAddress = false;
  if (address) {
    auto params = parseQuery(*address);
    auto vault = std::find_if(params.begin(), params.end(),
                              [](const auto& kv) { return kv.first == "vault"; });
    // applyAddress compares vault with activeWorkspaceId_, which was just set, so a matching
    // address is applied rather than forwarded.
    if (vault != params.end() && vault->second == workspaceId) restored = applyAddress(*address);
    fromAddress = restored;
  }
  std::string key;
  try {
    // An id that is not valid UTF-8 leaves the key empty, which skips the stored record.
    key = std::string(kViewStatePrefix) + platform::encodeUriComponent(workspaceId);
  } catch (const std::exception&) {
  }
  std::optional<std::string> text = key.empty() ? std::nullopt : storage_.getItem(key);
  json::value record;
  if (text) {
    boost::system::error_code ec;
    record = json::parse(*text, ec);
    if (ec) record = nullptr;
  }
  const json::object* r = record.if_object();
  // Only version 1 records are used; any other record, or a parse failure, leaves the defaults.
  bool usable = r != nullptr && isNumber(field(*r, "version")) && toJsNumber(r->at("version")) == 1;
  if (!restored && usable && isText(field(*r, "query"))) {
    // The stored query names this workspace; read it as an address of the workspace.
    restored = applyAddress(std::string(r->at("query").get_string()));
  }
  if (usable) {
    if (const json::value* lists = field(*r, "listConfigs"); lists && lists->is_object()) {
      json::object& current = prefs_["listConfigs"].as_object();
      for (const auto& [k, v] : lists->get_object())
        if (auto c = mergeListConfig(defaultListConfig(k), v, true)) current[k] = std::move(*c);
    }
    if (const json::value* sorts = field(*r, "detailActionSorts"))
      if (auto v = normalizeLayoutField("detailActionSorts", *sorts))
        prefs_["detailActionSorts"] = *v;
    if (const json::value* edits = field(*r, "sessionEdits"); edits && edits->is_object()) {
      for (const auto& [k, e] : edits->get_object()) {
        const json::object* o = e.if_object();
        if (o == nullptr) continue;
        const json::value* search = field(*o, "search");
        const json::value* filters = field(*o, "filters");
        // Session edits are kept verbatim, as long as search is a string and filters is an object
        // whenever either is present.
        if ((search && !search->is_string()) || (filters && !filters->is_object())) continue;
        sessionEdits_[k] = *o;
      }
    }
    for (std::string_view flags : {"navCollapsed", "relationExpanded", "kanbanView"})
      if (const json::value* v = field(*r, flags))
        if (auto n = normalizeLayoutField(flags, *v)) prefs_[flags] = *n;
  }
  if (!restored || (startToken && !fromAddress)) {
    showStart(startToken);
  }
  commit();
}

// Resolves the start token to a target, collapses to the first pane with its history cleared and
// points it there. This method does not commit, so its callers do.
void LayoutStore::showStart(const std::optional<std::string>& startToken) {
  NavTarget start = resolveStartToken(startToken, nav_);
  if (start.board) setBoard(*start.perspective);
  while (panes_.size() > 1) {
    history_.erase(panes_.back().id);
    panes_.pop_back();
  }
  history_.erase(panes_.front().id);
  panes_.front().at = Location{start.view, std::nullopt, start.perspective};
  focused_ = panes_.front().id;
}

void LayoutStore::openStartScreen(const std::optional<std::string>& startToken) {
  // Without a token, nothing changes and nothing is committed.
  if (!startToken) return;
  showStart(startToken);
  commit();
}

// Sets the workspace id without loading or saving view state; only the vault parameter of the
// address changes.
void LayoutStore::adoptWorkspace(std::string_view workspaceId) {
  activeWorkspaceId_ = std::string(workspaceId);
  commit();
}

// The stored form is the preferences plus panes and focused id; transient UI state, session edits
// and the peek are left out.
json::object LayoutStore::persisted() const {
  json::object out = prefs_;
  json::array panes;
  for (const auto& p : panes_) {
    json::object o = paneJson(p.id, p.at);
    panes.push_back(std::move(o));
  }
  out["panes"] = std::move(panes);
  out["focusedPaneId"] = focused_;
  return out;
}

// Extends the persisted state with canGoBack and board per pane, plus session edits, transient
// flags, peek, workspace id and the current address.
json::value LayoutStore::snapshot() const {
  json::object s = persisted();
  json::array panes;
  for (const auto& p : panes_) {
    json::object o = paneJson(p.id, p.at);
    o["canGoBack"] = historySize(p.id) > 0;
    bool board = false;
    if (p.at.perspective && !p.at.detail) {
      auto it = sessionEdits_.find(*p.at.perspective);
      // A pane counts as a board only when it shows a perspective rather than a detail and that
      // perspective's session edits set layout to board.
      board = it != sessionEdits_.end() && it->value().is_object() &&
              it->value().get_object().contains("layout") && it->value().at("layout") == "board";
    }
    o["board"] = board;
    panes.push_back(std::move(o));
  }
  s["panes"] = std::move(panes);
  s["sessionEdits"] = sessionEdits_;
  s["settingsOpen"] = settingsOpen_;
  s["settingsPage"] = settingsPage_;
  s["drawerOpen"] = drawerOpen_;
  s["helpOpen"] = helpOpen_;
  s["compactLayout"] = compact_;
  s["selectedNavToken"] =
      selectedNavToken_.empty() ? json::value(nullptr) : json::value(selectedNavToken_);
  if (peek_) {
    s["peek"] =
        json::object{{"detail", json::object{{"kind", peek_->first.kind}, {"id", peek_->first.id}}},
                     {"token", peek_->second}};
  } else {
    s["peek"] = nullptr;
  }
  s["activeWorkspaceId"] =
      activeWorkspaceId_.empty() ? json::value(nullptr) : json::value(activeWorkspaceId_);
  s["address"] = addressQuery();
  return s;
}

// Storage is written only when the persisted JSON differs from the last write. revision_ is bumped
// only when the snapshot differs, so a call that changes nothing neither writes nor signals.
void LayoutStore::commit() {
  std::string persistedNow = json::serialize(persisted());
  if (persistedNow != lastPersisted_) {
    try {
      storage_.setItem(kLayoutKey, persistedNow);
    } catch (const std::exception&) {
      // Write failures are ignored; memory stays authoritative and the next change retries.
    }
    // Recorded even after a failed write, so the same state is not written again until it changes.
    lastPersisted_ = std::move(persistedNow);
  }
  std::string snap = json::serialize(snapshot());
  if (snap != lastSnapshot_) {
    lastSnapshot_ = std::move(snap);
    ++revision_;
  }
}

}  // namespace bw::shell
