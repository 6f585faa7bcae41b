import { useEffect, useId, useRef, useState } from "react";
import { DialogActions, ModalLayer } from "../components/ModalLayer";
import { errorText, usePlanner } from "./env";
import type { ArchivePrompt } from "./types";

/** The shell of both confirmations: an alertdialog that keeps its key presses to itself. */
function Confirm({ labelledBy, describedBy, focus, onCancel, children }: { labelledBy: string; describedBy: string; focus: React.RefObject<HTMLElement | null>; onCancel: () => void; children: React.ReactNode }) {
  return (
    <ModalLayer role="alertdialog" className="confirm-dialog" layerClass="confirm-layer" labelledBy={labelledBy} describedBy={describedBy} keys="all" focus={focus} onClose={onCancel}>
      {children}
    </ModalLayer>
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
  return (
    <Confirm labelledBy={titleId} describedBy={textId} focus={confirm} onCancel={onClose}>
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
      <DialogActions error={error} cancelLabel={prompt.cancelLabel} onCancel={onClose}>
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
      </DialogActions>
    </Confirm>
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
    return () => {
      live = false;
    };
  }, [bridge, kind, id]);
  return (
    <Confirm labelledBy={titleId} describedBy={textId} focus={cancel} onCancel={onClose}>
      <h2 id={titleId}>Delete</h2>
      <p id={textId}>{text ?? ""}</p>
      <DialogActions error={error} cancelRef={cancel} onCancel={onClose}>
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
      </DialogActions>
    </Confirm>
  );
}
