// The workspace catalog reader and its transitions. The input is the stored catalog text.
//
// Properties: reading either succeeds or fails with bw::Error (CatalogCorrupt); a writable
// catalog that was read writes back to text that reads back to the same text, every member kept;
// every transition applied to it either refuses with bw::Error or gives a catalog that also reads
// back (a transition never writes something the next start cannot read).
#include <boost/json.hpp>
#include <string>

#include "core/platform/error.h"
#include "core/workspaces/catalog.h"
#include "fuzz/fuzz_support.h"

namespace ws = bw::workspaces;

namespace {

class FixedClock final : public ws::CatalogClock {
 public:
  std::string now() override { return "2024-05-01T10:00:00.000Z"; }
  std::string operationId() override { return "00000000-0000-4000-8000-000000000001"; }
};

void checkReadsBack(const ws::WorkspaceCatalog& catalog, const char* step) {
  std::string text = catalog.toText();
  ws::WorkspaceCatalog again;
  try {
    again = ws::WorkspaceCatalog::parse(text);
  } catch (const bw::Error& e) {
    bw::fuzz::propertyFailed(step, text, e.message());
  }
  // Compared as written text: an integer beyond 2^53 is kept as read but written as the double
  // a JavaScript client holds, exactly as the pages would write it back.
  bw::fuzz::expectEqual(step, text, again.toText());
}

void readEverything(const ws::WorkspaceCatalog& catalog) {
  for (const ws::WorkspaceRecord& record : catalog.records) {
    record.createdAt();
    record.state();
    record.origin();
    record.beingDeleted();
    record.deletion();
    record.localAlias();
    record.localNavigation();
    record.hasAttach();
    record.forkedFromWorkspaceId();
    record.replacementFor();
    ws::vaultDisplayName(record);
    if (record.vault()) boost::json::value(record.vault()->toJson());
  }
  ws::activeWorkspace(catalog);
  ws::pendingDeletion(catalog);
  try {
    ws::attachInFlight(catalog);
  } catch (const bw::Error&) {
  }
}

template <class F>
void transition(const char* name, F apply) {
  ws::Transition next;
  try {
    next = apply();
  } catch (const bw::Error&) {
    return;  // a refusal changes nothing
  }
  if (next) {
    readEverything(*next);
    checkReadsBack(*next, name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ws::WorkspaceCatalog catalog;
  try {
    catalog = ws::WorkspaceCatalog::parse(std::string(bw::fuzz::asText(data, size)));
  } catch (const bw::Error&) {
    return 0;
  }
  readEverything(catalog);
  // The store refuses to write a catalog of a newer build before any transition runs.
  if (!catalog.writable()) return 0;
  checkReadsBack(catalog, "a read catalog writes back as read");

  FixedClock clock;
  std::vector<std::string> ids{"fresh-id"};
  for (const ws::WorkspaceRecord& record : catalog.records) ids.push_back(record.id());
  if (catalog.active) ids.push_back(*catalog.active);
  for (const std::string& id : ids) {
    transition("adoptLegacy", [&] { return ws::adoptLegacy(catalog, id, id, clock); });
    transition("withPending",
               [&] { return ws::withPending(catalog, id, std::string("acct"), "local", clock); });
    transition("withReady", [&] { return ws::withReady(catalog, id); });
    transition("withDeletion", [&] { return ws::withDeletion(catalog, id, clock); });
    transition("without", [&] { return ws::without(catalog, id); });
    transition("withLocalVault", [&] { return ws::withLocalVault(catalog, id, " Home ", clock); });
    transition("withSelectedVault", [&] { return ws::withSelectedVault(catalog, id); });
    transition("withVaultAlias",
               [&] { return ws::withVaultAlias(catalog, id, std::string("Alias")); });
    transition("withVaultAlias null",
               [&] { return ws::withVaultAlias(catalog, id, std::nullopt); });
    transition("withVaultName", [&] { return ws::withVaultName(catalog, id, "Renamed"); });
  }
  return 0;
}
