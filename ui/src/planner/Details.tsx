import { useState } from "react";
import { useLive } from "../shell/useLive";
import { ActionList } from "./ActionList";
import { ArchiveDialog, DeleteDialog } from "./Dialogs";
import { usePlanner, useSend } from "./env";
import { openDetail } from "./ListScreens";
import { Popover } from "./pickers";
import { SavedField, ToneLabel } from "./Records";
import type { ArchivePrompt, CategoryDetail, CategoryListRow, GoalDetail, GoalListRow, ListResult, PlannerOptions, ProjectRef } from "./types";

const NO_OPTIONS: PlannerOptions = { projectStatuses: [], goalStatuses: [], timeframes: [], blockTypes: [] };

function useOptions(): PlannerOptions {
  const { bridge } = usePlanner();
  return useLive<PlannerOptions>(bridge, "planner.options").value ?? NO_OPTIONS;
}

function Missing({ title, text }: { title: string; text: string }) {
  return (
    <section className="screen planner-screen" aria-label={title}>
      <h1 className="screen-title">{title}</h1>
      <p className="muted">{text}</p>
    </section>
  );
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="detail-field">
      <span className="detail-label">{label}</span>
      <div className="detail-value">{children}</div>
    </div>
  );
}

/** Chips of linked records with a remove button, and a picker to add one more. */
function Links({
  label,
  kind,
  linked,
  choices,
  onLink,
}: {
  label: string;
  kind: "category" | "goal";
  linked: { id: string; name: string }[];
  choices: { id: string; name: string }[];
  onLink: (id: string, on: boolean) => void;
}) {
  const { intent } = usePlanner();
  const rest = choices.filter((c) => !linked.some((l) => l.id === c.id));
  return (
    <div className="links">
      {linked.map((l) => (
        <span key={l.id} className={`link-chip kind-${kind}`}>
          <button type="button" className="link-open" onClick={() => openDetail(intent, kind, l.id)}>
            <span className="kind-dot" aria-hidden="true" />
            {l.name || "Untitled"}
          </button>
          <button type="button" className="link-remove" aria-label={`Remove ${l.name}`} onClick={() => onLink(l.id, false)}>
            ×
          </button>
        </span>
      ))}
      {rest.length > 0 && (
        <select
          className="planner-input compact"
          aria-label={label}
          value=""
          onChange={(e) => {
            if (e.target.value) onLink(e.target.value, true);
          }}
        >
          <option value="">Add…</option>
          {rest.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name || "Untitled"}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}

function ProjectList({ projects }: { projects: ProjectRef[] }) {
  const { intent } = usePlanner();
  if (projects.length === 0) return <p className="muted small">None yet.</p>;
  return (
    <ul className="record-list compact">
      {projects.map((p) => (
        <li key={p.id} className={p.archived ? "record-row archived" : "record-row"}>
          <button type="button" className={`record-link kind-${p.blockType}`} onClick={() => openDetail(intent, "zov_block", p.id)}>
            <span className="kind-dot" aria-hidden="true" />
            <span className="record-title">{p.title || "Untitled"}</span>
          </button>
          <span className="count" aria-label={`${p.open} open`}>
            {p.open}
          </span>
        </li>
      ))}
    </ul>
  );
}

function RecordMenu({ items }: { items: [string, () => void][] }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="record-menu">
      <button type="button" className="icon-button" aria-label="Record menu" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">⋯</span>
      </button>
      {open && (
        <Popover label="Record menu" onClose={() => setOpen(false)}>
          <div role="menu" className="row-menu">
            {items.map(([text, run]) => (
              <button
                key={text}
                type="button"
                role="menuitem"
                className={text.startsWith("Delete") ? "nav-item danger" : "nav-item"}
                onClick={() => {
                  setOpen(false);
                  run();
                }}
              >
                {text}
              </button>
            ))}
          </div>
        </Popover>
      )}
    </div>
  );
}

function AddAction({ list, id }: { list: "project" | "category"; id: string }) {
  const send = useSend();
  return (
    <button type="button" className="ghost-button add-action" onClick={() => void send("planner.createAction", { list, id })}>
      + New action
    </button>
  );
}

/** A project or responsibility: its questions in order (result, purpose, then the actions). */
export function ProjectPage({ id }: { id: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const options = useOptions();
  const project = useLive<import("./types").ProjectDetail | null>(bridge, "planner.project", { id });
  const actions = useLive<ListResult | null>(bridge, "planner.list", { list: "project", id });
  const categories = useLive<CategoryListRow[]>(bridge, "planner.categories").value ?? [];
  const goals = useLive<GoalListRow[]>(bridge, "planner.goals", {}).value ?? [];
  const [prompt, setPrompt] = useState<ArchivePrompt | null>(null);
  const [deleting, setDeleting] = useState(false);
  const p = project.value;
  if (project.error && !p) return <Missing title="Project" text={project.error.message} />;
  if (p === undefined) return <section className="screen planner-screen" aria-label="Project" aria-busy="true" />;
  if (p === null) return <Missing title="Project" text="This project is no longer available." />;
  const update = (fields: Record<string, unknown>) => void send("planner.updateProject", { id, ...fields });
  const archive = async () => {
    const answer = await send<ArchivePrompt | null>("planner.archivePrompt", { id });
    if (answer) setPrompt(answer);
  };
  return (
    <section className={`screen planner-screen detail kind-${p.blockType}`} aria-label={p.title || "Project"} data-testid="project-page">
      <header className="screen-header">
        <span className="kind-badge">
          <span className="kind-dot" aria-hidden="true" />
          {p.blockTypeLabel}
        </span>
        {p.archived && <span className="chip">Archived</span>}
        <RecordMenu
          items={[
            p.archived ? ["Unarchive", () => void send("planner.unarchiveProject", { id })] : ["Archive", () => void archive()],
            ["Delete…", () => setDeleting(true)],
          ]}
        />
      </header>
      <h1 className="screen-title">
        <SavedField label="Project title" className="planner-input bare title" value={p.title} placeholder="Untitled" onSave={(v) => update({ title: v })} />
      </h1>
      <div className="detail-grid">
        <Row label="Result">
          <SavedField label="Result" multiline placeholder="What does done look like?" value={p.result} onSave={(v) => update({ result: v })} />
        </Row>
        <Row label="Purpose">
          <SavedField label="Purpose" multiline placeholder="Why does it matter?" value={p.purpose} onSave={(v) => update({ purpose: v })} />
        </Row>
        <Row label="Type">
          <select className="planner-input compact" aria-label="Type" value={p.blockType} onChange={(e) => update({ blockType: e.target.value })}>
            {options.blockTypes.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Row>
        <Row label="Status">
          <select
            className="planner-input compact"
            aria-label="Status"
            value={p.status ?? ""}
            onChange={async (e) => {
              const answer = await send<{ prompt: ArchivePrompt | null }>("planner.setProjectStatus", { id, status: e.target.value });
              if (answer?.prompt) setPrompt(answer.prompt);
            }}
          >
            {p.status === null && <option value="">—</option>}
            {options.projectStatuses.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Row>
        <Row label="Timeframe">
          <select className="planner-input compact" aria-label="Timeframe" value={p.timeframe ?? ""} onChange={(e) => update({ timeframe: e.target.value || null })}>
            <option value="">—</option>
            {options.timeframes.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Row>
        <Row label="Due date">
          <SavedField label="Due date" type="date" className="planner-input compact" value={p.dueDate} onSave={(v) => update({ dueDate: v || null })} />
          <ToneLabel label={p.dueLabel} />
        </Row>
        <Row label="Importance">
          <SavedField
            label="Importance"
            className="planner-input compact narrow"
            placeholder="1–99"
            value={p.importance === null ? "" : String(p.importance)}
            onSave={(v) => update({ importance: v })}
          />
        </Row>
        <Row label="Categories">
          <Links
            label="Add to a category"
            kind="category"
            linked={p.categories}
            choices={categories}
            onLink={(categoryId, on) => void send("planner.linkProject", { id, categoryId, on })}
          />
        </Row>
        <Row label="Goals">
          <Links
            label="Add to a goal"
            kind="goal"
            linked={p.goals.map((g) => ({ id: g.id, name: g.title }))}
            choices={goals.filter((g) => !g.archived).map((g) => ({ id: g.id, name: g.title }))}
            onLink={(goalId, on) => void send("planner.linkProject", { id, goalId, on })}
          />
        </Row>
      </div>
      <h2 className="section-title">Actions</h2>
      {actions.value && <ActionList rows={actions.value.rows} list="project" listId={id} label="Project actions" emptyText={actions.value.emptyText} />}
      <AddAction list="project" id={id} />
      {prompt && <ArchiveDialog projectId={id} prompt={prompt} onClose={() => setPrompt(null)} />}
      {deleting && <DeleteDialog kind="project" id={id} onClose={() => setDeleting(false)} onDeleted={() => intent("openView", { view: "blocks" })} />}
    </section>
  );
}

export function CategoryPage({ id }: { id: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const category = useLive<CategoryDetail | null>(bridge, "planner.category", { id });
  const actions = useLive<ListResult | null>(bridge, "planner.list", { list: "category", id });
  const [deleting, setDeleting] = useState(false);
  const c = category.value;
  if (category.error && !c) return <Missing title="Category" text={category.error.message} />;
  if (c === undefined) return <section className="screen planner-screen" aria-label="Category" aria-busy="true" />;
  if (c === null) return <Missing title="Category" text="This category is no longer available." />;
  const update = (fields: Record<string, unknown>) => void send("planner.updateCategory", { id, ...fields });
  const make = async (call: "planner.createProject" | "planner.createGoal", kind: string) => {
    const args = call === "planner.createProject" ? { blockType: "project", categoryId: id } : { categoryId: id };
    const made = await send<{ id: string }>(call, args);
    if (made?.id) openDetail(intent, kind, made.id);
  };
  return (
    <section className="screen planner-screen detail kind-category" aria-label={c.name || "Category"} data-testid="category-page">
      <header className="screen-header">
        <span className="kind-badge">
          <span className="kind-dot" aria-hidden="true" />
          Category
        </span>
        {c.reviewedToday && <span className="chip">Reviewed today</span>}
        <RecordMenu items={[["Delete…", () => setDeleting(true)]]} />
      </header>
      <h1 className="screen-title">
        <SavedField label="Category name" className="planner-input bare title" value={c.name} placeholder="Untitled" onSave={(v) => update({ name: v })} />
      </h1>
      <div className="detail-grid">
        <Row label="Vision">
          <SavedField label="Vision" multiline value={c.vision} onSave={(v) => update({ vision: v })} />
        </Row>
        <Row label="Standard">
          <SavedField label="Standard" multiline value={c.standard} onSave={(v) => update({ standard: v })} />
        </Row>
        <Row label="Importance">
          <SavedField
            label="Importance"
            className="planner-input compact narrow"
            placeholder="1–99"
            value={c.importance === null ? "" : String(c.importance)}
            onSave={(v) => update({ importance: v })}
          />
        </Row>
      </div>
      <div className="section-head">
        <h2 className="section-title">Goals</h2>
        <button type="button" className="ghost-button" onClick={() => void make("planner.createGoal", "goal")}>
          + New goal
        </button>
      </div>
      {c.goals.length === 0 ? (
        <p className="muted small">None yet.</p>
      ) : (
        <ul className="record-list compact">
          {c.goals.map((g) => (
            <li key={g.id} className="record-row">
              <button type="button" className="record-link kind-goal" onClick={() => openDetail(intent, "goal", g.id)}>
                <span className="kind-dot" aria-hidden="true" />
                <span className="record-title">{g.title || "Untitled"}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="section-head">
        <h2 className="section-title">Projects</h2>
        <button type="button" className="ghost-button" onClick={() => void make("planner.createProject", "zov_block")}>
          + New project
        </button>
      </div>
      <ProjectList projects={c.projects} />
      <h2 className="section-title">Actions</h2>
      {actions.value && <ActionList rows={actions.value.rows} list="category" listId={id} label="Category actions" emptyText={actions.value.emptyText} />}
      <AddAction list="category" id={id} />
      {deleting && <DeleteDialog kind="category" id={id} onClose={() => setDeleting(false)} onDeleted={() => intent("openView", { view: "categories" })} />}
    </section>
  );
}

export function GoalPage({ id }: { id: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const options = useOptions();
  const goal = useLive<GoalDetail | null>(bridge, "planner.goal", { id });
  const categories = useLive<CategoryListRow[]>(bridge, "planner.categories").value ?? [];
  const [deleting, setDeleting] = useState(false);
  const g = goal.value;
  if (goal.error && !g) return <Missing title="Goal" text={goal.error.message} />;
  if (g === undefined) return <section className="screen planner-screen" aria-label="Goal" aria-busy="true" />;
  if (g === null) return <Missing title="Goal" text="This goal is no longer available." />;
  const update = (fields: Record<string, unknown>) => void send("planner.updateGoal", { id, ...fields });
  return (
    <section className="screen planner-screen detail kind-goal" aria-label={g.title || "Goal"} data-testid="goal-page">
      <header className="screen-header">
        <span className="kind-badge">
          <span className="kind-dot" aria-hidden="true" />
          Goal
        </span>
        {g.archived && <span className="chip">Archived</span>}
        <RecordMenu
          items={[
            g.archived ? ["Unarchive", () => void send("planner.unarchiveGoal", { id })] : ["Archive", () => void send("planner.archiveGoal", { id })],
            ["Delete…", () => setDeleting(true)],
          ]}
        />
      </header>
      <h1 className="screen-title">
        <SavedField label="Goal title" className="planner-input bare title" value={g.title} placeholder="Untitled" onSave={(v) => update({ title: v })} />
      </h1>
      <div className="detail-grid">
        <Row label="Outcome">
          <SavedField label="Outcome" multiline value={g.outcome} onSave={(v) => update({ outcome: v })} />
        </Row>
        <Row label="Purpose">
          <SavedField label="Purpose" multiline value={g.purpose} onSave={(v) => update({ purpose: v })} />
        </Row>
        <Row label="Strategy">
          <SavedField label="Strategy" multiline value={g.strategy} onSave={(v) => update({ strategy: v })} />
        </Row>
        <Row label="Status">
          <select className="planner-input compact" aria-label="Status" value={g.status} onChange={(e) => update({ status: e.target.value })}>
            {options.goalStatuses.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </Row>
        <Row label="Target date">
          <SavedField label="Target date" type="date" className="planner-input compact" value={g.targetDate} onSave={(v) => update({ targetDate: v || null })} />
          <ToneLabel label={g.targetLabel} />
        </Row>
        <Row label="Importance">
          <SavedField
            label="Importance"
            className="planner-input compact narrow"
            placeholder="1–99"
            value={g.importance === null ? "" : String(g.importance)}
            onSave={(v) => update({ importance: v })}
          />
        </Row>
        <Row label="Categories">
          <Links
            label="Add to a category"
            kind="category"
            linked={g.categories}
            choices={categories}
            onLink={(categoryId, on) => void send("planner.linkGoal", { id, categoryId, on })}
          />
        </Row>
      </div>
      <h2 className="section-title">Projects</h2>
      <ProjectList projects={g.projects} />
      {deleting && <DeleteDialog kind="goal" id={id} onClose={() => setDeleting(false)} onDeleted={() => intent("openView", { view: "goals" })} />}
    </section>
  );
}
