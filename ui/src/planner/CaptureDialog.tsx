import { useRef, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import { ModalLayer } from "../components/ModalLayer";
import { errorText } from "./env";

/**
 * Quick capture: one title field. Enter sends planner.capture (a new Inbox action) and closes;
 * Escape closes without saving. A refusal stays shown with the typed title kept.
 */
export function CaptureDialog({ bridge, onClose }: { bridge: Bridge; onClose: () => void }) {
  const [title, setTitle] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const save = async () => {
    if (busy || title.trim() === "") return;
    setBusy(true);
    setError(null);
    try {
      await bridge.call("planner.capture", { title });
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <ModalLayer role="dialog" className="capture-dialog" layerClass="capture-layer" label="Quick capture" keys="escape" focus={input} onClose={onClose}>
      <input
        ref={input}
        className="capture-input"
        aria-label="New action for the Inbox"
        placeholder="Capture an action…"
        value={title}
        onChange={(e) => {
          setTitle(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void save();
          }
        }}
      />
      {error ? (
        <p className="form-error capture-hint" role="alert">
          {error}
        </p>
      ) : (
        <p className="capture-hint muted">
          <kbd>Enter</kbd> saves to the Inbox · <kbd>Esc</kbd> closes
        </p>
      )}
    </ModalLayer>
  );
}
