// The write journal's entry reader. The input is up to four NUL-separated stored items; each is
// put under its own journal key (two sessions) and read back with pending(), as a start-up does.
//
// Properties: pending() never throws, whatever is stored; every entry it answers writes back to
// JSON that reads as the same entry; noteFailure takes any stored item.
#include <boost/json.hpp>
#include <memory>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/core_loop.h"
#include "core/platform/js/json_writer.h"
#include "core/platform/storage.h"
#include "core/sync/local_writes/write_journal.h"
#include "fuzz/fuzz_support.h"

namespace js = bw::platform::js;
namespace wj = bw::sync;

namespace {

struct Journals {
  bw::platform::CoreLoop loop;
  bw::platform::SessionStorage local;
  bw::platform::SessionStorage session;
  bw::platform::ManualClock clock;
  std::unique_ptr<wj::WriteJournal> single;
  std::unique_ptr<wj::WriteJournal> shared;

  Journals() {
    session.setItem(wj::kJournalSessionKey, "sess0001");
    single = open(true);
    shared = open(false);
  }
  ~Journals() { loop.shutdown(); }

  std::unique_ptr<wj::WriteJournal> open(bool singleWindow) {
    wj::WriteJournal::Options options;
    options.workspaceId = "ws";
    options.singleWindow = singleWindow;
    options.warn = [](const std::string&) {};
    auto make = [&] { return wj::WriteJournal::open(local, session, clock, options); };
    return loop.runOnLoopAndWait(make());
  }
};

std::string entryText(const wj::JournalEntry& entry) {
  return js::jsonStringify(boost::json::value(entry.toJson()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Journals* journals = new Journals();  // lives as long as the process
  auto parts = bw::fuzz::splitParts(bw::fuzz::asText(data, size), 4);
  journals->local.clear();
  const char* sessions[] = {"sess0001", "sess0002"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    std::string key = "zov.journal.ws." + std::string(sessions[i % 2]) + ".e" + std::to_string(i);
    journals->local.setItem(key, parts[i]);
  }

  for (wj::WriteJournal* journal : {journals->single.get(), journals->shared.get()}) {
    for (const wj::StoredJournalEntry& stored : journal->pending()) {
      std::string text = entryText(stored.entry);
      wj::JournalEntry again =
          wj::JournalEntry::fromJson(boost::json::value(stored.entry.toJson()));
      bw::fuzz::expectEqual("an entry writes back as read", text, entryText(again));
      if (stored.entry.mutation) stored.entry.mutation->toMutation();
    }
    journal->recoveryManifest();
  }
  for (const std::string& key : journals->local.keys()) journals->single->noteFailure({key});
  return 0;
}
