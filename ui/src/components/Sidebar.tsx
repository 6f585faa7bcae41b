import type { ReactNode } from "react";
import type { CommandList, PaneState } from "../shell/types";

interface Props {
  commands: CommandList | undefined;
  focused: PaneState | undefined;
  selectedToken: string | null;
  width: number;
  compact: boolean;
  open: boolean;
  onNavigate: (token: string) => void;
  onClose: () => void;
  /** Counts drawn beside screen entries, by navigation token (the Inbox's unfiled actions). */
  counts?: Record<string, number>;
  /** Drawn after the screens: the planner's tree of categories, goals and projects. */
  children?: ReactNode;
}

function isCurrent(item: { token: string; view?: string; perspective?: string }, pane: PaneState | undefined, selected: string | null) {
  if (selected) return selected === item.token;
  if (!pane || pane.detail) return false;
  if (item.perspective) return pane.view === "actions" && pane.perspective === item.perspective;
  return item.view === pane.view;
}

/**
 * The screens in the order the core gives for the sidebar (the actions screen as its perspectives).
 * In the compact layout it is a drawer over a dimmed page.
 */
export function Sidebar({ commands, focused, selectedToken, width, compact, open, onNavigate, onClose, counts, children }: Props) {
  if (compact && !open) return null;
  const nav = (
    <nav
      className={compact ? "sidebar sidebar-drawer" : "sidebar"}
      aria-label="Screens"
      style={compact ? undefined : { width }}
      onKeyDown={(e) => {
        if (compact && e.key === "Escape") onClose();
      }}
    >
      <div className="brand">
        <img src="./icons/logo-5.svg" alt="" width={24} height={24} />
        <span>Brightwell</span>
      </div>
      <ul className="nav-group">
        {(commands?.sidebar ?? []).map((item) => {
          const current = isCurrent(item, focused, selectedToken);
          return (
            <li key={item.token} className="nav-row">
              <button
                type="button"
                className={current ? "nav-item active" : "nav-item"}
                aria-current={current ? "page" : undefined}
                onClick={() => onNavigate(item.token)}
              >
                {item.label}
              </button>
              {counts?.[item.token] ? (
                <span className="nav-count" data-testid={`nav-count-${item.token}`}>
                  {counts[item.token]}
                </span>
              ) : null}
            </li>
          );
        })}
      </ul>
      {children}
    </nav>
  );
  if (!compact) return nav;
  return (
    <div className="drawer-layer">
      <div className="scrim" data-testid="scrim" onClick={onClose} />
      {nav}
    </div>
  );
}
