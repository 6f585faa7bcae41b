import type { PaneState } from "../shell/types";
import { CategoryPage, GoalPage, ProjectPage } from "./Details";
import { usePlannerEnv } from "./env";
import { ActionsScreen, InboxScreen } from "./ListScreens";
import { CategoriesScreen, GoalsScreen, PeopleScreen, ProjectsScreen } from "./Records";

const VIEWS = new Set(["inbox", "actions", "blocks", "goals", "categories", "people"]);
const DETAILS = new Set(["zov_block", "category", "goal"]);

/** Whether the planner draws this pane (when a PlannerProvider is there). */
export function isPlannerPane(pane: PaneState): boolean {
  return pane.detail ? DETAILS.has(pane.detail.kind) : VIEWS.has(pane.view);
}

/** The planner screen a pane shows, or null when its view or detail is not the planner's. */
export function PlannerScreen({ pane, title }: { pane: PaneState; title: string }) {
  const env = usePlannerEnv();
  if (!env || !isPlannerPane(pane)) return null;
  if (pane.detail) {
    const { kind, id } = pane.detail;
    // Keyed by id so a pane that moves to another record starts with fresh drafts.
    if (kind === "zov_block") return <ProjectPage key={id} id={id} />;
    if (kind === "category") return <CategoryPage key={id} id={id} />;
    if (kind === "goal") return <GoalPage key={id} id={id} />;
    return null;
  }
  switch (pane.view) {
    case "inbox":
      return <InboxScreen title={title} />;
    case "actions":
      return <ActionsScreen key={pane.perspective} title={title} perspective={pane.perspective} />;
    case "blocks":
      return <ProjectsScreen title={title} />;
    case "goals":
      return <GoalsScreen title={title} />;
    case "categories":
      return <CategoriesScreen title={title} />;
    case "people":
      return <PeopleScreen title={title} />;
    default:
      return null;
  }
}
