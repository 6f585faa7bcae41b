// Test-only helpers for the projects tests: a sink that applies each call to a PlannerRoot with
// planWrite + applyRowChanges and records what it got, a way to run a coroutine to its end on
// the test's own thread, and small row builders.
//
// Thread rule: everything runs on the test thread, which also builds the PlannerRoot.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/planner/actions/action_plan.h"
#include "core/planner/actions/action_sink.h"
#include "core/planner/projects/day.h"
#include "core/platform/error.h"

namespace bw::planner::testing {

namespace json = boost::json;

// Runs the awaitable on a private io_context on this thread and answers its result.
template <class T>
T runNow(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.run();
  return future.get();
}

class TestSink final : public ActionSink {
 public:
  explicit TestSink(PlannerRoot& root) : root_(root) {}

  const PlannerRoot& root() const override { return root_; }

  Task<void> perform(ActionCall call) override {
    if (refuse.count(call.id)) throw Error(call.action + refuseText, refuseReason);
    WriteContext context{now(), "rev-" + std::to_string(++revision_)};
    PlannedWrite plan = planWrite(root_, call, context);
    applyRowChanges(root_, plan.changes);
    log.push_back(call.action + " " + call.id);
    calls.push_back(std::move(call));
    co_return;
  }

  Task<void> asOneUndoStep(std::function<Task<void>()> work) override {
    log.push_back("begin");
    co_await work();
    log.push_back("end");
  }

  std::string now() const override { return nowText; }
  std::string newId() override {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", ++ids_);
    return buf;
  }

  std::string nowText = "2026-12-16T10:00:00.000Z";
  std::set<std::string> refuse;  // ids whose writes are refused, as a bound local workspace does
  // The refusal, as the write layer words it after the action's name.
  std::string refuseText = " needs your account connected";
  std::string refuseReason = "local_mode_unavailable";
  std::vector<ActionCall> calls;
  std::vector<std::string> log;  // "action id" per write, "begin"/"end" around an undo step

 private:
  PlannerRoot& root_;
  int ids_ = 0;
  int revision_ = 0;
};

// Fixed days: 2026-12-16 is a Wednesday.
inline DayContext wednesday() { return {"2026-12-16", "2026-12-16T10:00:00.000Z", 0}; }

// A valid id from a short number: "...-000000000042".
inline std::string uid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "10000000-0000-4000-8000-%012d", n);
  return buf;
}

// Builders that put rows straight into the root.
struct Rows {
  PlannerRoot& root;

  const json::object& put(std::string_view table, json::object row) {
    const std::string id(row.at("id").as_string());
    root.table(table).put(std::move(row));
    return *root.table(table).getById(id);
  }
  void action(const std::string& id, std::string title, json::object extra = {}) {
    json::object row{{"id", id}, {"title", title}, {"done", false}, {"sort_order", 0}};
    for (auto& kv : extra) row[kv.key()] = kv.value();
    put("actions", std::move(row));
  }
  void project(const std::string& id, std::string title, json::object extra = {}) {
    json::object row{{"id", id}, {"title", title}, {"block_type", "project"}, {"sort_order", 0}};
    for (auto& kv : extra) row[kv.key()] = kv.value();
    put("zov_blocks", std::move(row));
  }
  void category(const std::string& id, std::string name, json::object extra = {}) {
    json::object row{{"id", id}, {"name", name}, {"sort_order", 0}};
    for (auto& kv : extra) row[kv.key()] = kv.value();
    put("categories", std::move(row));
  }
  void goal(const std::string& id, std::string title, json::object extra = {}) {
    json::object row{{"id", id}, {"title", title}, {"status", "active"}, {"sort_order", 0}};
    for (auto& kv : extra) row[kv.key()] = kv.value();
    put("goals", std::move(row));
  }
  void link(std::string_view join, const std::string& a, const std::string& b) {
    root.join(join).put(a, b);
  }
};

}  // namespace bw::planner::testing
