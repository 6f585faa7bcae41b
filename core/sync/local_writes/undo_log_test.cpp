/*
 * Drives UndoLog only through its public calls and checks the steps that land on each stack.
 * Recordings are kRemove ops told apart by id, and idsOf reads a step back as its list of ids.
 */
#include "core/sync/local_writes/undo_log.h"

#include <gtest/gtest.h>

namespace bw::sync {
namespace {

// Only the id varies between ops, so a test can see which recordings went into which step.
InverseOp op(const std::string& id) {
  InverseOp o;
  o.kind = InverseOp::Kind::kRemove;
  o.table = "actions";
  o.id = id;
  return o;
}

std::vector<std::string> idsOf(const UndoStep& step) {
  std::vector<std::string> ids;
  for (const auto& o : step.ops) ids.push_back(o.id);
  return ids;
}

TEST(UndoLog, RecordingsOfOneImplicitFrameBecomeOneStep) {
  UndoLog log;
  EXPECT_TRUE(log.record(op("a")));   // opens the frame
  EXPECT_FALSE(log.record(op("b")));  // joins it
  log.closeImplicit();
  EXPECT_TRUE(log.record(op("c")));
  log.closeImplicit();
  ASSERT_EQ(log.size(UndoLog::Stack::kUndo), 2u);
  EXPECT_EQ(idsOf(log.steps(UndoLog::Stack::kUndo)[0]), (std::vector<std::string>{"a", "b"}));
  // The newest undo step is the second one, holding "c", and lastStepId() answers its serial.
  EXPECT_EQ(log.lastStepId(), log.steps(UndoLog::Stack::kUndo)[1].serial);
}

TEST(UndoLog, ExplicitFramesNestAndAdoptAnOpenImplicitFrame) {
  UndoLog log;
  log.record(op("a"));
  log.openExplicit();
  log.openExplicit();
  log.record(op("b"));
  log.closeExplicit();
  log.closeImplicit();  // the frame is explicit now: nothing closes
  log.record(op("c"));
  // The explicit depth is still 1, so no step has been pushed yet.
  EXPECT_EQ(log.size(UndoLog::Stack::kUndo), 0u);
  log.closeExplicit();
  ASSERT_EQ(log.size(UndoLog::Stack::kUndo), 1u);
  EXPECT_EQ(idsOf(log.steps(UndoLog::Stack::kUndo)[0]), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(UndoLog, PoisonedFrameIsDroppedAndEveryOrdinaryCloseEmptiesRedo) {
  UndoLog log;
  log.record(op("a"));
  log.closeImplicit();
  auto step = log.take(UndoLog::Stack::kUndo);
  ASSERT_TRUE(step);
  // An undo in miniature: the popped step's replay records its inverse onto redo, and undo stays
  // empty.
  log.openReplay(UndoLog::Stack::kRedo);
  log.record(op("inverse-of-a"));
  log.closeReplay();
  EXPECT_TRUE(log.canRedo());
  EXPECT_FALSE(log.canUndo());

  log.record(op("b"));
  log.recordNonUndoable();
  log.closeImplicit();
  EXPECT_FALSE(log.canUndo()) << "a poisoned frame must not become a step";
  EXPECT_FALSE(log.canRedo()) << "closing an ordinary frame, even a poisoned one, empties redo";
}

TEST(UndoLog, ReplayFramesRecordOntoTheOtherStackWithoutEmptyingRedo) {
  UndoLog log;
  log.record(op("a"));
  log.closeImplicit();
  log.record(op("b"));
  log.closeImplicit();
  // Undo b: recordings go to redo.
  log.take(UndoLog::Stack::kUndo);
  // The replay frame sends "redo-b" to redo and does not clear redo.
  log.openReplay(UndoLog::Stack::kRedo);
  log.record(op("redo-b"));
  log.closeReplay();
  // Undo a: redo keeps redo-b.
  log.take(UndoLog::Stack::kUndo);
  log.openReplay(UndoLog::Stack::kRedo);
  log.record(op("redo-a"));
  log.closeReplay();
  ASSERT_EQ(log.size(UndoLog::Stack::kRedo), 2u);
  // Redo a: recordings go back to undo; redo-b stays.
  auto redo = log.take(UndoLog::Stack::kRedo);
  EXPECT_EQ(idsOf(*redo), std::vector<std::string>{"redo-a"});
  log.openReplay(UndoLog::Stack::kUndo);
  log.record(op("undo-a"));
  log.closeReplay();
  // The replay onto undo left redo-b on redo, because replay frames never empty redo.
  EXPECT_EQ(log.size(UndoLog::Stack::kRedo), 1u);
  EXPECT_EQ(idsOf(log.steps(UndoLog::Stack::kUndo).back()), std::vector<std::string>{"undo-a"});
}

TEST(UndoLog, KeepsTheNewestHundredSteps) {
  UndoLog log;
  // This makes 130 one-op steps. Trimming to kMaxUndoSteps drops ids "0" to "29", so the front
  // holds "30" and the back holds "129".
  for (int i = 0; i < 130; ++i) {
    log.record(op(std::to_string(i)));
    log.closeImplicit();
  }
  ASSERT_EQ(log.size(UndoLog::Stack::kUndo), kMaxUndoSteps);
  EXPECT_EQ(log.steps(UndoLog::Stack::kUndo).front().ops[0].id, "30");
  EXPECT_EQ(log.steps(UndoLog::Stack::kUndo).back().ops[0].id, "129");
}

}  // namespace
}  // namespace bw::sync
