import { useState } from "react";
import type { PaneState } from "../shell/types";
import type { GoalRef, PlannerSettings, ProjectRef, SidebarTreeData } from "./types";

interface Props {
  tree: SidebarTreeData | undefined;
  settings: PlannerSettings;
  focused: PaneState | undefined;
  onOpen: (kind: string, id: string) => void;
}

function Item({
  kind,
  colour,
  id,
  label,
  count,
  countLabel,
  focused,
  onOpen,
}: {
  kind: string;
  colour: string;
  id: string;
  label: string;
  count?: number;
  countLabel?: string;
  focused: PaneState | undefined;
  onOpen: (kind: string, id: string) => void;
}) {
  const current = focused?.detail?.kind === kind && focused.detail.id === id;
  return (
    <button
      type="button"
      className={`nav-item tree-item kind-${colour}${current ? " active" : ""}`}
      data-testid="tree-item"
      data-kind={colour}
      data-id={id}
      aria-current={current ? "page" : undefined}
      onClick={() => onOpen(kind, id)}
    >
      <span className="kind-dot" aria-hidden="true" />
      <span className="tree-label">{label || "Untitled"}</span>
      {count !== undefined && count > 0 && (
        <span className="nav-count" aria-label={countLabel}>
          {count}
        </span>
      )}
    </button>
  );
}

function Goals({ goals, ...rest }: { goals: GoalRef[]; focused: PaneState | undefined; onOpen: Props["onOpen"] }) {
  return goals.map((g) => (
    <li key={`g-${g.id}`}>
      <Item kind="goal" colour="goal" id={g.id} label={g.title} {...rest} />
    </li>
  ));
}

function Projects({ projects, ...rest }: { projects: ProjectRef[]; focused: PaneState | undefined; onOpen: Props["onOpen"] }) {
  return projects.map((p) => (
    <li key={`p-${p.id}`}>
      <Item kind="zov_block" colour={p.blockType} id={p.id} label={p.title} count={p.open} countLabel={`${p.open} open`} {...rest} />
    </li>
  ));
}

/**
 * The planner's part of the sidebar: categories in the order the core serves them, each with its
 * goals, projects and experiments, then the goals and projects in no category. Counts are the
 * core's (open actions beside projects, open loose actions beside categories).
 */
export function SidebarTree({ tree, settings, focused, onOpen }: Props) {
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  if (!tree) return null;
  const common = { focused, onOpen };
  const showGoals = settings.featureGoals;
  // With categories switched off, everything is listed once without them, in the served order.
  const loose = settings.featureCategories ? tree.uncategorized : flatten(tree);
  const hasLoose = (showGoals && loose.goals.length > 0) || loose.projects.length > 0;
  return (
    <div className="nav-group planner-tree" data-testid="planner-tree">
      {settings.featureCategories && tree.categories.length > 0 && (
        <>
          <h2 className="nav-heading">Categories</h2>
          <ul>
            {tree.categories.map((c) => {
              const closed = collapsed.has(c.id);
              const hasChildren = c.goals.length + c.projects.length + c.experiments.length > 0;
              return (
                <li key={c.id} className="tree-branch">
                  <div className="tree-row">
                    <button
                      type="button"
                      className="tree-toggle"
                      aria-label={closed ? `Expand ${c.name}` : `Collapse ${c.name}`}
                      aria-expanded={!closed}
                      disabled={!hasChildren}
                      onClick={() =>
                        setCollapsed((s) => {
                          const next = new Set(s);
                          if (next.has(c.id)) next.delete(c.id);
                          else next.add(c.id);
                          return next;
                        })
                      }
                    >
                      <span aria-hidden="true">{hasChildren ? (closed ? "▸" : "▾") : ""}</span>
                    </button>
                    <Item kind="category" colour="category" id={c.id} label={c.name} count={c.openLoose} countLabel={`${c.openLoose} open loose actions`} {...common} />
                  </div>
                  {!closed && hasChildren && (
                    <ul className="tree-children">
                      {showGoals && <Goals goals={c.goals} {...common} />}
                      <Projects projects={c.projects} {...common} />
                      {settings.featureExperiments &&
                        c.experiments.map((x) => (
                          <li key={`x-${x.id}`}>
                            <Item kind="experiment" colour="experiment" id={x.id} label={x.label} {...common} />
                          </li>
                        ))}
                    </ul>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {hasLoose && (
        <>
          <h2 className="nav-heading">{settings.featureCategories ? "Not in a category" : "Goals and projects"}</h2>
          <ul>
            {showGoals && <Goals goals={loose.goals} {...common} />}
            <Projects projects={loose.projects} {...common} />
          </ul>
        </>
      )}
    </div>
  );
}

function flatten(tree: SidebarTreeData): { goals: GoalRef[]; projects: ProjectRef[] } {
  const once = <T extends { id: string }>(lists: T[][]) => {
    const seen = new Set<string>();
    return lists.flat().filter((x) => !seen.has(x.id) && seen.add(x.id));
  };
  return {
    goals: once([...tree.categories.map((c) => c.goals), tree.uncategorized.goals]),
    projects: once([...tree.categories.map((c) => c.projects), tree.uncategorized.projects]),
  };
}
