// UndoLog: the undo and redo stacks of one engine, and the frames that group recordings into
// steps. Memory only: the stacks start empty with each engine and die with it.
//
// A step is a list of inverse operations (InverseOp) with a serial number; each stack keeps at
// most kMaxUndoSteps steps, dropping the oldest.
//
// Frames:
// - Recording with no frame open opens an implicit frame; the writer closes it once the work
//   started in the same turn of the event loop has been recorded (the engine posts
//   closeImplicit() to the loop). So two writes started without waiting in between are one step.
// - openExplicit()/closeExplicit() bracket asOneUndoStep; nested brackets join the outer one;
//   an implicit frame open at that moment becomes part of the explicit one.
// - A non-undoable recording poisons the frame: it is dropped when closed.
// - Closing any frame but a replay empties the redo stack (even an empty or poisoned frame);
//   an empty or poisoned frame is then dropped, any other becomes one undo step.
// - A replay frame (openReplay) is the frame of an undo or redo: its recordings become one step
//   of the other stack (undo records onto redo, redo onto undo) and it never empties redo.
//
// Thread rules: the core loop only.
#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store_types.h"

namespace bw::sync {

inline constexpr std::size_t kMaxUndoSteps = 100;

struct InverseOp {
  enum class Kind {
    kMutate,  // write `doc` with `action` and `input`
    kCreate,  // write `doc` with the restore flag (`action`, `input`), then `followUp`
    kRemove,  // destroy row `id` of `table` with `action`
    kJoin,    // link (remove false) or unlink (remove true) `doc` of join `table`
    // Put back every row a local cascade deleted or changed, in one transaction: `rows` holds
    // the rows as they were (upserts). Replayed, it records the cascade (kRemove) again.
    kRestoreRows,
  };
  Kind kind = Kind::kMutate;
  std::string table;
  boost::json::object doc;
  std::string action;
  boost::json::object input;
  // kCreate: the write that follows the re-creation ({action, input}).
  std::optional<std::pair<std::string, boost::json::object>> followUp;
  // kRemove / kRestoreRows: the row id.
  std::string id;
  // kJoin
  std::string key;
  bool remove = false;
  std::string inverseAction;
  std::string actionId;
  // kRestoreRows
  store::RowChangeSet rows;
};

struct UndoStep {
  std::uint64_t serial = 0;
  std::vector<InverseOp> ops;
};

class UndoLog {
 public:
  enum class Stack { kUndo, kRedo };

  // Records into the open frame. Answers true when it opened an implicit frame, which the
  // caller must close with closeImplicit() after the current turn of the event loop.
  bool record(InverseOp op);
  // Poisons the open frame (opening an implicit one as record() does).
  bool recordNonUndoable();

  void openExplicit();
  void closeExplicit();
  // Closes the frame if it is still the implicit one opened earlier; otherwise nothing.
  void closeImplicit();

  // The newest step of a stack, removed from it; nothing when the stack is empty.
  std::optional<UndoStep> take(Stack stack);
  // Opens the replay frame of an undo (recordings go to redo) or a redo (to undo). Any open
  // implicit frame is closed first.
  void openReplay(Stack recordsTo);
  void closeReplay();

  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  // Serial of the newest undo step; nothing when there is none.
  std::optional<std::uint64_t> lastStepId() const;
  std::size_t size(Stack stack) const {
    return stack == Stack::kUndo ? undo_.size() : redo_.size();
  }
  const std::deque<UndoStep>& steps(Stack stack) const {
    return stack == Stack::kUndo ? undo_ : redo_;
  }
  bool frameOpen() const { return frame_.has_value(); }

 private:
  struct Frame {
    // User-provided, so that std::optional<Frame>::emplace() is usable inside this class: clang
    // decides whether Frame is default-constructible before the member initializers are read.
    Frame() {}
    bool implicit = false;
    int depth = 0;  // explicit nesting
    std::optional<Stack> replayTo;
    bool poisoned = false;
    std::vector<InverseOp> ops;
  };
  bool ensureFrame();
  void close();
  void push(Stack stack, std::vector<InverseOp> ops);

  std::optional<Frame> frame_;
  std::deque<UndoStep> undo_;
  std::deque<UndoStep> redo_;
  std::uint64_t nextSerial_ = 1;
};

}  // namespace bw::sync
