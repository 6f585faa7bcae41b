#include "core/store/legacy_store.h"

#include "core/platform/error.h"

namespace bw::store {

platform::Task<std::unique_ptr<LegacyBrowserStore>> DesktopLegacyStores::openReadOnly(std::string) {
  // The desktop program never had a browser database: there is nothing to adopt or read.
  throw Error(kLegacyMissing, "legacy_missing");
  co_return nullptr;
}

platform::Task<DeleteOutcome> DesktopLegacyStores::deleteDatabase(std::string) {
  co_return DeleteOutcome::kDeleted;  // a database that does not exist counts as deleted
}

}  // namespace bw::store
