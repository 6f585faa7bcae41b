import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { DialogActions, ModalLayer } from "../components/ModalLayer";
import { useLive } from "../shell/useLive";
import { errorText, localDate, usePlanner, useSend } from "./env";
import type { ActionRow, MoveTarget, PersonRow, TagRef } from "./types";

/** A small panel under a row. Escape closes it (the row gets the focus back). */
export function Popover({ label, onClose, children, wide }: { label: string; onClose: () => void; children: ReactNode; wide?: boolean }) {
  return (
    <div
      className={wide ? "planner-popover wide" : "planner-popover"}
      role="dialog"
      aria-label={label}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") {
          e.preventDefault();
          onClose();
        }
      }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}

export function DeadlinePicker({ ids, current, onClose }: { ids: string[]; current: string | null; onClose: () => void }) {
  const send = useSend();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const set = async (deadline: string | null) => {
    await send("planner.setDeadline", { ids, deadline });
    onClose();
  };
  return (
    <Popover label="Deadline" onClose={onClose}>
      <input
        ref={input}
        type="date"
        className="planner-input"
        aria-label="Deadline"
        defaultValue={current ?? ""}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            const v = e.currentTarget.value;
            void set(v === "" ? null : v);
          }
        }}
        onChange={(e) => {
          // A complete date picked from the calendar control is saved at once.
          const v = e.currentTarget.value;
          if (/^\d{4}-\d{2}-\d{2}$/.test(v)) void set(v);
        }}
      />
      <div className="popover-buttons">
        <button type="button" className="ghost-button" onClick={() => void set(localDate(0))}>
          Today
        </button>
        <button type="button" className="ghost-button" onClick={() => void set(localDate(1))}>
          Tomorrow
        </button>
        <button type="button" className="ghost-button" onClick={() => void set(null)}>
          Clear
        </button>
      </div>
    </Popover>
  );
}

/**
 * The Move to picker: the core's targets (planner.moveTargets), narrowed as the user types
 * (every word of the filter must appear in the label or hint). Enter or a click sends
 * planner.moveActions for `ids`.
 */
export function MoveToPicker({ ids, onClose, onMoved }: { ids: string[]; onClose: () => void; onMoved?: () => void }) {
  const { bridge } = usePlanner();
  const send = useSend();
  const targets = useLive<MoveTarget[]>(bridge, "planner.moveTargets");
  const [filter, setFilter] = useState("");
  const [index, setIndex] = useState(0);
  const listId = useId();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const shown = useMemo(() => {
    const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
    return (targets.value ?? []).filter((t) => {
      const hay = `${t.label} ${t.hint}`.toLowerCase();
      return words.every((w) => hay.includes(w));
    });
  }, [targets.value, filter]);
  const current = Math.min(index, Math.max(0, shown.length - 1));

  const choose = async (t: MoveTarget) => {
    await send("planner.moveActions", { ids, target: { kind: t.kind, id: t.id } });
    onMoved?.();
    onClose();
  };

  return (
    <Popover label="Move to" onClose={onClose} wide>
      <input
        ref={input}
        className="planner-input"
        aria-label="Move to"
        placeholder="Move to…"
        role="combobox"
        aria-expanded="true"
        aria-controls={listId}
        aria-activedescendant={shown[current] ? `${listId}-${current}` : undefined}
        value={filter}
        onChange={(e) => {
          setFilter(e.target.value);
          setIndex(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setIndex(Math.min(current + 1, shown.length - 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setIndex(Math.max(current - 1, 0));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (shown[current]) void choose(shown[current]);
          }
        }}
      />
      {targets.error && <p className="form-error">{targets.error.message}</p>}
      <ul className="picker-list" role="listbox" id={listId} aria-label="Targets">
        {shown.map((t, i) => (
          <li
            key={`${t.kind}:${t.id ?? ""}`}
            id={`${listId}-${i}`}
            role="option"
            aria-selected={i === current}
            className={`picker-option kind-${t.hint === "Responsibility" ? "responsibility" : t.kind}`}
            onMouseEnter={() => setIndex(i)}
            onClick={() => void choose(t)}
          >
            <span className="kind-dot" aria-hidden="true" />
            <span className="picker-label">{t.label}</span>
            {t.hint && <span className="picker-hint">{t.hint}</span>}
          </li>
        ))}
        {targets.value && shown.length === 0 && <li className="picker-empty">No match</li>}
      </ul>
    </Popover>
  );
}

/** Check-list picker shared by tags and people: toggles links and creates a new entry by name. */
function LinkPicker<T extends { id: string; name: string }>({
  label,
  items,
  linked,
  onToggle,
  onCreate,
  onClose,
  createLabel,
  swatch,
}: {
  label: string;
  items: T[] | undefined;
  linked: Set<string>;
  onToggle: (item: T, on: boolean) => void;
  onCreate: (name: string) => void;
  onClose: () => void;
  createLabel: (name: string) => string;
  swatch?: (item: T) => ReactNode;
}) {
  const [filter, setFilter] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const f = filter.trim().toLowerCase();
  const shown = (items ?? []).filter((i) => i.name.toLowerCase().includes(f));
  const exact = (items ?? []).some((i) => i.name.toLowerCase() === f);
  return (
    <Popover label={label} onClose={onClose}>
      <input
        ref={input}
        className="planner-input"
        aria-label={`Find or create (${label.toLowerCase()})`}
        placeholder="Find or create…"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          if (shown.length === 1) onToggle(shown[0], !linked.has(shown[0].id));
          else if (f && !exact) {
            onCreate(filter.trim());
            setFilter("");
          }
        }}
      />
      <ul className="picker-list">
        {shown.map((item) => (
          <li key={item.id}>
            <label className="picker-option">
              <input type="checkbox" checked={linked.has(item.id)} onChange={(e) => onToggle(item, e.target.checked)} />
              {swatch?.(item)}
              <span className="picker-label">{item.name}</span>
            </label>
          </li>
        ))}
        {f && !exact && (
          <li>
            <button
              type="button"
              className="nav-item"
              onClick={() => {
                onCreate(filter.trim());
                setFilter("");
              }}
            >
              {createLabel(filter.trim())}
            </button>
          </li>
        )}
      </ul>
    </Popover>
  );
}

export function TagPicker({ row, onClose }: { row: ActionRow; onClose: () => void }) {
  const { bridge } = usePlanner();
  const send = useSend();
  const tags = useLive<TagRef[]>(bridge, "planner.tags");
  return (
    <LinkPicker
      label="Tags"
      items={tags.value}
      linked={new Set(row.tags.map((t) => t.id))}
      onToggle={(tag, on) => void send("planner.tagAction", { id: row.id, tagId: tag.id, on })}
      onCreate={(name) => void send("planner.createTag", { name, actionId: row.id })}
      onClose={onClose}
      createLabel={(name) => `Create tag “${name}”`}
      swatch={(tag) => <span className={`tag-swatch tag-${tag.color}`} aria-hidden="true" />}
    />
  );
}

export function PeoplePicker({ row, onClose }: { row: ActionRow; onClose: () => void }) {
  const { bridge } = usePlanner();
  const send = useSend();
  const people = useLive<PersonRow[]>(bridge, "planner.people");
  return (
    <LinkPicker
      label="People"
      items={people.value}
      linked={new Set(row.people.map((p) => p.id))}
      onToggle={(p, on) => void send("planner.assignAction", { id: row.id, personId: p.id, on })}
      onCreate={(name) => void send("planner.createPerson", { name, actionId: row.id })}
      onClose={onClose}
      createLabel={(name) => `Add “${name}”`}
      swatch={(p) => (
        <span className="initials" aria-hidden="true">
          {p.initials}
        </span>
      )}
    />
  );
}

/** A one-line text editor whose value the core checks; its refusal stays shown under the field. */
function CheckedField({
  label,
  initial,
  inputMode,
  onSubmit,
  onClose,
  multiline,
}: {
  label: string;
  initial: string;
  inputMode?: "numeric";
  onSubmit: (text: string) => Promise<void>;
  onClose: () => void;
  multiline?: boolean;
}) {
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const ref = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const submit = async () => {
    try {
      await onSubmit(text);
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const props = {
    ref,
    className: "planner-input",
    "aria-label": label,
    "aria-invalid": error ? true : undefined,
    value: text,
    onChange: (e: { target: { value: string } }) => {
      setText(e.target.value);
      setError(null);
    },
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.key === "Enter" && (!multiline || e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void submit();
      }
    },
  };
  return (
    <Popover label={label} onClose={onClose} wide={multiline}>
      {multiline ? <textarea rows={4} placeholder="Notes" {...props} /> : <input inputMode={inputMode} {...props} />}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="popover-buttons">
        <button type="button" className="ghost-button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="primary-button small" onClick={() => void submit()}>
          Save
        </button>
      </div>
    </Popover>
  );
}

export function PriorityEditor({ row, onClose }: { row: ActionRow; onClose: () => void }) {
  const { bridge } = usePlanner();
  return (
    <CheckedField
      label="Priority number"
      inputMode="numeric"
      initial={row.priorityNumber === null ? "" : String(row.priorityNumber)}
      onSubmit={async (text) => {
        await bridge.call("planner.setPriorityNumber", { id: row.id, text });
      }}
      onClose={onClose}
    />
  );
}

export function MinutesEditor({ row, onClose }: { row: ActionRow; onClose: () => void }) {
  const { bridge } = usePlanner();
  return (
    <CheckedField
      label="Minutes"
      inputMode="numeric"
      initial={row.timeEstimate === null ? "" : String(row.timeEstimate)}
      onSubmit={async (text) => {
        const t = text.trim();
        const minutes = t === "" ? null : Number(t);
        if (minutes !== null && !Number.isInteger(minutes)) throw new Error("Enter the minutes as a whole number.");
        await bridge.call("planner.updateAction", { id: row.id, timeEstimate: minutes });
      }}
      onClose={onClose}
    />
  );
}

export function NotesEditor({ row, onClose }: { row: ActionRow; onClose: () => void }) {
  const { bridge } = usePlanner();
  return (
    <CheckedField
      label="Notes"
      multiline
      initial={row.notes ?? ""}
      onSubmit={async (text) => {
        await bridge.call("planner.updateAction", { id: row.id, notes: text === "" ? null : text });
      }}
      onClose={onClose}
    />
  );
}

/** "Turn into a project": the project's title, outcome, purpose and type; opens the new project. */
export function TurnIntoProjectDialog({ row, onClose }: { row: ActionRow; onClose: () => void }) {
  const { bridge, intent } = usePlanner();
  const [title, setTitle] = useState(row.title);
  const [outcome, setOutcome] = useState("");
  const [purpose, setPurpose] = useState("");
  const [blockType, setBlockType] = useState<"project" | "responsibility">("project");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const titleId = useId();
  const first = useRef<HTMLInputElement>(null);
  return (
    <ModalLayer
      as="form"
      role="dialog"
      className="confirm-dialog planner-form"
      layerClass="confirm-layer"
      layerProps={{ onMouseDown: (e) => e.stopPropagation() }}
      labelledBy={titleId}
      keys="all"
      focus={first}
      onClose={onClose}
      onSubmit={async (e) => {
        e.preventDefault();
        setBusy(true);
        setError(null);
        try {
          const made = await bridge.call<{ id: string }>("planner.turnIntoProject", { id: row.id, title, outcome, purpose, blockType });
          onClose();
          if (made?.id) intent("openDetail", { detail: { kind: "zov_block", id: made.id }, token: `zov_block:${made.id}` });
        } catch (err) {
          setError(errorText(err));
        } finally {
          setBusy(false);
        }
      }}
    >
      <h2 id={titleId}>Turn into a project</h2>
      <label className="field">
        <span>What is the project?</span>
        <input ref={first} className="planner-input" value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className="field">
        <span>Outcome</span>
        <textarea className="planner-input" rows={2} value={outcome} onChange={(e) => setOutcome(e.target.value)} placeholder="What does done look like?" />
      </label>
      <label className="field">
        <span>Purpose</span>
        <textarea className="planner-input" rows={2} value={purpose} onChange={(e) => setPurpose(e.target.value)} placeholder="Why does it matter?" />
      </label>
      <label className="field">
        <span>Type</span>
        <select className="planner-input" value={blockType} onChange={(e) => setBlockType(e.target.value as "project" | "responsibility")}>
          <option value="project">Project</option>
          <option value="responsibility">Responsibility</option>
        </select>
      </label>
      <DialogActions error={error} onCancel={onClose}>
        <button type="submit" className="primary-button" disabled={busy}>
          Turn into a project
        </button>
      </DialogActions>
    </ModalLayer>
  );
}
