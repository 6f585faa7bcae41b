import { useState } from "react";
import { useLive } from "../shell/useLive";
import { ActionList } from "./ActionList";
import { ArchiveDialog, DeleteDialog } from "./Dialogs";
import { usePlanner, usePlannerSettings, useSend } from "./env";
import { openDetail } from "./ListScreens";
import { Popover } from "./pickers";
import { RecordRow, SavedField, ToneLabel, useCreateAndOpen } from "./Records";
import type { ArchivePrompt, CategoryDetail, CategoryListRow, GoalDetail, GoalListRow, Label, ListResult, Option, PlannerOptions, ProjectDetail, ProjectRef } from "./types";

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

/** What a detail page shows while its record is not there: the core's error, a busy page, or that it is gone. */
function NotShown({ live, title, gone }: { live: { value?: unknown; error?: Error }; title: string; gone: string }) {
  if (live.error) return <Missing title={title} text={live.error.message} />;
  if (live.value === undefined) return <section className="screen planner-screen" aria-label={title} aria-busy="true" />;
  return <Missing title={title} text={gone} />;
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="detail-field">
      <span className="detail-label">{label}</span>
      <div className="detail-value">{children}</div>
    </div>
  );
}

function KindBadge({ children }: { children: React.ReactNode }) {
  return (
    <span className="kind-badge">
      <span className="kind-dot" aria-hidden="true" />
      {children}
    </span>
  );
}

function TitleField({ label, value, onSave }: { label: string; value: string; onSave: (text: string) => void }) {
  return (
    <h1 className="screen-title">
      <SavedField label={label} className="planner-input bare title" value={value} placeholder="Untitled" onSave={onSave} />
    </h1>
  );
}

/** A labelled multi-line text, saved when it changed. */
function TextRow({ label, value, placeholder, onSave }: { label: string; value: string | null; placeholder?: string; onSave: (text: string) => void }) {
  return (
    <Row label={label}>
      <SavedField label={label} multiline placeholder={placeholder} value={value} onSave={onSave} />
    </Row>
  );
}

/** A date field with the core's tone label next to it; an emptied field saves null. */
function DateRow({ label, value, tone, onSave }: { label: string; value: string | null; tone: Label | null; onSave: (date: string | null) => void }) {
  return (
    <Row label={label}>
      <SavedField label={label} type="date" className="planner-input compact" value={value} onSave={(v) => onSave(v || null)} />
      <ToneLabel label={tone} />
    </Row>
  );
}

/** Importance as typed; the core checks the number. */
function ImportanceRow({ value, onSave }: { value: number | null; onSave: (text: string) => void }) {
  return (
    <Row label="Importance">
      <SavedField label="Importance" className="planner-input compact narrow" placeholder="1–99" value={value === null ? "" : String(value)} onSave={onSave} />
    </Row>
  );
}

/** One of the core's options; `blank` adds a "—" choice with the value "". */
function ChoiceRow({ label, value, options, blank, onChange }: { label: string; value: string; options: Option[]; blank?: boolean; onChange: (value: string) => void }) {
  return (
    <Row label={label}>
      <select className="planner-input compact" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        {blank && <option value="">—</option>}
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

/** A row of chips of linked records with a remove button, and a picker (labelled `add`) to add one more. */
function LinksRow({
  label,
  add,
  kind,
  linked,
  choices,
  onLink,
}: {
  label: string;
  add: string;
  kind: "category" | "goal";
  linked: { id: string; name: string }[];
  choices: { id: string; name: string }[];
  onLink: (id: string, on: boolean) => void;
}) {
  const { intent } = usePlanner();
  const rest = choices.filter((c) => !linked.some((l) => l.id === c.id));
  return (
    <Row label={label}>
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
            aria-label={add}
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
    </Row>
  );
}

/** A page's short list of linked records, or "None yet.". */
function CompactList({ empty, children }: { empty: boolean; children: React.ReactNode }) {
  if (empty) return <p className="muted small">None yet.</p>;
  return <ul className="record-list compact">{children}</ul>;
}

function ProjectList({ projects }: { projects: ProjectRef[] }) {
  return (
    <CompactList empty={projects.length === 0}>
      {projects.map((p) => (
        <RecordRow key={p.id} kind={p.blockType} detail="zov_block" id={p.id} title={p.title} archived={p.archived}>
          <span className="count" aria-label={`${p.open} open`}>
            {p.open}
          </span>
        </RecordRow>
      ))}
    </CompactList>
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
  const settings = usePlannerSettings();
  const project = useLive<ProjectDetail | null>(bridge, "planner.project", { id });
  const actions = useLive<ListResult | null>(bridge, "planner.list", { list: "project", id });
  const categories = useLive<CategoryListRow[]>(bridge, "planner.categories").value ?? [];
  const goals = useLive<GoalListRow[]>(bridge, "planner.goals", {}).value ?? [];
  const [prompt, setPrompt] = useState<ArchivePrompt | null>(null);
  const [deleting, setDeleting] = useState(false);
  const p = project.value;
  if (!p) return <NotShown live={project} title="Project" gone="This project is no longer available." />;
  const update = (fields: Record<string, unknown>) => void send("planner.updateProject", { id, ...fields });
  const archive = async () => {
    const answer = await send<ArchivePrompt | null>("planner.archivePrompt", { id });
    if (answer) setPrompt(answer);
  };
  const setStatus = async (status: string) => {
    const answer = await send<{ prompt: ArchivePrompt | null }>("planner.setProjectStatus", { id, status });
    if (answer?.prompt) setPrompt(answer.prompt);
  };
  return (
    <section className={`screen planner-screen detail kind-${p.blockType}`} aria-label={p.title || "Project"} data-testid="project-page">
      <header className="screen-header">
        <KindBadge>{p.blockTypeLabel}</KindBadge>
        {p.archived && <span className="chip">Archived</span>}
        <RecordMenu
          items={[
            p.archived ? ["Unarchive", () => void send("planner.unarchiveProject", { id })] : ["Archive", () => void archive()],
            ["Delete…", () => setDeleting(true)],
          ]}
        />
      </header>
      <TitleField label="Project title" value={p.title} onSave={(v) => update({ title: v })} />
      <div className="detail-grid">
        {settings.depthProjectPurpose && (
          <>
            <TextRow label="Result" placeholder="What does done look like?" value={p.result} onSave={(v) => update({ result: v })} />
            <TextRow label="Purpose" placeholder="Why does it matter?" value={p.purpose} onSave={(v) => update({ purpose: v })} />
          </>
        )}
        <ChoiceRow label="Type" value={p.blockType} options={options.blockTypes} onChange={(v) => update({ blockType: v })} />
        {settings.depthProjectStatus && (
          <ChoiceRow label="Status" value={p.status ?? ""} options={options.projectStatuses} blank={p.status === null} onChange={(v) => void setStatus(v)} />
        )}
        <ChoiceRow label="Timeframe" value={p.timeframe ?? ""} options={options.timeframes} blank onChange={(v) => update({ timeframe: v || null })} />
        <DateRow label="Due date" value={p.dueDate} tone={p.dueLabel} onSave={(v) => update({ dueDate: v })} />
        <ImportanceRow value={p.importance} onSave={(v) => update({ importance: v })} />
        <LinksRow
          label="Categories"
          add="Add to a category"
          kind="category"
          linked={p.categories}
          choices={categories}
          onLink={(categoryId, on) => void send("planner.linkProject", { id, categoryId, on })}
        />
        <LinksRow
          label="Goals"
          add="Add to a goal"
          kind="goal"
          linked={p.goals.map((g) => ({ id: g.id, name: g.title }))}
          choices={goals.filter((g) => !g.archived).map((g) => ({ id: g.id, name: g.title }))}
          onLink={(goalId, on) => void send("planner.linkProject", { id, goalId, on })}
        />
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
  const create = useCreateAndOpen();
  const settings = usePlannerSettings();
  const category = useLive<CategoryDetail | null>(bridge, "planner.category", { id });
  const actions = useLive<ListResult | null>(bridge, "planner.list", { list: "category", id });
  const [deleting, setDeleting] = useState(false);
  const c = category.value;
  if (!c) return <NotShown live={category} title="Category" gone="This category is no longer available." />;
  const update = (fields: Record<string, unknown>) => void send("planner.updateCategory", { id, ...fields });
  return (
    <section className="screen planner-screen detail kind-category" aria-label={c.name || "Category"} data-testid="category-page">
      <header className="screen-header">
        <KindBadge>Category</KindBadge>
        {c.reviewedToday && <span className="chip">Reviewed today</span>}
        <RecordMenu items={[["Delete…", () => setDeleting(true)]]} />
      </header>
      <TitleField label="Category name" value={c.name} onSave={(v) => update({ name: v })} />
      <div className="detail-grid">
        {settings.depthCategoryPurpose && (
          <>
            <TextRow label="Vision" value={c.vision} onSave={(v) => update({ vision: v })} />
            <TextRow label="Standard" value={c.standard} onSave={(v) => update({ standard: v })} />
          </>
        )}
        <ImportanceRow value={c.importance} onSave={(v) => update({ importance: v })} />
      </div>
      <div className="section-head">
        <h2 className="section-title">Goals</h2>
        <button type="button" className="ghost-button" onClick={() => void create("planner.createGoal", { categoryId: id }, "goal")}>
          + New goal
        </button>
      </div>
      <CompactList empty={c.goals.length === 0}>
        {c.goals.map((g) => (
          <RecordRow key={g.id} kind="goal" id={g.id} title={g.title} />
        ))}
      </CompactList>
      <div className="section-head">
        <h2 className="section-title">Projects</h2>
        <button type="button" className="ghost-button" onClick={() => void create("planner.createProject", { blockType: "project", categoryId: id }, "zov_block")}>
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
  if (!g) return <NotShown live={goal} title="Goal" gone="This goal is no longer available." />;
  const update = (fields: Record<string, unknown>) => void send("planner.updateGoal", { id, ...fields });
  return (
    <section className="screen planner-screen detail kind-goal" aria-label={g.title || "Goal"} data-testid="goal-page">
      <header className="screen-header">
        <KindBadge>Goal</KindBadge>
        {g.archived && <span className="chip">Archived</span>}
        <RecordMenu
          items={[
            g.archived ? ["Unarchive", () => void send("planner.unarchiveGoal", { id })] : ["Archive", () => void send("planner.archiveGoal", { id })],
            ["Delete…", () => setDeleting(true)],
          ]}
        />
      </header>
      <TitleField label="Goal title" value={g.title} onSave={(v) => update({ title: v })} />
      <div className="detail-grid">
        <TextRow label="Outcome" value={g.outcome} onSave={(v) => update({ outcome: v })} />
        <TextRow label="Purpose" value={g.purpose} onSave={(v) => update({ purpose: v })} />
        <TextRow label="Strategy" value={g.strategy} onSave={(v) => update({ strategy: v })} />
        <ChoiceRow label="Status" value={g.status} options={options.goalStatuses} onChange={(v) => update({ status: v })} />
        <DateRow label="Target date" value={g.targetDate} tone={g.targetLabel} onSave={(v) => update({ targetDate: v })} />
        <ImportanceRow value={g.importance} onSave={(v) => update({ importance: v })} />
        <LinksRow
          label="Categories"
          add="Add to a category"
          kind="category"
          linked={g.categories}
          choices={categories}
          onLink={(categoryId, on) => void send("planner.linkGoal", { id, categoryId, on })}
        />
      </div>
      <h2 className="section-title">Projects</h2>
      <ProjectList projects={g.projects} />
      {deleting && <DeleteDialog kind="goal" id={id} onClose={() => setDeleting(false)} onDeleted={() => intent("openView", { view: "goals" })} />}
    </section>
  );
}
