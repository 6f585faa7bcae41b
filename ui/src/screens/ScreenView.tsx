import { usePlannerEnv } from "../planner/env";
import { isPlannerPane, PlannerScreen } from "../planner/PlannerScreen";
import type { PaneState } from "../shell/types";

const DETAIL_LABELS: Record<string, string> = {
  category: "Category",
  goal: "Goal",
  zov_block: "Project",
  experiment: "Experiment",
  habit: "Habit",
  review: "Review",
  review_entry: "Review",
};

/** What one pane shows. The screens themselves arrive with their own areas. */
export function ScreenView({ pane, title }: { pane: PaneState; title: string }) {
  const planner = usePlannerEnv();
  if (planner && isPlannerPane(pane)) return <PlannerScreen pane={pane} title={title} />;
  return (
    <section className="screen" aria-label={title}>
      <h1 className="screen-title">{title}</h1>
      {pane.detail ? (
        <p className="muted">
          {DETAIL_LABELS[pane.detail.kind] ?? "Record"} <code>{pane.detail.id}</code>
        </p>
      ) : (
        <p className="muted">{pane.board ? "Shown as a board." : "Nothing here yet."}</p>
      )}
    </section>
  );
}
