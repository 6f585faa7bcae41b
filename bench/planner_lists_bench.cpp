// Today and This week recomputed after one edit over 20,000 actions across 500 projects
// (goal: under 5 ms), beside the same query over a plain vector of structs.
//
// Each iteration puts one changed action row into the PlannerRoot (as a write does) and then
// recomputes the list with the planner's rules (listActions: filter, score, order) through the
// live PlannerIndex that follows the root (as the workspace's queries do). The baseline filters
// a std::vector of structs (deadline <= today and not done / weekly and not done) and sorts by a
// precomputed score. The *FromRows figures recompute from the rows without an index (the path
// of callers that have none), for comparison.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/planner/model/planner_root.h"
#include "core/planner/projects/index.h"
#include "core/planner/projects/lists.h"

namespace {

namespace json = boost::json;
using bw::planner::ListKind;
using bw::planner::PlannerRoot;

// Sizes of the fixture. Actions go to project i % kProjects and projects to category p %
// kCategories, so each project holds 40 actions and each category 25 projects.
constexpr int kActions = 20000;
constexpr int kProjects = 500;
constexpr int kCategories = 20;

// Builds an id from a row kind and a serial, both zero-padded, so ids of different kinds never
// collide. For example, uid(3, 7) gives 00000003-0000-4000-8000-000000000007. Kinds used here: 1
// categories, 2 projects, 3 actions, 4 skips.
std::string uid(int kind, int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08d-0000-4000-8000-%012d", kind, n);
  return buf;
}

// Cycles through the 1st to the 28th of the month. For example, n = 30 gives 30 % 28 + 1 = 3, so
// 2026-12-03. Days 1 to 16 fall on or before kDay.today.
std::string dateFor(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2026-12-%02d", 1 + n % 28);
  return buf;
}

// The same i always gives the same row except for important, which flip inverts. Alternating flip
// on one action therefore writes a real change each time. Every fifth action is done and every
// third is weekly.
json::object actionRow(int i, bool flip) {
  json::object row{{"id", uid(3, i)},
                   {"title", "Action " + std::to_string(i)},
                   {"done", i % 5 == 0},
                   {"important", (i % 7 == 0) != flip},
                   {"weekly", i % 3 == 0},
                   {"sort_order", i},
                   {"zov_block_id", uid(2, i % kProjects)}};
  // Actions with i divisible by 4 get no deadline key at all, which matches the baseline's empty
  // deadline string.
  if (i % 4 != 0) row["deadline"] = dateFor(i);
  return row;
}

struct Fixture {
  PlannerRoot root;
  Fixture() {
    for (int c = 0; c < kCategories; ++c) {
      root.table("categories")
          .put(json::object{{"id", uid(1, c)}, {"name", "C" + std::to_string(c)},
                            {"importance", 1 + c}});
    }
    for (int p = 0; p < kProjects; ++p) {
      json::object row{{"id", uid(2, p)}, {"title", "P" + std::to_string(p)},
                       {"block_type", "project"}, {"importance", 1 + p % 50}};
      // Projects 49, 99, … 499 (ten of the 500) carry archived_at.
      if (p % 50 == 49) row["archived_at"] = "2026-01-01T00:00:00.000Z";
      root.table("zov_blocks").put(std::move(row));
      root.join("category_zov_blocks").put(uid(1, p % kCategories), uid(2, p));
    }
    for (int i = 0; i < kActions; ++i) root.table("actions").put(actionRow(i, false));
    // One skip for every 50th action, 400 in all, each dated before kDay.today.
    for (int i = 0; i < kActions; i += 50) {
      root.table("action_skips")
          .put(json::object{{"id", uid(4, i)}, {"action_id", uid(3, i)},
                            {"occurred_at", "2026-12-10T00:00:00.000Z"}});
    }
  }
};

const bw::planner::DayContext kDay{"2026-12-16", "2026-12-16T10:00:00.000Z", 0};

// The index is built once, before the loop, and has to follow each put on the root. The run fails
// unless the index reports exactly one build when the loop ends.
void recompute(benchmark::State& state, ListKind kind) {
  Fixture fixture;
  const bw::planner::PlannerIndex index(fixture.root);
  int n = 0;
  for (auto _ : state) {
    // Because 37 and 20,000 share no factor, the stride visits every action once before repeating.
    // n is already incremented when flip is read, so the first iteration edits action 0 with flip
    // on and the second edits action 37 with flip off.
    const int i = (n++ * 37) % kActions;
    fixture.root.table("actions").put(actionRow(i, n % 2 == 1));
    auto rows = bw::planner::listActions(index, kind, {}, kDay);
    benchmark::DoNotOptimize(rows.data());
  }
  // The row count is taken after the loop, outside the timed part, from the state left by the last
  // edit.
  state.counters["rows"] =
      static_cast<double>(bw::planner::listActions(index, kind, {}, kDay).size());
  if (index.rebuilds() != 1) state.SkipWithError("the index was rebuilt after a single edit");
}

// Makes the same edits as recompute, but listActions reads the root itself with no index.
void recomputeFromRows(benchmark::State& state, ListKind kind) {
  Fixture fixture;
  int n = 0;
  for (auto _ : state) {
    const int i = (n++ * 37) % kActions;
    fixture.root.table("actions").put(actionRow(i, n % 2 == 1));
    auto rows = bw::planner::listActions(fixture.root, kind, {}, kDay);
    benchmark::DoNotOptimize(rows.data());
  }
}

void BM_TodayAfterEdit(benchmark::State& state) { recompute(state, ListKind::kToday); }
void BM_WeeklyAfterEdit(benchmark::State& state) { recompute(state, ListKind::kWeekly); }
void BM_TodayFromRows(benchmark::State& state) { recomputeFromRows(state, ListKind::kToday); }
void BM_WeeklyFromRows(benchmark::State& state) { recomputeFromRows(state, ListKind::kWeekly); }

// The baseline's row. The deadline is empty when absent, and the score is fixed when the vector is
// built.
struct Plain {
  std::string id;
  std::string deadline;
  bool done;
  bool weekly;
  double score;
};

std::vector<Plain> plainActions() {
  std::vector<Plain> out;
  out.reserve(kActions);
  for (int i = 0; i < kActions; ++i) {
    // Uses the same done, weekly and deadline pattern as actionRow. The scores are scattered over
    // 0 to 9800.
    out.push_back({uid(3, i), i % 4 != 0 ? dateFor(i) : "", i % 5 == 0, i % 3 == 0,
                   static_cast<double>((i * 7919) % 9801)});
  }
  return out;
}

template <class Keep>
void baseline(benchmark::State& state, Keep keep) {
  std::vector<Plain> actions = plainActions();
  int n = 0;
  for (auto _ : state) {
    const int i = (n++ * 37) % kActions;
    actions[i].score = actions[i].score + 1;  // the one edit
    std::vector<const Plain*> rows;
    for (const Plain& a : actions) {
      if (keep(a)) rows.push_back(&a);
    }
    // Actions with equal scores stay in vector order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Plain* a, const Plain* b) { return a->score < b->score; });
    benchmark::DoNotOptimize(rows.data());
  }
}

void BM_TodayBaseline(benchmark::State& state) {
  baseline(state, [](const Plain& a) {
    // The deadlines are YYYY-MM-DD, so string order is date order. An empty deadline has to be
    // excluded explicitly, since "" compares below any date.
    return !a.done && !a.deadline.empty() && a.deadline <= kDay.today;
  });
}
void BM_WeeklyBaseline(benchmark::State& state) {
  baseline(state, [](const Plain& a) { return !a.done && a.weekly; });
}

BENCHMARK(BM_TodayAfterEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TodayBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeeklyAfterEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeeklyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TodayFromRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeeklyFromRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs all registered benchmarks with four name pairs, each planner run paired with the baseline
  // of the same list. Both FromRows runs share the baselines of the indexed runs.
  return bw::bench::runWithRatios(argc, argv,
                                  {{"BM_TodayAfterEdit", "BM_TodayBaseline"},
                                   {"BM_WeeklyAfterEdit", "BM_WeeklyBaseline"},
                                   {"BM_TodayFromRows", "BM_TodayBaseline"},
                                   {"BM_WeeklyFromRows", "BM_WeeklyBaseline"}});
}
