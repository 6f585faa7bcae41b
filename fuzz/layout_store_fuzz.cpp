// The layout state reader. NUL-separated parts: the stored layout (`zov.ui.layout.v1`), a page
// address query, and a stored view state of workspace "w1".
//
// Properties: reading never throws; what a freshly read store persists reads back to the same
// persisted object (normalising twice changes nothing more); the address and workspace
// restores run on whatever was read.
#include <boost/json.hpp>
#include <string>

#include "core/platform/js/json_writer.h"
#include "core/platform/storage.h"
#include "core/shell/layout_store.h"
#include "fuzz/fuzz_support.h"

namespace js = bw::platform::js;
using bw::platform::SessionStorage;
using bw::shell::LayoutStore;

namespace {

std::string persistedText(const LayoutStore& store) {
  return js::jsonStringify(boost::json::value(store.persisted()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = bw::fuzz::splitParts(bw::fuzz::asText(data, size), 3);

  SessionStorage storage;
  storage.setItem(bw::shell::kLayoutKey, parts[0]);
  LayoutStore store(storage);
  std::string first = persistedText(store);

  SessionStorage again;
  again.setItem(bw::shell::kLayoutKey, first);
  LayoutStore reread(again);
  bw::fuzz::expectEqual("persisted layout reads back unchanged", first, persistedText(reread));

  store.snapshot();
  store.applyAddress(parts[1]);
  store.snapshot();
  std::string query = store.addressQuery();
  reread.applyAddress(query);

  storage.setItem(std::string(bw::shell::kViewStatePrefix) + "w1", parts[2]);
  store.enterWorkspace("w1", std::nullopt, std::nullopt);
  store.snapshot();
  store.leaveWorkspace();
  store.enterWorkspace("w1", parts[1], std::string("actions:today"));
  store.snapshot();
  persistedText(store);
  return 0;
}
