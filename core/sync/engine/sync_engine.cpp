#include "core/sync/engine/sync_engine.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include <boost/json/serialize.hpp>
#include "core/platform/crypto.h"
#include "core/platform/js/js_math.h"
#include "core/platform/uri_component.h"
#include "core/sync/engine/engine_internal.h"
#include "core/sync/local_writes/journal_replay.h"

namespace bw::sync {
namespace asio = boost::asio;
namespace json = boost::json;
using namespace detail;

json::object SyncState::toJson() const {
  json::object o;
  o["status"] = status;
  o["isLeader"] = isLeader;
  o["role"] = role;
  o["leaderFresh"] = leaderFresh;
  o["leaderError"] = leaderError ? json::value(*leaderError) : json::value(nullptr);
  o["frozen"] = frozen;
  o["readOnly"] = readOnly;
  o["hydrated"] = hydrated;
  o["pending"] = pending;
  o["failed"] = failed;
  o["discarded"] = discarded;
  o["lastEnvelopeAt"] = lastEnvelopeAt ? json::value(*lastEnvelopeAt) : json::value(nullptr);
  o["lastDrainAt"] = lastDrainAt ? json::value(*lastDrainAt) : json::value(nullptr);
  json::array envelopes;
  for (const auto& e : recentEnvelopes) {
    envelopes.emplace_back(json::object{{"at", e.at}, {"cursor", e.cursor}, {"events", e.events}});
  }
  o["recentEnvelopes"] = std::move(envelopes);
  json::array errors;
  for (const auto& e : recentErrors) {
    errors.emplace_back(json::object{{"at", e.at}, {"message", e.message}});
  }
  o["recentErrors"] = std::move(errors);
  return o;
}

namespace {
MutationQueue::Options queueOptions(const SyncEngine::Options& o, bool bound) {
  MutationQueue::Options q = o.queue;
  q.bound = bound;
  return q;
}
bool boundOf(const SyncEngine::Options& o) { return o.mode == EngineMode::kSynced || o.bound; }
}  // namespace

SyncEngine::SyncEngine(Options options)
    : options_(std::move(options)),
      store_(*options_.storage),
      root_(*options_.root),
      clock_(*options_.clock),
      queue_(*options_.storage, queueOptions(options_, boundOf(options_))),
      bound_(boundOf(options_)) {
  if (!options_.actions.destroyAction && !options_.actions.createAction &&
      !options_.actions.opposite) {
    options_.actions = catalogueActionTraits();
  }
  if (options_.crossTab) {
    throw std::invalid_argument("cross-window coordination is not available on the desktop");
  }
  if (options_.workspaceId) {
    std::string ns = "zov:vault:" + platform::encodeUriComponent(*options_.workspaceId);
    lockName_ = ns + ":leader";
    busChannel_ = ns + ":bus";
    leaseKey_ = ns + ":lease";
  } else {
    lockName_ = "zov-sync-leader-v2";
    busChannel_ = "zov-sync-bus-v2";
    leaseKey_ = "zov:lease";
  }
  auto& context = options_.loop->context();
  idle_ = std::make_shared<Completion>(context);
  idle_->finish();
  backgroundIdle_ = std::make_shared<Completion>(context);
  backgroundIdle_->finish();
  leaderSynced_ = std::make_shared<Completion>(context);
  readyForLocal_ = std::make_shared<Completion>(context);
}

SyncEngine::~SyncEngine() { *alive_ = false; }

// ---- Diagnostics and state ----

void SyncEngine::warn(const std::string& line) {
  if (options_.console) {
    options_.console(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void SyncEngine::logSync(const std::string& text) {
  warn("[sync] " + text);
  setState([&](SyncState& s) { pushRecent(s.recentErrors, RecentMessage{nowIso(), text}); });
}

void SyncEngine::setState(const std::function<void(SyncState&)>& change) {
  change(state_);
  if (options_.onState) options_.onState(state_);
}

void SyncEngine::emitBoot(const std::string& event, json::object detail) {
  if (options_.bootLog) options_.bootLog(event, detail);
}

std::string SyncEngine::nowIso() const {
  return platform::js::toIsoString(static_cast<double>(clock_.nowMs()));
}

// ---- Lifecycle ----

Task<void> SyncEngine::start() {
  if (started_) co_return;
  started_ = true;
  // 1. Interrupted writes first, so hydration shows them.
  if (options_.journal != nullptr) {
    auto factory = [this]() -> Task<ReplayResult> {
      ReplayContext context{store_, queue_, *options_.journal, bound_,
                            [this](const std::string& text) { logSync(text); }};
      co_return co_await replayJournal(std::move(context));
    };
    ReplayResult replayed = co_await storageChain_.run(std::move(factory));
    emitBoot("engine.journal",
             json::object{{"committed", replayed.committed}, {"failed", replayed.failed}});
    if (replayed.entries > 0) {
      postOps(replayed.replayed, std::nullopt);
      emitBoot("engine.journal:replayed", json::object{{"count", replayed.entries}});
    }
  }
  if (stopped_) co_return;
  // 2. The counter the memory will reflect, then every table.
  seenChanges_ = co_await store_.changeCounter();
  co_await hydrate();
  emitBoot("engine.hydrate", json::object{{"seenChanges", seenChanges_}});
  // 3. Cursor and counters.
  cursor_ = co_await store_.getCursor();
  emitBoot("engine.cursor", json::object{{"cursor", cursor_}});
  co_await refreshCounters();
  emitBoot("engine.pending", json::object{{"pending", state_.pending}});
  if (stopped_) co_return;
  // 4-6. One window: no bus listening for other windows, leadership at once.
  co_await becomeLeader();
  emitBoot("engine.start:end");
}

Task<void> SyncEngine::becomeLeader() {
  holdsLock_ = true;
  platform::Epoch::Guard guard = epoch_.capture();
  if (options_.mode == EngineMode::kLocal) {
    setState([](SyncState& s) {
      s.isLeader = true;
      s.role = "leader";
      s.leaderFresh = true;
      s.status = "local";
      s.leaderError.reset();
    });
    emitBoot("leader:local");
    readyForLocal_->finish();
    co_return;
  }
  emitBoot("leader:begin");
  options_.loop->spawn(promotionLoop(guard));
}

Task<void> SyncEngine::promotionLoop(platform::Epoch::Guard guard) {
  while (true) {
    std::optional<std::string> failure;
    try {
      if (!options_.promote) throw Error("this workspace has no connection to the server yet");
      co_await options_.promote(*this);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!guard.stillCurrent()) co_return;  // stopped, resigned or held: quietly
    if (!failure) {
      retryDelay_ = std::chrono::milliseconds(1000);
      setState([](SyncState& s) {
        s.isLeader = true;
        s.role = "leader";
        s.leaderFresh = true;
        s.leaderError.reset();
      });
      requestDrain();
      co_await flush();
      leaderSynced_->finish();
      co_return;
    }
    setState([&](SyncState& s) {
      s.isLeader = false;
      s.leaderError = *failure;
    });
    emitBoot("leader:failed", json::object{{"error", *failure}});
    warn("[sync] promotion failed, keeping the lock and retrying");
    logSync("promotion failed: " + *failure);
    std::chrono::milliseconds delay = retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, std::chrono::milliseconds(60000));
    co_await clock_.sleepFor(delay);
    if (!guard.stillCurrent()) co_return;
  }
}

Task<void> SyncEngine::stop() {
  if (stopped_) co_return;
  stopped_ = true;
  epoch_.advance();
  holdsLock_ = false;
  retryDelay_ = std::chrono::milliseconds(1000);
  undo_.closeImplicit();
  setState([](SyncState& s) { s.isLeader = false; });
  co_await waitBackground();
  co_await waitForIdleWrites();
  co_await waitChainsIdle();
  leaderSynced_->finish();
  readyForLocal_->finish();
  emitBoot("leader:end");
}

Task<void> SyncEngine::dispose() {
  co_await stop();
  co_await store_.close();
}

Task<void> SyncEngine::resume() {
  co_await refreshCounters();
  visible_ = true;
  if (hydrationHolds_ > 0 || stopped_) co_return;
  std::int64_t counter = co_await store_.changeCounter();
  if (counter > seenChanges_ || hydrationDirty_) {
    emitBoot("engine.resume:behind", json::object{{"counter", counter}, {"seen", seenChanges_}});
    co_await hydrate(counter);
    if (!hydrationDirty_ && !options_.coherentHydration) {
      seenChanges_ = std::max(seenChanges_, counter);
    }
  }
}

void SyncEngine::suspend() { visible_ = false; }

Task<void> SyncEngine::whenLeaderSynced() { return waitFor(leaderSynced_); }
Task<void> SyncEngine::whenLeaderReadyForLocalWork() { return waitFor(readyForLocal_); }

// ---- Holds ----

bool SyncEngine::canSend() const {
  return options_.mode == EngineMode::kSynced && sendingHolds_ == 0 && !stopped_;
}

std::function<void()> SyncEngine::holdSync() {
  ++sendingHolds_;
  epoch_.advance();
  auto released = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  return [this, released, alive] {
    if (*released || alive.expired()) return;
    *released = true;
    if (--sendingHolds_ > 0 || stopped_) return;
    if (holdsLock_ && !state_.isLeader) {
      spawnBackground(becomeLeader());
    } else {
      requestDrain();
    }
  };
}

std::function<void()> SyncEngine::holdHydration() {
  ++hydrationHolds_;
  auto released = std::make_shared<bool>(false);
  std::weak_ptr<bool> alive = alive_;
  return [this, released, alive] {
    if (*released || alive.expired()) return;
    *released = true;
    if (--hydrationHolds_ == 0 && !stopped_) spawnBackground(resume());
  };
}

Task<void> SyncEngine::freeze(std::string reason) {
  frozenReason_ = std::move(reason);
  setState([](SyncState& s) { s.frozen = true; });
  co_await waitForIdleWrites();
  co_await waitChainsIdle();
}

void SyncEngine::thaw() {
  frozenReason_.reset();
  setState([](SyncState& s) { s.frozen = false; });
}

void SyncEngine::setReadOnly(bool readOnly) {
  setState([&](SyncState& s) { s.readOnly = readOnly; });
}

void SyncEngine::checkWritable(const std::string& action) const {
  if (frozenReason_) throw WorkspaceFrozen(action);
  if (state_.readOnly) throw WorkspaceDetached(action);
}

Task<void> SyncEngine::waitForIdleWrites() {
  while (inFlight_ > 0) co_await waitFor(idle_);
}

Task<void> SyncEngine::waitChainsIdle() {
  auto nothing = []() -> Task<void> { co_return; };
  co_await storageChain_.run(nothing);
  co_await drainChain_.run(nothing);
}

void SyncEngine::writeStarted() {
  if (inFlight_++ == 0) idle_ = std::make_shared<Completion>(options_.loop->context());
}

void SyncEngine::writeEnded() {
  if (--inFlight_ == 0) idle_->finish();
}

// ---- Hydration ----

Task<void> SyncEngine::hydrate(std::int64_t wanted) {
  requestedChanges_ = std::max(requestedChanges_, wanted);
  if (hydrationHolds_ > 0) {
    hydrationDirty_ = true;
    co_return;
  }
  if (hydrating_) {
    // Join the run in progress: it keeps passing until the largest requested counter is seen.
    platform::LockHandle joined =
        co_await hydrationGate_.request("run", platform::LockMode::kShared);
    co_return;
  }
  hydrating_ = true;
  platform::LockHandle gate = co_await hydrationGate_.request("run");
  std::exception_ptr failure;
  try {
    int behind = 0;
    while (!stopped_ && hydrationHolds_ == 0) {
      co_await waitForIdleWrites();
      hydrationDirty_ = false;
      bool clean = co_await hydrationPass();
      if (clean && seenChanges_ >= requestedChanges_) break;
      // The store has not reached the requested counter yet (a writer elsewhere); give it a
      // few turns rather than spinning forever.
      if (clean && ++behind > 64) break;
      co_await yieldToLoop();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  hydrating_ = false;
  gate.release();
  if (failure) std::rethrow_exception(failure);
}

Task<bool> SyncEngine::hydrationPass() {
  if (options_.coherentHydration) {
    CoherentRows source = co_await options_.coherentHydration();
    if (inFlight_ > 0 || hydrationDirty_ || hydrationHolds_ > 0 || stopped_ ||
        source.counter < requestedChanges_) {
      hydrationDirty_ = true;
      co_return false;
    }
    planner::PlannerRoot::LoadCounts counts = root_.load(source.rows);
    if (source.adopt) source.adopt();
    seenChanges_ = std::max(seenChanges_, source.counter);
    setState([](SyncState& s) { s.hydrated = true; });
    emitBoot("hydrate.rows", json::object{{"rows", counts.loaded}});
    co_await refreshCounters();
    co_return true;
  }
  std::int64_t before = co_await store_.changeCounter();
  auto rows = co_await store_.loadAll();
  std::int64_t after = co_await store_.changeCounter();
  if (before != after || inFlight_ > 0 || hydrationDirty_ || hydrationHolds_ > 0 || stopped_) {
    hydrationDirty_ = true;
    co_return false;
  }
  planner::PlannerRoot::LoadCounts counts = root_.load(rows);
  seenChanges_ = std::max(seenChanges_, after);
  setState([](SyncState& s) { s.hydrated = true; });
  emitBoot("hydrate.rows", json::object{{"rows", counts.loaded}});
  co_return true;
}

// ---- Draining and counters ----

void SyncEngine::requestDrain() {
  if (!canSend() || !state_.isLeader) return;
  platform::Epoch::Guard guard = epoch_.capture();
  auto pass = [this, guard]() -> Task<void> {
    DrainHooks hooks;
    hooks.maySend = [this] { return canSend() && state_.isLeader; };
    hooks.stillCurrent = [guard] { return guard.stillCurrent(); };
    hooks.log = [this](const std::string& text) { logSync(text); };
    hooks.console = [this](const std::string& line, const json::array& errors) {
      warn(line + " " + json::serialize(errors));
    };
    hooks.requestDrain = [this] { requestDrain(); };
    // A row deleted elsewhere leaves memory as well as the store.
    hooks.removeLocalRow = [this](std::string id) -> Task<bool> {
      co_return co_await dropLocal(std::move(id));
    };
    hooks.nowMs = [this] { return clock_.nowMs(); };
    co_await queue_.drainPass(options_.transport, std::move(hooks));
    if (auto at = queue_.lastDrainAt()) {
      std::string iso = platform::js::toIsoString(static_cast<double>(*at));
      setState([&](SyncState& s) { s.lastDrainAt = iso; });
    }
    adoptQueueCounters();
  };
  auto run = [](SyncEngine* self, decltype(pass) p) -> Task<void> {
    co_await self->drainChain_.run(std::move(p));
  };
  spawnBackground(run(this, std::move(pass)));
}

void SyncEngine::spawnBackground(Task<void> task) {
  if (background_++ == 0) backgroundIdle_ = std::make_shared<Completion>(options_.loop->context());
  std::weak_ptr<bool> alive = alive_;
  options_.loop->spawn(std::move(task), [this, alive](std::exception_ptr failure) {
    if (alive.expired()) return;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        logSync(std::string("background work failed: ") + e.what());
      }
    }
    if (--background_ == 0) backgroundIdle_->finish();
  });
}

Task<void> SyncEngine::waitBackground() {
  while (background_ > 0) co_await waitFor(backgroundIdle_);
}

Task<void> SyncEngine::flush() {
  co_await waitBackground();
  co_await waitForIdleWrites();
  auto nothing = []() -> Task<void> { co_return; };
  co_await storageChain_.run(nothing);
  co_await drainChain_.run(nothing);
  co_await storageChain_.run(nothing);
}

Task<void> SyncEngine::forceDrain() {
  if (!canSend()) co_return;
  requestDrain();
  co_await flush();
}

Task<void> SyncEngine::refreshCounters() {
  if (!bound_) co_return;
  co_await queue_.refreshCounters();
  adoptQueueCounters();
}

void SyncEngine::adoptQueueCounters() {
  const QueueCounters& c = queue_.counters();
  setState([&](SyncState& s) {
    s.pending = c.pending;
    s.failed = c.failed;
    s.discarded = c.discarded;
  });
}

void SyncEngine::scheduleCounterRefresh() {
  if (!bound_ || counterRefreshQueued_ || stopped_) return;
  counterRefreshQueued_ = true;
  auto factory = [this]() -> Task<void> {
    counterRefreshQueued_ = false;
    co_await refreshCounters();
  };
  auto run = [](SyncEngine* self, decltype(factory) f) -> Task<void> {
    co_await self->storageChain_.run(std::move(f));
  };
  spawnBackground(run(this, std::move(factory)));
}

}  // namespace bw::sync
