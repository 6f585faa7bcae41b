import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { usePlanner, usePlannerSettings, useSend } from "./env";
import {
  DeadlinePicker,
  MinutesEditor,
  MoveToPicker,
  NotesEditor,
  PeoplePicker,
  Popover,
  PriorityEditor,
  TagPicker,
  TurnIntoProjectDialog,
} from "./pickers";
import type { ActionEdit, ActionRow, ListName, PlannerSettings } from "./types";

type EditorKind = "deadline" | "move" | "tags" | "people" | "priority" | "minutes" | "notes" | "menu" | "turnInto";
interface Editing {
  kind: EditorKind;
  id: string; // the row the editor is drawn under
  ids: string[]; // the actions it changes
}

export interface ActionListProps {
  rows: ActionRow[];
  /** The list the rows come from, for new actions and moves among siblings. */
  list: ListName;
  listId?: string | null;
  label: string;
  /** Flat lists name each action's project or category. */
  showContext?: boolean;
  /** The Inbox: move, deadline and star controls are always shown. */
  alwaysControls?: boolean;
  emptyText?: string | null;
  /**
   * The core's answer for a list whose order is not the user's (ranked by priority): moving up or
   * down is not offered, and the keys show this text instead of sending anything.
   */
  reorderHint?: string | null;
  /** Walk the list item by item with the Move to picker (the Inbox's "Move to…"). */
  walkMove?: boolean;
  onWalkEnd?: () => void;
}

const LETTER_EDITS: Record<string, { edit: ActionEdit; needs?: keyof PlannerSettings }> = {
  f: { edit: "toggleStar", needs: "depthImportance" },
  w: { edit: "toggleWeekly" },
  t: { edit: "today" },
  "!": { edit: "mustToday", needs: "depthImportance" },
  c: { edit: "clearPlan" },
  s: { edit: "skip", needs: "depthSkipReasons" },
  m: { edit: "assignMe" },
  x: { edit: "clearDeadline" },
};

const LETTER_EDITORS: Record<string, { kind: EditorKind; needs?: keyof PlannerSettings; many?: boolean }> = {
  e: { kind: "minutes", needs: "depthTimeEstimates" },
  n: { kind: "notes" },
  d: { kind: "deadline", many: true },
  p: { kind: "people", needs: "featurePeople" },
  "/": { kind: "move", many: true },
};

// New actions go to a list createAction knows; "Today" narrowed to today creates like Today.
const CREATE_LIST: Record<ListName, string> = {
  inbox: "inbox",
  today: "today",
  todayOnly: "today",
  weekly: "weekly",
  all: "all",
  project: "project",
  category: "category",
};

/**
 * The action list used by every planner screen. It draws the rows the core serves, keeps the
 * selection (click, Shift+click range, Ctrl/Cmd+click add) and turns keys and clicks into planner
 * calls for the selected ids; what the calls change is the core's to decide.
 */
export function ActionList({ rows, list, listId = null, label, showContext, alwaysControls, emptyText, reorderHint, walkMove, onWalkEnd }: ActionListProps) {
  const { bridge, notify } = usePlanner();
  const send = useSend();
  const settings = usePlannerSettings();
  const [selected, setSelected] = useState<string[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [focusTitleOf, setFocusTitleOf] = useState<string | null>(null);
  const rowEls = useRef(new Map<string, HTMLDivElement>());
  const titleEls = useRef(new Map<string, HTMLInputElement>());
  const walked = useRef(new Set<string>());
  const ids = rows.map((r) => r.id);

  // Rows that left the list leave the selection; the active row falls back to its neighbour.
  const lastIndex = useRef(0);
  useEffect(() => {
    const present = new Set(ids);
    setSelected((s) => (s.every((id) => present.has(id)) ? s : s.filter((id) => present.has(id))));
    if (active && !present.has(active)) {
      const next = rows[Math.min(lastIndex.current, rows.length - 1)]?.id ?? null;
      setActive(next);
      setAnchor(next);
      setSelected(next ? [next] : []);
      // The removed row had the focus: it goes to the neighbour instead of the page.
      if (next && (document.activeElement === null || document.activeElement === document.body)) focusRow(next);
    }
    if (editing && !present.has(editing.id)) setEditing(null);
  }, [ids.join("\n")]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (active) lastIndex.current = Math.max(0, ids.indexOf(active));
  }, [active, ids]);

  // A new or reused empty action gets its title field focused once it is listed.
  useEffect(() => {
    if (!focusTitleOf) return;
    const el = titleEls.current.get(focusTitleOf);
    if (el) {
      el.focus();
      setFocusTitleOf(null);
    }
  }, [focusTitleOf, rows]);

  // The Inbox walk: the Move to picker opens on each row not yet moved, until none is left.
  useEffect(() => {
    if (!walkMove) {
      walked.current.clear();
      return;
    }
    if (editing) return;
    const next = rows.find((r) => !walked.current.has(r.id));
    if (!next) {
      onWalkEnd?.();
      return;
    }
    setSelected([next.id]);
    setActive(next.id);
    setAnchor(next.id);
    setEditing({ kind: "move", id: next.id, ids: [next.id] });
  }, [walkMove, editing, rows]); // eslint-disable-line react-hooks/exhaustive-deps

  // Focus moved by the list itself already comes with its selection.
  const movingFocus = useRef(false);
  const focusRow = useCallback((id: string | null) => {
    if (!id) return;
    movingFocus.current = true;
    rowEls.current.get(id)?.focus();
    movingFocus.current = false;
  }, []);

  const select = (id: string, how: "only" | "range" | "toggle") => {
    if (how === "range" && anchor && ids.includes(anchor)) {
      const a = ids.indexOf(anchor);
      const b = ids.indexOf(id);
      setSelected(ids.slice(Math.min(a, b), Math.max(a, b) + 1));
      setActive(id);
      return;
    }
    if (how === "toggle") {
      setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
    } else {
      setSelected([id]);
    }
    setActive(id);
    setAnchor(id);
  };

  const closeEditor = () => {
    const at = editing?.id ?? active;
    if (walkMove && editing?.kind === "move" && !walked.current.has(editing.id)) onWalkEnd?.();
    setEditing(null);
    focusRow(at);
  };

  const edit = (edit: ActionEdit, on: string[]) => send("planner.editActions", { ids: on, edit });

  const create = async (after: string | null, sub: boolean) => {
    const args: Record<string, unknown> = { list: CREATE_LIST[list] };
    if (listId) args.id = listId;
    if (after) args.after = after;
    if (sub) args.sub = true;
    const made = await send<{ id: string }>("planner.createAction", args);
    if (made?.id) {
      setSelected([made.id]);
      setActive(made.id);
      setAnchor(made.id);
      setFocusTitleOf(made.id);
    }
  };

  const remove = async (on: string[]) => {
    try {
      const answer = await bridge.call<{ refused?: { id: string; message: string }[] } | null>("planner.deleteActions", { ids: on });
      const refused = answer?.refused ?? [];
      if (refused.length > 0) notify(Array.from(new Set(refused.map((r) => r.message))).join(" "));
    } catch (e) {
      notify(e instanceof Error ? e.message : String(e));
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    // Keys typed in a field (title, pickers) belong to that field.
    if (!target.hasAttribute("data-row") && target.getAttribute("role") !== "grid") return;
    const mod = e.ctrlKey || e.metaKey;
    const current = active && ids.includes(active) ? active : null;
    const chosen = selected.length > 0 ? selected : current ? [current] : [];

    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const up = e.key === "ArrowUp";
      if (e.altKey) {
        if (reorderHint) notify(reorderHint);
        else if (current) void send("planner.reorderAction", { id: current, direction: up ? "up" : "down", list, ...(listId ? { listId } : {}) });
        return;
      }
      if (ids.length === 0) return;
      const at = current ? ids.indexOf(current) : up ? ids.length : -1;
      const next = ids[Math.max(0, Math.min(ids.length - 1, at + (up ? -1 : 1)))];
      select(next, e.shiftKey ? "range" : "only");
      focusRow(next);
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      void create(current, e.shiftKey && current !== null);
      return;
    }
    if (e.key === "Escape") {
      if (selected.length > 1 && current) {
        e.preventDefault();
        setSelected([current]);
        setAnchor(current);
      } else {
        target.blur();
      }
      return;
    }
    if (e.key === "Backspace" && mod) {
      e.preventDefault();
      if (chosen.length > 0) void remove(chosen);
      return;
    }
    if (!current) return;
    if (e.key === "Tab") {
      e.preventDefault();
      if (e.shiftKey) void send("planner.outdentAction", { id: current });
      else titleEls.current.get(current)?.focus();
      return;
    }
    if (mod || e.altKey) return;
    if (e.key === " ") {
      e.preventDefault();
      void edit("toggleDone", chosen);
      return;
    }
    const key = e.key.length === 1 ? e.key.toLowerCase() : "";
    const letter = LETTER_EDITS[e.key] ?? LETTER_EDITS[key];
    if (letter) {
      e.preventDefault();
      if (!letter.needs || settings[letter.needs]) void edit(letter.edit, chosen);
      return;
    }
    const editor = LETTER_EDITORS[e.key] ?? LETTER_EDITORS[key];
    if (editor) {
      e.preventDefault();
      if (!editor.needs || settings[editor.needs]) setEditing({ kind: editor.kind, id: current, ids: editor.many ? chosen : [current] });
    }
  };

  if (rows.length === 0) {
    return (
      <div
        className="action-list empty"
        role="grid"
        aria-label={label}
        tabIndex={0}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && e.key === "Enter") {
            e.preventDefault();
            void create(null, false);
          }
        }}
        onClick={() => void create(null, false)}
      >
        {emptyText && <p className="empty-text">{emptyText}</p>}
      </div>
    );
  }

  const tabStop = active && ids.includes(active) ? active : ids[0];
  return (
    <div className="action-list" role="grid" aria-label={label} aria-multiselectable="true" onKeyDown={onKeyDown}>
      {rows.map((row) => (
        <ActionRowView
          key={row.id}
          row={row}
          selected={selected.includes(row.id)}
          tabStop={row.id === tabStop}
          settings={settings}
          showContext={showContext}
          alwaysControls={alwaysControls}
          rowRef={(el) => (el ? rowEls.current.set(row.id, el) : rowEls.current.delete(row.id))}
          titleRef={(el) => (el ? titleEls.current.set(row.id, el) : titleEls.current.delete(row.id))}
          onRowFocus={() => {
            // Tabbing into the list selects the row that takes the focus.
            if (!movingFocus.current && !selected.includes(row.id)) select(row.id, "only");
          }}
          onPointer={(e) => {
            if (e.shiftKey) {
              e.preventDefault();
              select(row.id, "range");
            } else if (e.ctrlKey || e.metaKey) {
              e.preventDefault();
              select(row.id, "toggle");
            } else if (!(selected.length === 1 && selected[0] === row.id)) {
              select(row.id, "only");
            }
          }}
          onOpen={(kind) => {
            const many = kind === "move" || kind === "deadline";
            const on = many && selected.includes(row.id) ? selected : [row.id];
            setEditing({ kind, id: row.id, ids: on });
          }}
          onEdit={(e) => void edit(e, [row.id])}
          onTitleDone={(refocus) => refocus && focusRow(row.id)}
          editor={
            editing?.id === row.id ? (
              <RowEditor
                editing={editing}
                row={row}
                settings={settings}
                onClose={closeEditor}
                onSwitch={(kind) => setEditing({ kind, id: row.id, ids: kind === "move" || kind === "deadline" ? editing.ids : [row.id] })}
                onMoved={() => {
                  if (walkMove) editing.ids.forEach((id) => walked.current.add(id));
                }}
                onDelete={() => {
                  setEditing(null);
                  void remove([row.id]);
                }}
                onIndent={() => {
                  setEditing(null);
                  void send("planner.indentAction", { id: row.id, list, ...(listId ? { listId } : {}) });
                }}
              />
            ) : null
          }
        />
      ))}
    </div>
  );
}

interface RowProps {
  row: ActionRow;
  selected: boolean;
  tabStop: boolean;
  settings: PlannerSettings;
  showContext?: boolean;
  alwaysControls?: boolean;
  rowRef: (el: HTMLDivElement | null) => void;
  titleRef: (el: HTMLInputElement | null) => void;
  onPointer: (e: MouseEvent) => void;
  onRowFocus: () => void;
  onOpen: (kind: EditorKind) => void;
  onEdit: (edit: ActionEdit) => void;
  onTitleDone: (refocus: boolean) => void;
  editor: React.ReactNode;
}

function ActionRowView({ row, selected, tabStop, settings, showContext, alwaysControls, rowRef, titleRef, onPointer, onRowFocus, onOpen, onEdit, onTitleDone, editor }: RowProps) {
  const send = useSend();
  const [draft, setDraft] = useState(row.title);
  const typing = useRef(false);
  // The title last sent or served: Enter and the blur that follows save once.
  const saved = useRef(row.title);
  useEffect(() => {
    saved.current = row.title;
    if (!typing.current) setDraft(row.title);
  }, [row.title]);

  const commitTitle = () => {
    typing.current = false;
    if (draft === saved.current) return;
    saved.current = draft;
    void send("planner.updateAction", { id: row.id, title: draft });
  };

  const classes = ["action-row"];
  if (selected) classes.push("selected");
  if (row.depth === 1) classes.push("sub");
  if (row.done) classes.push("done");
  if (alwaysControls) classes.push("always-controls");
  const context = showContext ? (row.projectTitle ?? row.categoryName) : null;
  const contextKind = row.projectId ? "project" : row.categoryName ? "category" : null;

  return (
    <div
      ref={rowRef}
      role="row"
      data-row=""
      data-testid="action-row"
      data-id={row.id}
      aria-selected={selected}
      aria-level={row.depth + 1}
      tabIndex={tabStop ? 0 : -1}
      className={classes.join(" ")}
      onMouseDown={onPointer}
      onFocus={(e) => {
        if (e.target === e.currentTarget) onRowFocus();
      }}
    >
      <div role="gridcell" className="action-cell">
        <input
          type="checkbox"
          className="action-done"
          tabIndex={-1}
          checked={row.done}
          aria-label={`Done: ${row.title || "untitled action"}`}
          onChange={() => onEdit("toggleDone")}
        />
        <div className="action-main">
          <div className="action-line">
            <input
              ref={titleRef}
              className="action-title"
              aria-label="Action title"
              tabIndex={-1}
              placeholder="New action"
              value={draft}
              onChange={(e) => {
                typing.current = true;
                setDraft(e.target.value);
              }}
              onBlur={commitTitle}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === "Tab") {
                  e.preventDefault();
                  commitTitle();
                  onTitleDone(true);
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  typing.current = false;
                  setDraft(row.title);
                  onTitleDone(true);
                }
              }}
            />
            {row.subProgress && (
              <span className="sub-progress" title="Sub-actions done" aria-label={`${row.subProgress.done} of ${row.subProgress.total} sub-actions done`}>
                {row.subProgress.done}/{row.subProgress.total}
              </span>
            )}
          </div>
          <div className="action-meta">
            {context && <span className={`context kind-${contextKind}`}>{context}</span>}
            {row.deadlineLabel ? (
              <button type="button" tabIndex={-1} className={`chip deadline tone-${row.deadlineLabel.tone}`} aria-label={`Deadline: ${row.deadlineLabel.text}`} onClick={() => onOpen("deadline")}>
                {row.deadlineLabel.text}
              </button>
            ) : (
              <button type="button" tabIndex={-1} className="chip reveal" aria-label="Set a deadline" onClick={() => onOpen("deadline")}>
                Deadline
              </button>
            )}
            {row.weekly && <span className="chip weekly">This week</span>}
            {settings.depthTimeEstimates && row.timeEstimate !== null && (
              <button type="button" tabIndex={-1} className="chip" aria-label={`Minutes: ${row.timeEstimate}`} onClick={() => onOpen("minutes")}>
                {row.timeEstimate} min
              </button>
            )}
            {row.priorityNumber !== null && (
              <button type="button" tabIndex={-1} className="chip priority" aria-label={`Priority number ${row.priorityNumber}`} onClick={() => onOpen("priority")}>
                #{row.priorityNumber}
              </button>
            )}
            {row.notes && (
              <button type="button" tabIndex={-1} className="chip notes" title={row.notes} aria-label="Notes" onClick={() => onOpen("notes")}>
                Notes
              </button>
            )}
            {row.skipCount > 0 && <span className="chip skips">Skipped {row.skipCount}×</span>}
            {row.tags.map((t) => (
              <span key={t.id} className={`chip tag tag-${t.color}`}>
                {t.name}
              </span>
            ))}
            {row.people.length > 0 && (
              <span className="people" aria-label={`People: ${row.people.map((p) => p.name).join(", ")}`}>
                {row.people.map((p) => (
                  <span key={p.id} className={p.isSelf ? "initials self" : "initials"} title={p.name}>
                    {p.initials}
                  </span>
                ))}
              </span>
            )}
          </div>
        </div>
        <div className="action-controls">
          <button type="button" tabIndex={-1} className="icon-button reveal" aria-label="Move to…" title="Move to… (/)" onClick={() => onOpen("move")}>
            <span aria-hidden="true">↦</span>
          </button>
          {(settings.depthImportance || row.important) && (
            <button
              type="button"
              tabIndex={-1}
              className={row.important ? "icon-button star on" : "icon-button star reveal"}
              aria-label="Star"
              aria-pressed={row.important}
              title="Star (f)"
              onClick={() => onEdit("toggleStar")}
            >
              <span aria-hidden="true">{row.important ? "★" : "☆"}</span>
            </button>
          )}
          <button type="button" tabIndex={-1} className="icon-button menu-button" aria-label="More" aria-haspopup="menu" onClick={() => onOpen("menu")}>
            <span aria-hidden="true">⋯</span>
          </button>
        </div>
      </div>
      {editor}
    </div>
  );
}

function RowEditor({
  editing,
  row,
  settings,
  onClose,
  onSwitch,
  onMoved,
  onDelete,
  onIndent,
}: {
  editing: Editing;
  row: ActionRow;
  settings: PlannerSettings;
  onClose: () => void;
  onSwitch: (kind: EditorKind) => void;
  onMoved: () => void;
  onDelete: () => void;
  onIndent: () => void;
}) {
  switch (editing.kind) {
    case "deadline":
      return <DeadlinePicker ids={editing.ids} current={row.deadline} onClose={onClose} />;
    case "move":
      return <MoveToPicker ids={editing.ids} onClose={onClose} onMoved={onMoved} />;
    case "tags":
      return <TagPicker row={row} onClose={onClose} />;
    case "people":
      return <PeoplePicker row={row} onClose={onClose} />;
    case "priority":
      return <PriorityEditor row={row} onClose={onClose} />;
    case "minutes":
      return <MinutesEditor row={row} onClose={onClose} />;
    case "notes":
      return <NotesEditor row={row} onClose={onClose} />;
    case "turnInto":
      return <TurnIntoProjectDialog row={row} onClose={onClose} />;
    case "menu":
      return <RowMenu row={row} settings={settings} onClose={onClose} onSwitch={onSwitch} onDelete={onDelete} onIndent={onIndent} />;
  }
}

function RowMenu({
  row,
  settings,
  onClose,
  onSwitch,
  onDelete,
  onIndent,
}: {
  row: ActionRow;
  settings: PlannerSettings;
  onClose: () => void;
  onSwitch: (kind: EditorKind) => void;
  onDelete: () => void;
  onIndent: () => void;
}) {
  const { intent } = usePlanner();
  const send = useSend();
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => menu.current?.querySelector<HTMLElement>("button")?.focus(), []);
  const turnInto = async (kind: "goal" | "experiment") => {
    const made = await send<{ id: string }>(kind === "goal" ? "planner.turnIntoGoal" : "planner.turnIntoExperiment", { id: row.id });
    onClose();
    if (made?.id) intent("openDetail", { detail: { kind, id: made.id }, token: `${kind}:${made.id}` });
  };
  const items: [string, () => void][] = [
    ["Move to…", () => onSwitch("move")],
    ["Deadline…", () => onSwitch("deadline")],
    ["Tags…", () => onSwitch("tags")],
  ];
  if (settings.featurePeople) items.push(["People…", () => onSwitch("people")]);
  items.push(["Priority number…", () => onSwitch("priority")]);
  if (settings.depthTimeEstimates) items.push(["Minutes…", () => onSwitch("minutes")]);
  items.push(["Notes…", () => onSwitch("notes")]);
  if (row.depth === 0) items.push(["Make it a sub-action", onIndent]);
  else items.push(["Make it top-level", () => void send("planner.outdentAction", { id: row.id }).then(onClose)]);
  items.push(["Turn into a project…", () => onSwitch("turnInto")]);
  if (settings.featureGoals) items.push(["Turn into a goal", () => void turnInto("goal")]);
  if (settings.featureExperiments) items.push(["Turn into an experiment", () => void turnInto("experiment")]);
  items.push(["Delete", onDelete]);
  return (
    <Popover label="Action menu" onClose={onClose}>
      <div
        ref={menu}
        role="menu"
        className="row-menu"
        onKeyDown={(e) => {
          if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
          e.preventDefault();
          const buttons = Array.from(menu.current?.querySelectorAll<HTMLElement>("button") ?? []);
          const at = buttons.indexOf(document.activeElement as HTMLElement);
          buttons[(at + (e.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length]?.focus();
        }}
      >
        {items.map(([text, run]) => (
          <button key={text} type="button" role="menuitem" className={text === "Delete" ? "nav-item danger" : "nav-item"} onClick={run}>
            {text}
          </button>
        ))}
      </div>
    </Popover>
  );
}
