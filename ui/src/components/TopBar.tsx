import type { Bridge } from "../bridge/bridge";
import { WorkspacePicker } from "./WorkspacePicker";

interface Props {
  bridge: Bridge;
  workspaceName: string;
  compact: boolean;
  panes: number;
  onMenu: () => void;
  onPalette: () => void;
  onSplit: () => void;
  onSettings: () => void;
}

export function TopBar({ bridge, workspaceName, compact, panes, onMenu, onPalette, onSplit, onSettings }: Props) {
  return (
    <header className="topbar">
      <button type="button" className="icon-button" aria-label={compact ? "Open the menu" : "Show or hide the sidebar"} onClick={onMenu}>
        <span aria-hidden="true">☰</span>
      </button>
      <WorkspacePicker bridge={bridge} workspaceName={workspaceName} />
      <button type="button" className="palette-button" onClick={onPalette}>
        <span>Search and commands</span>
        <kbd>Ctrl K</kbd>
      </button>
      <div className="topbar-actions">
        {!compact && (
          <button type="button" className="ghost-button" onClick={onSplit} aria-pressed={panes === 2}>
            {panes === 2 ? "Single pane" : "Split"}
          </button>
        )}
        <button type="button" className="ghost-button" onClick={onSettings}>
          Settings
        </button>
      </div>
    </header>
  );
}
