import { useEffect, useState, type ReactNode } from "react";
import { useLive } from "../shell/useLive";
import { usePlanner, usePlannerSettings, useSend } from "./env";
import { openDetail } from "./ListScreens";
import { ReviewMode } from "./ReviewMode";
import type { CategoryListRow, GoalListRow, Label, PersonRow, ProjectListRow } from "./types";

export function ToneLabel({ label }: { label: Label | null }) {
  if (!label) return null;
  return <span className={`chip tone-${label.tone}`}>{label.text}</span>;
}

function Importance({ value }: { value: number | null }) {
  return value === null ? null : (
    <span className="importance" title="Importance">
      {value}
    </span>
  );
}

/** One record in a list: a link that opens its page (`detail`, by default `kind`), then `children`. */
export function RecordRow({
  kind,
  detail = kind,
  id,
  title,
  archived,
  testId,
  children,
}: {
  kind: string;
  detail?: string;
  id: string;
  title: string;
  archived?: boolean;
  /** The list screens mark their rows (data-testid and data-id); the compact lists on pages do not. */
  testId?: string;
  children?: ReactNode;
}) {
  const { intent } = usePlanner();
  return (
    <li className={archived ? "record-row archived" : "record-row"} data-testid={testId} data-id={testId ? id : undefined}>
      <button type="button" className={`record-link kind-${kind}`} onClick={() => openDetail(intent, detail, id)}>
        <span className="kind-dot" aria-hidden="true" />
        <span className="record-title">{title || "Untitled"}</span>
      </button>
      {children}
    </li>
  );
}

/** Sends a create call and opens the new record's page. */
export function useCreateAndOpen() {
  const { intent } = usePlanner();
  const send = useSend();
  return async (call: string, args: Record<string, unknown>, detail: string) => {
    const made = await send<{ id: string }>(call, args);
    if (made?.id) openDetail(intent, detail, made.id);
  };
}

/** A list screen's frame: title, header tools, the query's error while nothing is shown, and the list. */
function RecordScreen({ title, tools, live, list, children }: { title: string; tools: ReactNode; live: { value?: unknown; error?: Error }; list: string; children: ReactNode }) {
  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
        <div className="header-tools">{tools}</div>
      </header>
      {live.error && !live.value && <p className="muted">{live.error.message}</p>}
      <ul className="record-list" aria-label={list}>
        {children}
      </ul>
    </section>
  );
}

function ShowArchived({ on, onChange }: { on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={on} onChange={(e) => onChange(e.target.checked)} />
      Show archived
    </label>
  );
}

function CategoryChips({ categories }: { categories: { id: string; name: string }[] }) {
  return categories.map((c) => (
    <span key={c.id} className="chip kind-category-text">
      {c.name}
    </span>
  ));
}

/**
 * Projects and responsibilities, with "Show archived"; while review mode is on, "Review projects"
 * turns the pane into the weekly review until it is closed.
 */
export function ProjectsScreen({ title }: { title: string }) {
  const { bridge } = usePlanner();
  const create = useCreateAndOpen();
  const settings = usePlannerSettings();
  const [showArchived, setShowArchived] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const projects = useLive<ProjectListRow[]>(bridge, "planner.projects", { showArchived });
  if (reviewing && settings.depthReviewMode) return <ReviewMode onClose={() => setReviewing(false)} />;
  return (
    <RecordScreen
      title={title}
      live={projects}
      list="Projects"
      tools={
        <>
          <ShowArchived on={showArchived} onChange={setShowArchived} />
          {settings.depthReviewMode && (
            <button type="button" className="ghost-button outlined" onClick={() => setReviewing(true)}>
              Review projects
            </button>
          )}
          <button type="button" className="ghost-button outlined" onClick={() => void create("planner.createProject", { blockType: "project" }, "zov_block")}>
            New project
          </button>
          <button type="button" className="ghost-button outlined" onClick={() => void create("planner.createProject", { blockType: "responsibility" }, "zov_block")}>
            New responsibility
          </button>
        </>
      }
    >
      {(projects.value ?? []).map((p) => (
        <RecordRow key={p.id} kind={p.blockType} detail="zov_block" id={p.id} title={p.title} archived={p.archived} testId="project-row">
          <span className="record-meta">
            {p.archived && <span className="chip">Archived</span>}
            {settings.depthProjectStatus && p.statusLabel && <span className="chip">{p.statusLabel}</span>}
            <ToneLabel label={p.dueLabel} />
            <CategoryChips categories={p.categories} />
            <Importance value={p.importance} />
            <span className="count" aria-label={`${p.open} open`}>
              {p.open}
            </span>
          </span>
        </RecordRow>
      ))}
    </RecordScreen>
  );
}

export function GoalsScreen({ title }: { title: string }) {
  const { bridge } = usePlanner();
  const create = useCreateAndOpen();
  const [showArchived, setShowArchived] = useState(false);
  const goals = useLive<GoalListRow[]>(bridge, "planner.goals", { showArchived });
  return (
    <RecordScreen
      title={title}
      live={goals}
      list="Goals"
      tools={
        <>
          <ShowArchived on={showArchived} onChange={setShowArchived} />
          <button type="button" className="ghost-button outlined" onClick={() => void create("planner.createGoal", {}, "goal")}>
            New goal
          </button>
        </>
      }
    >
      {(goals.value ?? []).map((g) => (
        <RecordRow key={g.id} kind="goal" id={g.id} title={g.title} archived={g.archived} testId="goal-row">
          <span className="record-meta">
            <span className="chip">{g.statusLabel}</span>
            <ToneLabel label={g.targetLabel} />
            <CategoryChips categories={g.categories} />
            <Importance value={g.importance} />
          </span>
        </RecordRow>
      ))}
    </RecordScreen>
  );
}

export function CategoriesScreen({ title }: { title: string }) {
  const { bridge } = usePlanner();
  const create = useCreateAndOpen();
  const categories = useLive<CategoryListRow[]>(bridge, "planner.categories");
  return (
    <RecordScreen
      title={title}
      live={categories}
      list="Categories"
      tools={
        <button type="button" className="ghost-button outlined" onClick={() => void create("planner.createCategory", {}, "category")}>
          New category
        </button>
      }
    >
      {(categories.value ?? []).map((c) => (
        <RecordRow key={c.id} kind="category" id={c.id} title={c.name} testId="category-row">
          <span className="record-meta">
            <span className="chip kind-goal-text">{c.goals} goals</span>
            <span className="chip kind-project-text">{c.projects} projects</span>
            <Importance value={c.importance} />
            <span className="count" aria-label={`${c.openLoose} open loose actions`}>
              {c.openLoose}
            </span>
          </span>
        </RecordRow>
      ))}
    </RecordScreen>
  );
}

/** A text field saved on blur (and on Enter for one-line fields) when it changed. */
export function SavedField({
  label,
  value,
  onSave,
  multiline,
  placeholder,
  type,
  className,
}: {
  label: string;
  value: string | null;
  onSave: (text: string) => void;
  multiline?: boolean;
  placeholder?: string;
  type?: "date" | "text";
  className?: string;
}) {
  const [draft, setDraft] = useState(value ?? "");
  const [typing, setTyping] = useState(false);
  useEffect(() => {
    if (!typing) setDraft(value ?? "");
  }, [value, typing]);
  const save = () => {
    setTyping(false);
    if (draft !== (value ?? "")) onSave(draft);
  };
  const common = {
    className: className ?? "planner-input",
    "aria-label": label,
    placeholder,
    value: draft,
    onFocus: () => setTyping(true),
    onBlur: save,
  };
  return multiline ? (
    <textarea {...common} rows={3} onChange={(e) => setDraft(e.target.value)} />
  ) : (
    <input
      {...common}
      type={type ?? "text"}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key === "Escape") {
          setDraft(value ?? "");
          setTyping(false);
        }
      }}
    />
  );
}

export function PeopleScreen({ title }: { title: string }) {
  const { bridge } = usePlanner();
  const send = useSend();
  const people = useLive<PersonRow[]>(bridge, "planner.people");
  const [name, setName] = useState("");
  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
      </header>
      <form
        className="inline-form"
        onSubmit={async (e) => {
          e.preventDefault();
          if (name.trim() === "") return;
          if (await send("planner.createPerson", { name })) setName("");
        }}
      >
        <input className="planner-input" aria-label="New person's name" placeholder="Add a person…" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="submit" className="primary-button small">
          Add
        </button>
      </form>
      {people.error && !people.value && <p className="muted">{people.error.message}</p>}
      <ul className="record-list people-list" aria-label="People">
        {(people.value ?? []).map((p) => (
          <li key={p.id} className="person-card" data-testid="person-row" data-id={p.id}>
            <div className="person-head">
              <span className={p.isSelf ? "initials self" : "initials"} aria-hidden="true">
                {p.initials}
              </span>
              <SavedField label="Name" className="planner-input bare strong" value={p.name} onSave={(v) => void send("planner.updatePerson", { id: p.id, name: v })} />
              {p.isSelf && <span className="chip me">Me</span>}
              <span className="count" aria-label={`${p.assigned} assigned actions`}>
                {p.assigned}
              </span>
            </div>
            <SavedField
              label={`Notes about ${p.name}`}
              multiline
              placeholder="Notes, context about working with them…"
              value={p.notes}
              onSave={(v) => void send("planner.updatePerson", { id: p.id, notes: v })}
            />
            <div className="person-tools">
              <button type="button" className="ghost-button" onClick={() => void send("planner.updatePerson", { id: p.id, isSelf: !p.isSelf })}>
                {p.isSelf ? "Unset as me" : "This is me (self-assigned actions)"}
              </button>
              <button type="button" className="ghost-button danger-text" onClick={() => void send("planner.deletePerson", { id: p.id })}>
                Delete
              </button>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
