import { flushSync } from "react-dom";
import { useEffect, useId, useRef, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import { useLive } from "../shell/useLive";
import { DialogActions, ModalLayer } from "./ModalLayer";

/** One row of the `workspaces.list` live query, as the core serves it (in the core's order). */
export interface WorkspaceRow {
  id: string;
  name: string;
  active: boolean;
}

interface Props {
  bridge: Bridge;
  workspaceName: string;
}

/**
 * The top bar's workspace button and its popover. It draws the core's list and sends the user's
 * intent (`workspaces.switch/create/rename/remove`); whether a call is allowed and what follows
 * from it is the core's to decide, and its refusal text is shown as it comes.
 */
export function WorkspacePicker({ bridge, workspaceName }: Props) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const popoverId = useId();

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) trigger.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: MouseEvent) => {
      const target = e.target as Node;
      // The confirmation dialog is drawn outside the popover's box but belongs to it.
      if (root.current?.contains(target)) return;
      if ((target as Element).closest?.("[data-workspace-confirm]")) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    return () => document.removeEventListener("mousedown", onPointer);
  }, [open]);

  return (
    <div className="workspace-picker" ref={root}>
      <button
        type="button"
        ref={trigger}
        className="workspace-button"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? popoverId : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="workspace-name" data-testid="workspace-name">
          {workspaceName}
        </span>
        <span aria-hidden="true" className="workspace-caret">
          ▾
        </span>
      </button>
      {open && <WorkspaceMenu id={popoverId} bridge={bridge} onClose={close} />}
    </div>
  );
}

type Editing = { kind: "none" } | { kind: "create" } | { kind: "rename"; id: string };

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex='-1'])";

/** Tab from the last control goes to the first, Shift+Tab from the first to the last. */
function keepFocusInside(panel: HTMLElement, backwards: boolean): boolean {
  const controls = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (controls.length === 0) return false;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (backwards && (active === first || !panel.contains(active))) {
    last.focus();
    return true;
  }
  if (!backwards && (active === last || !panel.contains(active))) {
    first.focus();
    return true;
  }
  return false;
}

/** Arrow keys (and Home/End) move between the workspace rows, wrapping at the ends. */
function moveAmongRows(panel: HTMLElement, key: string): boolean {
  const rows = [...panel.querySelectorAll<HTMLElement>(".workspace-row > .nav-item:not([disabled])")];
  if (rows.length === 0) return false;
  const at = rows.indexOf(document.activeElement as HTMLElement);
  if (at < 0 && (key === "ArrowDown" || key === "ArrowUp")) return false;  // typing in a field
  let next = 0;
  if (key === "End") next = rows.length - 1;
  else if (key === "ArrowDown") next = (at + 1) % rows.length;
  else if (key === "ArrowUp") next = (at - 1 + rows.length) % rows.length;
  rows[next].focus();
  return true;
}

function WorkspaceMenu({ id, bridge, onClose }: { id: string; bridge: Bridge; onClose: (refocus: boolean) => void }) {
  const list = useLive<WorkspaceRow[]>(bridge, "workspaces.list");
  const [editing, setEditing] = useState<Editing>({ kind: "none" });
  const [confirming, setConfirming] = useState<WorkspaceRow | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const focusedOnce = useRef(false);

  // Focus the active workspace (or the first control) once the list has arrived.
  useEffect(() => {
    if (focusedOnce.current || !panel.current) return;
    const target =
      panel.current.querySelector<HTMLElement>("[aria-current=true]") ?? panel.current.querySelector<HTMLElement>("button");
    if (list.value || list.error) {
      target?.focus();
      focusedOnce.current = true;
    }
  }, [list.value, list.error]);

  /** Sends one call; answers whether the core accepted it, showing its message when it did not. */
  const send = async (name: string, args: Record<string, unknown>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await bridge.call(name, args);
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const rows = list.value ?? [];
  return (
    <div
      id={id}
      ref={panel}
      className="workspace-popover"
      role="dialog"
      aria-label="Workspaces"
      onKeyDown={(e) => {
        if (confirming) return;
        if (e.key === "Escape") {
          e.stopPropagation();
          if (editing.kind !== "none") setEditing({ kind: "none" });
          else onClose(true);
        } else if (e.key === "Tab" && panel.current) {
          if (keepFocusInside(panel.current, e.shiftKey)) e.preventDefault();
        } else if (panel.current && ["ArrowDown", "ArrowUp", "Home", "End"].includes(e.key)) {
          if (moveAmongRows(panel.current, e.key)) e.preventDefault();
        }
      }}
    >
      {list.error && !list.value && <p className="form-error">{list.error.message}</p>}
      <ul className="workspace-list" aria-label="Your workspaces">
        {rows.map((w) =>
          editing.kind === "rename" && editing.id === w.id ? (
            <li key={w.id}>
              <NameForm
                label={`New name for ${w.name}`}
                initial={w.name}
                submitLabel="Save"
                busy={busy}
                onCancel={() => setEditing({ kind: "none" })}
                onSubmit={async (name) => {
                  if (await send("workspaces.rename", { id: w.id, name })) setEditing({ kind: "none" });
                }}
              />
            </li>
          ) : (
            <li key={w.id} className="workspace-row">
              <button
                type="button"
                className={w.active ? "nav-item active" : "nav-item"}
                aria-current={w.active ? "true" : undefined}
                disabled={busy}
                onClick={async () => {
                  if (await send("workspaces.switch", { id: w.id })) onClose(true);
                }}
              >
                <span className="workspace-check" aria-hidden="true">
                  {w.active ? "✓" : ""}
                </span>
                {w.name}
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label={`Rename ${w.name}`}
                title="Rename"
                disabled={busy}
                onClick={() => {
                  setError(null);
                  setEditing({ kind: "rename", id: w.id });
                }}
              >
                <span aria-hidden="true">✎</span>
              </button>
              <button
                type="button"
                className="icon-button"
                aria-label={`Remove ${w.name}`}
                title="Remove"
                disabled={busy}
                onClick={() => {
                  setError(null);
                  setConfirming(w);
                }}
              >
                <svg aria-hidden="true" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
                  <path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.8 6.5v4.5M9.2 6.5v4.5" />
                </svg>
              </button>
            </li>
          ),
        )}
      </ul>
      <div className="workspace-footer">
        {editing.kind === "create" ? (
          <NameForm
            label="Name of the new workspace"
            initial=""
            submitLabel="Create"
            busy={busy}
            onCancel={() => setEditing({ kind: "none" })}
            onSubmit={async (name) => {
              if (await send("workspaces.create", { name })) setEditing({ kind: "none" });
            }}
          />
        ) : (
          <button
            type="button"
            className="nav-item"
            disabled={busy}
            onClick={() => {
              setError(null);
              setEditing({ kind: "create" });
            }}
          >
            New workspace…
          </button>
        )}
      </div>
      {error && (
        <p className="form-error workspace-error" role="alert">
          {error}
        </p>
      )}
      {confirming && (
        <ConfirmRemove
          workspace={confirming}
          busy={busy}
          onCancel={() => setConfirming(null)}
          onConfirm={async () => {
            const target = confirming;
            // The confirmation closes before the call: removing the open workspace switches away
            // from it, and the core refuses a switch while a modal dialog is reported open. The
            // dialog signal goes out (a microtask after the DOM change) ahead of the removal.
            flushSync(() => setConfirming(null));
            await Promise.resolve();
            await send("workspaces.remove", { id: target.id });
          }}
        />
      )}
    </div>
  );
}

interface NameFormProps {
  label: string;
  initial: string;
  submitLabel: string;
  busy: boolean;
  onSubmit: (name: string) => void;
  onCancel: () => void;
}

function NameForm({ label, initial, submitLabel, busy, onSubmit, onCancel }: NameFormProps) {
  const [name, setName] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  return (
    <form
      className="workspace-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit(name);
      }}
    >
      <input ref={input} aria-label={label} value={name} onChange={(e) => setName(e.target.value)} />
      <button type="submit" className="primary-button" disabled={busy}>
        {submitLabel}
      </button>
      <button type="button" className="ghost-button" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}

interface ConfirmProps {
  workspace: WorkspaceRow;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

function ConfirmRemove({ workspace, busy, onConfirm, onCancel }: ConfirmProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const titleId = useId();
  const bodyId = useId();
  return (
    <ModalLayer
      role="alertdialog"
      className="confirm-dialog"
      layerClass="confirm-layer"
      layerProps={{ "data-workspace-confirm": "" }}
      labelledBy={titleId}
      describedBy={bodyId}
      keys="escape"
      focus={cancel}
      onClose={onCancel}
    >
      <h2 id={titleId}>Remove “{workspace.name}”?</h2>
      <p id={bodyId}>
        The workspace “{workspace.name}” and everything stored in it on this device will be deleted from this device.
      </p>
      <DialogActions cancelRef={cancel} onCancel={onCancel}>
        <button type="button" className="danger-button" disabled={busy} onClick={onConfirm}>
          Remove workspace
        </button>
      </DialogActions>
    </ModalLayer>
  );
}
