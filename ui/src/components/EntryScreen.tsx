import { useState } from "react";
import type { Bridge } from "../bridge/bridge";

/** Shown while no workspace is open on this device: the user creates a first one here. */
export function EntryScreen({ bridge, startError }: { bridge: Bridge; startError?: string }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <main className="entry" data-testid="entry-screen">
      <div className="entry-card">
        <img src="./icons/logo-5.svg" alt="" width={48} height={48} />
        <h1>Welcome to Brightwell</h1>
        <p className="muted">Your plans live in a workspace on this device. Create one to begin.</p>
        {startError && (
          <p className="form-error" role="alert" data-testid="start-error">
            {startError}
          </p>
        )}
        <form
          className="entry-form"
          onSubmit={(e) => {
            e.preventDefault();
            setBusy(true);
            setError(null);
            // On success the core opens the workspace and its `workspace.current` push replaces
            // this screen with the frame; the form stays busy until then so it is not sent twice.
            bridge.call("workspaces.create", { name }).catch((err: Error) => {
              setError(err.message);
              setBusy(false);
            });
          }}
        >
          <label htmlFor="workspace-name">Workspace name</label>
          <input id="workspace-name" value={name} placeholder="Personal" onChange={(e) => setName(e.target.value)} />
          <button type="submit" className="primary-button" disabled={busy || name.trim() === ""}>
            {busy ? "Creating…" : "Create workspace"}
          </button>
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
        </form>
      </div>
    </main>
  );
}
