import { useEffect, useState } from "react";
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

/**
 * Projects and responsibilities, with "Show archived"; while review mode is on, "Review projects"
 * turns the pane into the weekly review until it is closed.
 */
export function ProjectsScreen({ title }: { title: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const settings = usePlannerSettings();
  const [showArchived, setShowArchived] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const projects = useLive<ProjectListRow[]>(bridge, "planner.projects", { showArchived });
  const create = async (blockType: "project" | "responsibility") => {
    const made = await send<{ id: string }>("planner.createProject", { blockType });
    if (made?.id) openDetail(intent, "zov_block", made.id);
  };
  if (reviewing && settings.depthReviewMode) return <ReviewMode onClose={() => setReviewing(false)} />;
  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
        <div className="header-tools">
          <label className="check">
            <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.target.checked)} />
            Show archived
          </label>
          {settings.depthReviewMode && (
            <button type="button" className="ghost-button outlined" onClick={() => setReviewing(true)}>
              Review projects
            </button>
          )}
          <button type="button" className="ghost-button outlined" onClick={() => void create("project")}>
            New project
          </button>
          <button type="button" className="ghost-button outlined" onClick={() => void create("responsibility")}>
            New responsibility
          </button>
        </div>
      </header>
      {projects.error && !projects.value && <p className="muted">{projects.error.message}</p>}
      <ul className="record-list" aria-label="Projects">
        {(projects.value ?? []).map((p) => (
          <li key={p.id} className={p.archived ? "record-row archived" : "record-row"} data-testid="project-row" data-id={p.id}>
            <button type="button" className={`record-link kind-${p.blockType}`} onClick={() => openDetail(intent, "zov_block", p.id)}>
              <span className="kind-dot" aria-hidden="true" />
              <span className="record-title">{p.title || "Untitled"}</span>
            </button>
            <span className="record-meta">
              {p.archived && <span className="chip">Archived</span>}
              {p.statusLabel && <span className="chip">{p.statusLabel}</span>}
              <ToneLabel label={p.dueLabel} />
              {p.categories.map((c) => (
                <span key={c.id} className="chip kind-category-text">
                  {c.name}
                </span>
              ))}
              <Importance value={p.importance} />
              <span className="count" aria-label={`${p.open} open`}>
                {p.open}
              </span>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function GoalsScreen({ title }: { title: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const [showArchived, setShowArchived] = useState(false);
  const goals = useLive<GoalListRow[]>(bridge, "planner.goals", { showArchived });
  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
        <div className="header-tools">
          <label className="check">
            <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.target.checked)} />
            Show archived
          </label>
          <button
            type="button"
            className="ghost-button outlined"
            onClick={async () => {
              const made = await send<{ id: string }>("planner.createGoal", {});
              if (made?.id) openDetail(intent, "goal", made.id);
            }}
          >
            New goal
          </button>
        </div>
      </header>
      {goals.error && !goals.value && <p className="muted">{goals.error.message}</p>}
      <ul className="record-list" aria-label="Goals">
        {(goals.value ?? []).map((g) => (
          <li key={g.id} className={g.archived ? "record-row archived" : "record-row"} data-testid="goal-row" data-id={g.id}>
            <button type="button" className="record-link kind-goal" onClick={() => openDetail(intent, "goal", g.id)}>
              <span className="kind-dot" aria-hidden="true" />
              <span className="record-title">{g.title || "Untitled"}</span>
            </button>
            <span className="record-meta">
              <span className="chip">{g.statusLabel}</span>
              <ToneLabel label={g.targetLabel} />
              {g.categories.map((c) => (
                <span key={c.id} className="chip kind-category-text">
                  {c.name}
                </span>
              ))}
              <Importance value={g.importance} />
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function CategoriesScreen({ title }: { title: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const categories = useLive<CategoryListRow[]>(bridge, "planner.categories");
  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
        <div className="header-tools">
          <button
            type="button"
            className="ghost-button outlined"
            onClick={async () => {
              const made = await send<{ id: string }>("planner.createCategory", {});
              if (made?.id) openDetail(intent, "category", made.id);
            }}
          >
            New category
          </button>
        </div>
      </header>
      {categories.error && !categories.value && <p className="muted">{categories.error.message}</p>}
      <ul className="record-list" aria-label="Categories">
        {(categories.value ?? []).map((c) => (
          <li key={c.id} className="record-row" data-testid="category-row" data-id={c.id}>
            <button type="button" className="record-link kind-category" onClick={() => openDetail(intent, "category", c.id)}>
              <span className="kind-dot" aria-hidden="true" />
              <span className="record-title">{c.name || "Untitled"}</span>
            </button>
            <span className="record-meta">
              <span className="chip kind-goal-text">{c.goals} goals</span>
              <span className="chip kind-project-text">{c.projects} projects</span>
              <Importance value={c.importance} />
              <span className="count" aria-label={`${c.openLoose} open loose actions`}>
                {c.openLoose}
              </span>
            </span>
          </li>
        ))}
      </ul>
    </section>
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
