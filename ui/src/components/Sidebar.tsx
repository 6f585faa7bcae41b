export type PaneId =
  | "inbox"
  | "today"
  | "week"
  | "projects"
  | "goals"
  | "categories"
  | "habits"
  | "calendar"
  | "reviews"
  | "logbook";

export const PANES: { id: PaneId; label: string }[] = [
  { id: "inbox", label: "Inbox" },
  { id: "today", label: "Today" },
  { id: "week", label: "This week" },
  { id: "projects", label: "Projects" },
  { id: "goals", label: "Goals" },
  { id: "categories", label: "Categories" },
  { id: "habits", label: "Habits" },
  { id: "calendar", label: "Calendar" },
  { id: "reviews", label: "Reviews" },
  { id: "logbook", label: "Logbook" },
];

export function Sidebar({ current, onSelect }: { current: PaneId; onSelect: (id: PaneId) => void }) {
  return (
    <nav className="sidebar" aria-label="Sections">
      <div className="brand">
        <img src="./icons/logo-5.svg" alt="" width={28} height={28} />
        <span>Brightwell</span>
      </div>
      <ul>
        {PANES.map((p) => (
          <li key={p.id}>
            <button
              type="button"
              className={p.id === current ? "active" : undefined}
              aria-current={p.id === current ? "page" : undefined}
              onClick={() => onSelect(p.id)}
            >
              {p.label}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
