import { useEffect, useId, useRef, useState } from "react";
import { errorText, usePlanner } from "./env";
import type { ArchivePrompt } from "./types";

function Modal({ labelledBy, describedBy, onCancel, children }: { labelledBy: string; describedBy: string; onCancel: () => void; children: React.ReactNode }) {
  return (
    <div className="drawer-layer confirm-layer">
      <div className="scrim" onClick={onCancel} />
      <div
        className="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") onCancel();
        }}
      >
        {children}
      </div>
    </div>
  );
}

const CHOICE_TEXT: Record<string, string> = {
  markDone: "Mark them done",
  archiveWith: "Archive them with the project",
};

/** The core's archive question for a project; Archive sends planner.archiveProject. */
export function ArchiveDialog({ projectId, prompt, onClose }: { projectId: string; prompt: ArchivePrompt; onClose: () => void }) {
  const { bridge } = usePlanner();
  const [choice, setChoice] = useState(prompt.choices[0] ?? "markDone");
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  const textId = useId();
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => confirm.current?.focus(), []);
  return (
    <Modal labelledBy={titleId} describedBy={textId} onCancel={onClose}>
      <h2 id={titleId}>{prompt.title}</h2>
      <p id={textId}>{prompt.text}</p>
      {prompt.choices.length > 0 && (
        <fieldset className="choices">
          {prompt.choices.map((c) => (
            <label key={c} className="choice">
              <input type="radio" name={`${titleId}-choice`} value={c} checked={choice === c} onChange={() => setChoice(c)} />
              {CHOICE_TEXT[c] ?? c}
            </label>
          ))}
        </fieldset>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="confirm-actions">
        <button type="button" className="ghost-button" onClick={onClose}>
          {prompt.cancelLabel}
        </button>
        <button
          type="button"
          ref={confirm}
          className="primary-button"
          onClick={async () => {
            try {
              await bridge.call("planner.archiveProject", { id: projectId, markDone: prompt.choices.length > 0 && choice === "markDone" });
              onClose();
            } catch (e) {
              setError(errorText(e));
            }
          }}
        >
          {prompt.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

/** Asks the core for its confirmation text, then deletes the record on "Delete". */
export function DeleteDialog({ kind, id, onClose, onDeleted }: { kind: string; id: string; onClose: () => void; onDeleted: () => void }) {
  const { bridge } = usePlanner();
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const titleId = useId();
  const textId = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    bridge
      .call<{ text: string }>("planner.deletePrompt", { kind, id })
      .then((answer) => live && setText(answer.text))
      .catch((e) => live && setError(errorText(e)));
    cancel.current?.focus();
    return () => {
      live = false;
    };
  }, [bridge, kind, id]);
  return (
    <Modal labelledBy={titleId} describedBy={textId} onCancel={onClose}>
      <h2 id={titleId}>Delete</h2>
      <p id={textId}>{text ?? ""}</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="confirm-actions">
        <button type="button" className="ghost-button" ref={cancel} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className="danger-button"
          disabled={text === null}
          onClick={async () => {
            try {
              await bridge.call("planner.deleteRecord", { kind, id });
              onClose();
              onDeleted();
            } catch (e) {
              setError(errorText(e));
            }
          }}
        >
          Delete
        </button>
      </div>
    </Modal>
  );
}
