// The catalog document: strict rules that make it unreadable, lenient reading of everything
// else (nothing stored is lost on a rewrite), names, queries and the pure transitions.
#include "core/workspaces/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/platform/error.h"
#include "core/platform/js/json_parse.h"

namespace bw::workspaces {
namespace {

namespace json = boost::json;

// Fixed time and counting operation ids, so every transition's output can be compared exactly;
// each case below makes a fresh clock, so ids start at "op-1".
class FixedClock final : public CatalogClock {
 public:
  std::string now() override { return "2024-05-01T10:00:00.000Z"; }
  std::string operationId() override { return "op-" + std::to_string(++next_); }

 private:
  int next_ = 0;
};

// Parses into a JSON value so that documents are compared by structure rather than by member order
// or spacing.
json::value parse(std::string_view text) { return platform::js::parseJson(text); }

// A catalog with one record of each kind the local flows meet.
constexpr const char* kBase = R"({
  "version": 2, "active": "leg",
  "workspaces": {
    "leg": {"id": "leg", "boundAccountId": null, "createdAt": "2023-01-01T00:00:00.000Z",
            "initialization": {"state": "ready", "origin": "legacy-adoption", "operationId": "o1"},
            "deletion": null},
    "loc": {"id": "loc", "boundAccountId": null, "createdAt": "2023-02-01T00:00:00.000Z",
            "initialization": {"state": "pending", "origin": "new-local", "operationId": "o2"},
            "deletion": null,
            "vault": {"id": "loc", "name": "Home", "alias": null, "ownerAccountId": null,
                      "memberAccountId": null, "remote": null, "syncIntent": "off",
                      "generation": "o2", "transition": null}},
    "del": {"id": "del", "boundAccountId": null, "createdAt": "2023-03-01T00:00:00.000Z",
            "initialization": {"state": "ready", "origin": "new-local", "operationId": "o3"},
            "deletion": {"operationId": "o4", "requestedAt": "2023-04-01T00:00:00.000Z"}},
    "syn": {"id": "syn", "boundAccountId": "acc", "createdAt": "2023-05-01T00:00:00.000Z",
            "initialization": {"state": "ready", "origin": "new-local", "operationId": "o5"},
            "deletion": null,
            "vault": {"id": "rem", "name": "Team", "alias": "Mine", "ownerAccountId": "acc",
                      "memberAccountId": "acc", "remote": {"id": "rem", "incarnation": "i1"},
                      "syncIntent": "on", "generation": "g", "transition": null}}
  }
})";

// Parsed afresh on each call, so no test or case can see another's changes.
WorkspaceCatalog base() { return WorkspaceCatalog::parse(std::string(kBase)); }

// Returns only the message, unlike the store test's helper, which prefixes the reason.
std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "<no failure>";
}

// --- Parsing ---

// A record whose fields can be broken one at a time; $ marks the spot.
std::string record(const std::string& fields) {
  // Builds a valid minimal record "w"; the caller's fields are spliced in after initialization and
  // must start with a comma.
  return R"({"version":2,"active":null,"workspaces":{"w":{"id":"w","boundAccountId":null,)"
         R"("initialization":{"state":"ready"})" +
         fields + "}}}";
}
// Adds a "vault" member to that record, so each vault rule can be broken alone.
std::string vaultRecord(const std::string& vault) { return record(R"(,"vault":)" + vault); }

TEST(CatalogParse, BrokenDocumentsAreRefusedWithTheFirstRuleTheyBreak) {
  const std::string recordError = "the workspace catalog's record for w is not a workspace";
  // A vault body that passes every rule, reused so only the transition member varies.
  const std::string okVault = R"("id":"w","name":"N","ownerAccountId":null,"memberAccountId":null,)"
                              R"("syncIntent":"off","generation":"g")";
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // Each case breaks exactly one rule; the expected message is the first rule reached, going root
  // type, version, active pointer, workspaces, then each record in stored order.
  std::vector<Case> cases = {
      {"not json", "{nope", "the workspace catalog is not JSON"},
      {"array", "[]", "the workspace catalog is not an object"},
      {"no version", R"({"active":null,"workspaces":{}})", "the workspace catalog has no version"},
      {"text version", R"({"version":"2","active":null,"workspaces":{}})",
       "the workspace catalog has no version"},
      // Reads as -Infinity, would pass as writable and be written back as null.
      {"version beyond the number range", R"({"version":-1e999,"active":null,"workspaces":{}})",
       "the workspace catalog has no version"},
      {"active number", R"({"version":2,"active":5,"workspaces":{}})",
       "the workspace catalog's active pointer is not an id"},
      {"active missing", R"({"version":2,"workspaces":{}})",
       "the workspace catalog's active pointer is not an id"},
      {"workspaces array", R"({"version":2,"active":null,"workspaces":[]})",
       "the workspace catalog has no workspaces"},
      {"record not object", R"({"version":2,"active":null,"workspaces":{"w":3}})", recordError},
      {"key differs from id",
       R"({"version":2,"active":null,"workspaces":{"w":{"id":"x","boundAccountId":null,)"
       R"("initialization":{"state":"ready"}}}})",
       recordError},
      {"bound missing",
       R"({"version":2,"active":null,"workspaces":{"w":{"id":"w",)"
       R"("initialization":{"state":"ready"}}}})",
       recordError},
      {"bound number", record(R"(,"boundAccountId":1)"), recordError},
      {"alias number", record(R"(,"localAlias":1)"), recordError},
      {"navigation text", record(R"(,"localNavigation":"yes")"), recordError},
      {"unknown state",
       R"({"version":2,"active":null,"workspaces":{"w":{"id":"w","boundAccountId":null,)"
       R"("initialization":{"state":"done"}}}})",
       recordError},
      {"vault empty id", vaultRecord(R"({"id":"","name":"N","syncIntent":"off","generation":"g"})"),
       recordError},
      {"vault blank name",
       vaultRecord(R"({"id":"w","name":"   ","syncIntent":"off","generation":"g"})"), recordError},
      {"vault unknown intent",
       vaultRecord(R"({"id":"w","name":"N","syncIntent":"maybe","generation":"g"})"), recordError},
      {"vault intent on without remote",
       vaultRecord(R"({"id":"w","name":"N","syncIntent":"on","generation":"g"})"), recordError},
      {"vault remote without owner",
       vaultRecord(R"({"id":"w","name":"N","syncIntent":"off","generation":"g",)"
                   R"("memberAccountId":"a","remote":{"id":"r","incarnation":"i"}})"),
       recordError},
      {"vault remote without incarnation",
       vaultRecord(R"({"id":"w","name":"N","syncIntent":"off","generation":"g",)"
                   R"("ownerAccountId":"a","memberAccountId":"a","remote":{"id":"r"}})"),
       recordError},
      {"vault unknown transition kind",
       vaultRecord("{" + okVault +
                   R"(,"transition":{"operationId":"o","kind":"teleport","stage":"s"}})"),
       recordError},
      {"second record broken first reported",
       R"({"version":2,"active":null,"workspaces":{"a":{"id":"a","boundAccountId":null,)"
       R"("initialization":{"state":"ready"}},"b":5,"c":6}})",
       "the workspace catalog's record for b is not a workspace"},
  };
  for (const Case& c : cases) {
    // The message is checked first, then a second parse inspects the reason; every strict refusal
    // is classed as kCatalogCorrupt.
    EXPECT_EQ(failureOf([&] { WorkspaceCatalog::parse(c.text); }), c.error) << c.name;
    try {
      WorkspaceCatalog::parse(c.text);
    } catch (const Error& e) {
      EXPECT_EQ(e.reason(), std::optional<std::string>(kCatalogCorrupt)) << c.name;
    }
  }
}

TEST(CatalogParse, MissingTextIsTheEmptyCatalog) {
  // nullopt means nothing is stored, which reads as an empty, writable catalog at version 2 rather
  // than as an error.
  WorkspaceCatalog empty = WorkspaceCatalog::parse(std::nullopt);
  EXPECT_EQ(empty.version, 2);
  EXPECT_FALSE(empty.active);
  EXPECT_TRUE(empty.records.empty());
  // Serialization writes version, active and workspaces in that order even for the empty catalog.
  EXPECT_EQ(empty.toText(), R"({"version":2,"active":null,"workspaces":{}})");
}

TEST(CatalogParse, ValidRecordsReadWithTheirFields) {
  WorkspaceCatalog c = base();
  ASSERT_EQ(c.records.size(), 4u);
  // Records keep the order in which they were stored, not key order.
  EXPECT_EQ(c.records[0].id(), "leg");  // stored order
  const WorkspaceRecord* syn = c.find("syn");
  ASSERT_TRUE(syn && syn->vault());
  EXPECT_EQ(syn->boundAccountId(), "acc");
  // The remote identity is compared as the pair of remote id and incarnation.
  EXPECT_EQ(syn->vault()->remote, (RemoteIdentity{"rem", "i1"}));
  EXPECT_EQ(syn->vault()->syncIntent, "on");
  EXPECT_TRUE(c.find("del")->beingDeleted());
  EXPECT_EQ(c.find("del")->deletion()->operationId, "o4");
  EXPECT_FALSE(c.find("loc")->ready());
  EXPECT_EQ(c.find("leg")->origin(), "legacy-adoption");
}

// Damaged members that no rule covers read as defaults and survive every rewrite untouched.
TEST(CatalogParse, WhatNoRuleCoversIsKeptThroughRewrites) {
  // Mixes unknown top-level members, known members of the wrong type (createdAt 12, origin 7),
  // unknown record members and a deletion holding a string.
  const std::string stored = R"({"version":2,"active":"w","future":{"x":[1,2]},)"
                             R"("entryResolutions":{"@local":{"version":1,"databaseId":"w"}},)"
                             R"("workspaces":{"w":{"id":"w","boundAccountId":null,)"
                             R"("createdAt":12,"initialization":{"state":"pending","origin":7},)"
                             R"("deletion":null,"attach":null,"extra":{"keep":true},)"
                             R"("forkedFromWorkspaceId":"src","vault":{"id":"w","name":"Old",)"
                             R"("syncIntent":"off","generation":"g","newer":"kept"}},)"
                             R"("v":{"id":"v","boundAccountId":null,"deletion":"odd",)"
                             R"("initialization":{"state":"ready"},"localAlias":null}}})";
  WorkspaceCatalog c = WorkspaceCatalog::parse(stored);
  // Lenient fields read a wrong type as the default, here the empty string, instead of refusing
  // the catalog.
  EXPECT_EQ(c.find("w")->createdAt(), "");  // lenient: wrong type reads as default
  EXPECT_EQ(c.find("w")->origin(), "");
  EXPECT_EQ(c.find("w")->forkedFromWorkspaceId(), "src");
  // deletion is "odd", not null, so the record counts as being deleted even though the value is no
  // deletion object.
  EXPECT_TRUE(c.find("v")->beingDeleted());  // any non-null deletion counts

  // An unchanged rewrite holds every stored member with its value.
  json::value original = parse(stored);
  // The unchanged rewrite is compared as parsed values, so every stored member must come back with
  // its original value.
  EXPECT_EQ(parse(c.toText()), original);

  // A transition touches only its own members.
  Transition renamed = withVaultName(c, "w", "New");
  ASSERT_TRUE(renamed);
  json::value after = parse(renamed->toText());
  json::object w = after.at("workspaces").at("w").as_object();
  EXPECT_EQ(w.at("vault").at("name"), "New");
  EXPECT_EQ(w.at("vault").at("newer"), "kept");
  // createdAt read as "" above, yet the rewrite keeps the stored number 12.
  EXPECT_EQ(w.at("createdAt"), 12);
  EXPECT_EQ(w.at("extra"), original.at("workspaces").at("w").at("extra"));
  EXPECT_EQ(w.at("initialization"), original.at("workspaces").at("w").at("initialization"));
  EXPECT_EQ(after.at("future"), original.at("future"));
}

TEST(CatalogParse, NewerVersionReadsButEveryChangeIsRefusedNamingIt) {
  WorkspaceCatalog c =
      WorkspaceCatalog::parse(std::string(R"({"version":3,"active":null,"workspaces":{}})"));
  // Version 3 still parses, but writable() is false, so every transition refuses.
  EXPECT_FALSE(c.writable());
  FixedClock clock;
  const std::string tooNew = "the workspace catalog was written by a newer build (version 3)";
  // "n" names no workspace, yet the error is the version, not "missing": the version check comes
  // before any lookup.
  EXPECT_EQ(failureOf([&] { withLocalVault(c, "n", "Name", clock); }), tooNew);
  EXPECT_EQ(failureOf([&] { withSelectedVault(c, "n"); }), tooNew);
  EXPECT_EQ(failureOf([&] { withVaultAlias(c, "n", std::nullopt); }), tooNew);
  try {
    withSelectedVault(c, "n");
  } catch (const Error& e) {
    EXPECT_EQ(e.reason(), std::optional<std::string>(kCatalogTooNew));
    ASSERT_TRUE(e.detail());
    // The error detail carries the stored version as a number, so callers can show it.
    EXPECT_EQ(e.detail()->at("version").to_number<double>(), 3);
  }
}

// --- Names ---

TEST(CatalogNames, NamesAreTrimmedAndCountedInUtf16Units) {
  // 200 ASCII characters is exactly the limit.
  std::string a200(200, 'a');
  // Leading space and tab and a trailing no-break space (bytes C2 A0) are trimmed before counting.
  EXPECT_EQ(checkedName(" \t" + a200 + "\xC2\xA0"), a200);  // NBSP trims like JavaScript
  // 201 characters after trimming are refused, and so are whitespace-only and empty names.
  EXPECT_FALSE(checkedName(a200 + "a"));
  EXPECT_FALSE(checkedName(" \n "));
  EXPECT_FALSE(checkedName(""));
  // 100 of these are 200 UTF-16 units (400 bytes, 100 code points) and pass; one more makes 202
  // units and fails.
  std::string emoji;  // U+1F600 is two UTF-16 units
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(checkedName(emoji));
  EXPECT_FALSE(checkedName(emoji + "\xF0\x9F\x98\x80"));
  // requireName throws with the shared message where checkedName only returns nothing.
  EXPECT_EQ(failureOf([&] { requireName(a200 + "a"); }),
            "workspace names must contain 1 to 200 characters");
}

TEST(CatalogNames, PerWorkspaceNamesEncodeTheId) {
  // The id is percent-encoded, with space as %20 and slash as %2F, so it cannot add separators to
  // the name.
  EXPECT_EQ(vaultNamespace("a b/c"), "zov:vault:a%20b%2Fc");
  EXPECT_EQ(openLeaseLock("a b"), "zov:vault:a%20b:open");
  EXPECT_EQ(connectionLock("x"), "zov:vault:x:connection");
  EXPECT_EQ(draftCheckpointLock("x"), "zov:vault:x:draft-checkpoint");
  EXPECT_EQ(viewStateKey("a?b"), "zov:vault:view:a%3Fb");
}

TEST(CatalogNames, DisplayNamePrefersAliases) {
  WorkspaceCatalog c = base();
  // With no alias the vault name is used; "syn" shows its alias "Mine" over the name "Team"; "leg"
  // has no vault and gets fixed text.
  EXPECT_EQ(vaultDisplayName(*c.find("loc")), "Home");
  EXPECT_EQ(vaultDisplayName(*c.find("syn")), "Mine");
  EXPECT_EQ(vaultDisplayName(*c.find("leg")), "Existing workspace");
  // The alias is trimmed before it is stored, as names are.
  Transition aliased = withVaultAlias(c, "leg", std::string(" Old laptop "));
  EXPECT_EQ(vaultDisplayName(*aliased->find("leg")), "Old laptop");
}

// --- Queries ---

TEST(CatalogQueries, ActivePendingDeletionAndAttach) {
  WorkspaceCatalog c = base();
  // "leg" is active and has a null boundAccountId, so it is reported as not bound.
  auto active = activeWorkspace(c);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, "leg");
  EXPECT_FALSE(active->bound);
  // A pointer at an id with no record yields no active workspace.
  c.active = "gone";
  EXPECT_FALSE(activeWorkspace(c));
  // "del" is the only record with a deletion.
  EXPECT_EQ(pendingDeletion(c), "del");
  EXPECT_FALSE(attachInFlight(c));

  // An attach with a recognized stage reports the record that holds it.
  WorkspaceCatalog attaching = WorkspaceCatalog::parse(record(
      R"(,"attach":{"operationId":"o","targetAccountId":"a","snapshotHash":"h","stage":"sending"})"));
  auto attach = attachInFlight(attaching);
  ASSERT_TRUE(attach);
  EXPECT_EQ(attach->workspaceId, "w");
  WorkspaceCatalog broken =
      WorkspaceCatalog::parse(record(R"(,"attach":{"operationId":"o","stage":"flying"})"));
  EXPECT_EQ(failureOf([&] { attachInFlight(broken); }),
            "the workspace catalog's attach for w is not a transition");
}

// --- Transitions ---

struct TransitionCase {
  std::string name;
  std::function<Transition(const WorkspaceCatalog&, CatalogClock&)> apply;
  // Empty means the transition must succeed.
  std::string error;  // empty: no refusal
  // True when the transition must return no catalog, meaning nothing would change.
  bool unchanged = false;
  // Optional checks run on the new catalog.
  std::function<void(const WorkspaceCatalog&)> check = nullptr;
};

TEST(CatalogTransitions, Table) {
  // The refusal shared by selecting, aliasing or renaming a workspace that is absent or being
  // deleted.
  const std::string missing = "this workspace is missing or being deleted";
  std::vector<TransitionCase> cases = {
      {"adopt legacy with matching account",
       [](auto& c, auto& k) { return adoptLegacy(c, "old", std::string("old"), k); }, "", false,
       [](const WorkspaceCatalog& n) {
         // With the account given as "old", the adopted record is bound, ready and made active.
         EXPECT_EQ(n.active, "old");
         EXPECT_EQ(n.find("old")->boundAccountId(), "old");
         EXPECT_EQ(n.find("old")->origin(), "legacy-adoption");
         EXPECT_TRUE(n.find("old")->ready());
       }},
      {"adopt legacy without account",
       [](auto& c, auto& k) { return adoptLegacy(c, "old", std::nullopt, k); },
       "this device holds a workspace (old) and no record of whether an account holds it"},
      {"pending record becomes active",
       [](auto& c, auto& k) { return withPending(c, "p", std::nullopt, "new-local", k); }, "",
       false,
       [](const WorkspaceCatalog& n) {
         EXPECT_EQ(n.active, "p");
         // A pending record takes the clock's time as createdAt and "op-1" as its operation id,
         // since each case starts a fresh clock.
         EXPECT_EQ(n.find("p")->state(), "pending");
         EXPECT_EQ(n.find("p")->createdAt(), "2024-05-01T10:00:00.000Z");
         EXPECT_EQ(n.find("p")->json().at("initialization").at("operationId"), "op-1");
         EXPECT_TRUE(n.find("p")->json().at("deletion").is_null());
       }},
      {"ready marks pending", [](auto& c, auto&) { return withReady(c, "loc"); }, "", false,
       [](const WorkspaceCatalog& n) {
         EXPECT_TRUE(n.find("loc")->ready());
         // Marking "loc" ready leaves the active pointer on "leg".
         EXPECT_EQ(n.active, "leg");
       }},
      {"ready on ready", [](auto& c, auto&) { return withReady(c, "leg"); }, "", true},
      {"ready on missing", [](auto& c, auto&) { return withReady(c, "nope"); }, "", true},
      {"deletion recorded", [](auto& c, auto& k) { return withDeletion(c, "loc", k); }, "", false,
       [](const WorkspaceCatalog& n) {
         auto d = n.find("loc")->deletion();
         ASSERT_TRUE(d);
         EXPECT_EQ(d->operationId, "op-1");
         EXPECT_EQ(d->requestedAt, "2024-05-01T10:00:00.000Z");
       }},
      {"deletion of missing", [](auto& c, auto& k) { return withDeletion(c, "nope", k); }, "",
       true},
      {"without active clears pointer", [](auto& c, auto&) { return without(c, "leg"); }, "", false,
       [](const WorkspaceCatalog& n) {
         EXPECT_FALSE(n.find("leg"));
         EXPECT_FALSE(n.active);
       }},
      {"without other keeps pointer", [](auto& c, auto&) { return without(c, "del"); }, "", false,
       [](const WorkspaceCatalog& n) {
         EXPECT_FALSE(n.find("del"));
         EXPECT_EQ(n.active, "leg");
       }},
      {"without absent", [](auto& c, auto&) { return without(c, "nope"); }, "", true},
      {"local vault created",
       [](auto& c, auto& k) { return withLocalVault(c, "new", "  Plans  ", k); }, "", false,
       [](const WorkspaceCatalog& n) {
         // The name "  Plans  " is trimmed, the vault id equals the record id, and the generation
         // is the creating operation's id.
         const WorkspaceRecord* r = n.find("new");
         ASSERT_TRUE(r && r->vault());
         EXPECT_EQ(n.active, "new");
         EXPECT_EQ(r->vault()->id, "new");
         EXPECT_EQ(r->vault()->name, "Plans");
         EXPECT_EQ(r->vault()->syncIntent, "off");
         EXPECT_EQ(r->vault()->generation, "op-1");  // the creating operation's id
         EXPECT_FALSE(r->bound());
         EXPECT_EQ(r->origin(), "new-local");
         EXPECT_EQ(r->state(), "pending");
       }},
      {"local vault over existing id",
       [](auto& c, auto& k) { return withLocalVault(c, "loc", "X", k); },
       "a workspace with this identity already exists"},
      {"local vault with 201 characters",
       [](auto& c, auto& k) { return withLocalVault(c, "n", std::string(201, 'x'), k); },
       "workspace names must contain 1 to 200 characters"},
      {"select legacy sets navigation", [](auto& c, auto&) { return withSelectedVault(c, "leg"); },
       "", false,
       [](const WorkspaceCatalog& n) {
         // "leg" has no vault, so selecting it sets local navigation on the record as well as
         // moving the pointer.
         EXPECT_TRUE(n.find("leg")->localNavigation());
         EXPECT_EQ(n.active, "leg");
       }},
      {"select identity", [](auto& c, auto&) { return withSelectedVault(c, "loc"); }, "", false,
       [](const WorkspaceCatalog& n) { EXPECT_EQ(n.active, "loc"); }},
      {"select deleted", [](auto& c, auto&) { return withSelectedVault(c, "del"); }, missing},
      {"select missing", [](auto& c, auto&) { return withSelectedVault(c, "nope"); }, missing},
      {"alias on identity",
       [](auto& c, auto&) { return withVaultAlias(c, "loc", std::string("Desk")); }, "", false,
       [](const WorkspaceCatalog& n) { EXPECT_EQ(n.find("loc")->vault()->alias, "Desk"); }},
      {"alias cleared on identity",
       [](auto& c, auto&) { return withVaultAlias(c, "syn", std::nullopt); }, "", false,
       [](const WorkspaceCatalog& n) { EXPECT_FALSE(n.find("syn")->vault()->alias); }},
      {"alias unchanged",
       [](auto& c, auto&) { return withVaultAlias(c, "syn", std::string("Mine")); }, "", true},
      {"alias on deleted",
       [](auto& c, auto&) { return withVaultAlias(c, "del", std::string("x")); }, missing},
      {"rename local identity", [](auto& c, auto&) { return withVaultName(c, "loc", "Work"); }, "",
       false,
       [](const WorkspaceCatalog& n) {
         EXPECT_EQ(n.find("loc")->vault()->name, "Work");
         // Renaming a vault that has no remote changes the name and leaves the alias empty.
         EXPECT_FALSE(n.find("loc")->vault()->alias);
       }},
      {"rename identity that gained a remote",
       [](auto& c, auto&) { return withVaultName(c, "syn", "Work"); },
       "This workspace changed. Try again."},
      {"rename legacy through name", [](auto& c, auto&) { return withVaultName(c, "leg", "W"); },
       "This workspace changed. Try again."},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own base catalog and clock, so ids and states never leak between cases.
    WorkspaceCatalog before = base();
    const std::string beforeText = before.toText();
    FixedClock clock;
    Transition next;
    std::string error = failureOf([&] { next = c.apply(before, clock); });
    // Transitions are pure: even a refused or changed case must leave the input's text as it was.
    EXPECT_EQ(before.toText(), beforeText);  // pure: the input is never changed
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_EQ(error, "<no failure>");
    // An empty Transition means no change, and it must line up with the case's unchanged flag.
    EXPECT_EQ(!next.has_value(), c.unchanged);
    if (next) {
      // What a transition writes must read back as the same catalog.
      EXPECT_EQ(WorkspaceCatalog::parse(next->toText()).toText(), next->toText());
      if (c.check) c.check(*next);
    }
  }
}

}  // namespace
}  // namespace bw::workspaces
