/*
 * Keeps the undo and redo stacks as deques of serial-numbered steps, and gathers recordings into
 * at most one open frame at a time. record() and recordNonUndoable() open an implicit frame when
 * none is open. The open* and close* calls decide when that frame ends. close() turns the ended
 * frame into a step through push(), and take() pops the newest step for an undo or redo.
 */
#include "core/sync/local_writes/undo_log.h"

namespace bw::sync {

bool UndoLog::ensureFrame() {
  // Any open frame (implicit, explicit or replay) answers false, so only the first recording of a
  // frame asks the caller to post closeImplicit().
  if (frame_) return false;
  frame_.emplace();
  frame_->implicit = true;
  return true;
}

bool UndoLog::record(InverseOp op) {
  bool opened = ensureFrame();
  frame_->ops.push_back(std::move(op));
  return opened;
}

bool UndoLog::recordNonUndoable() {
  bool opened = ensureFrame();
  frame_->poisoned = true;
  return opened;
}

void UndoLog::openExplicit() {
  if (!frame_) frame_.emplace();
  frame_->implicit = false;
  ++frame_->depth;
}

void UndoLog::closeExplicit() {
  if (!frame_ || frame_->depth == 0) return;
  // Inside a replay frame the outer bracket leaves the frame open, so closeReplay() ends it.
  if (--frame_->depth == 0 && !frame_->replayTo) close();
}

void UndoLog::closeImplicit() {
  if (frame_ && frame_->implicit) close();
}

void UndoLog::openReplay(Stack recordsTo) {
  // Writes recorded before the undo started become their own step, not part of the replay. That
  // ordinary close also empties redo.
  if (frame_ && frame_->implicit) close();
  if (!frame_) frame_.emplace();
  frame_->implicit = false;
  frame_->replayTo = recordsTo;
}

void UndoLog::closeReplay() {
  if (frame_ && frame_->replayTo) close();
}

void UndoLog::close() {
  // The frame is moved out and frame_ reset first, so no frame is open while the step is pushed.
  Frame frame = std::move(*frame_);
  frame_.reset();
  if (frame.replayTo) {
    if (!frame.poisoned && !frame.ops.empty()) push(*frame.replayTo, std::move(frame.ops));
    return;
  }
  // Redo is emptied before the empty or poisoned check, so every ordinary close discards redo.
  redo_.clear();
  if (frame.poisoned || frame.ops.empty()) return;
  push(Stack::kUndo, std::move(frame.ops));
}

void UndoLog::push(Stack stack, std::vector<InverseOp> ops) {
  std::deque<UndoStep>& target = stack == Stack::kUndo ? undo_ : redo_;
  // One counter serves both stacks, so serials keep rising across undo and redo steps. When a
  // 101st step arrives, the oldest is popped from the front.
  target.push_back(UndoStep{nextSerial_++, std::move(ops)});
  while (target.size() > kMaxUndoSteps) target.pop_front();
}

std::optional<UndoStep> UndoLog::take(Stack stack) {
  std::deque<UndoStep>& source = stack == Stack::kUndo ? undo_ : redo_;
  if (source.empty()) return std::nullopt;
  UndoStep step = std::move(source.back());
  source.pop_back();
  return step;
}

std::optional<std::uint64_t> UndoLog::lastStepId() const {
  if (undo_.empty()) return std::nullopt;
  return undo_.back().serial;
}

}  // namespace bw::sync
