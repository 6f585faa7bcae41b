import { PANES, type PaneId } from "../components/Sidebar";

export function Placeholder({ pane }: { pane: PaneId }) {
  const label = PANES.find((p) => p.id === pane)?.label ?? "";
  return (
    <section>
      <h1>{label}</h1>
      <p className="muted">Nothing here yet.</p>
    </section>
  );
}
