// The shapes the core serves for the application shell. The core owns every rule about them;
// the pages draw them and send intents back ("layout.*" and "shell.shortcut" calls).

export interface Detail {
  kind: string;
  id: string;
}

export interface PaneState {
  id: string;
  view: string;
  detail?: Detail;
  perspective?: string;
  canGoBack: boolean;
  board: boolean;
}

export interface LayoutState {
  sidebarWidth: number;
  sidebarCollapsed: boolean;
  panes: PaneState[];
  focusedPaneId: string;
  paneSplit: number;
  settingsOpen: boolean;
  settingsPage: string;
  drawerOpen: boolean;
  helpOpen: boolean;
  compactLayout: boolean;
  selectedNavToken: string | null;
  activeWorkspaceId: string | null;
  address: string;
}

export interface CommandItem {
  token: string;
  label: string;
  view?: string;
  perspective?: string;
}

export interface CommandGroup {
  name: string;
  items: CommandItem[];
}

export interface CommandList {
  /** The palette's groups: saved perspectives, then enabled screens. */
  groups: CommandGroup[];
  /** The sidebar's entries in screen order, the actions screen standing as its perspectives. */
  sidebar: CommandItem[];
}

export interface Shortcut {
  keys: string;
  command: string;
  label: string;
  whileTyping: boolean;
  event?: string;
  feature?: string;
}

export type WorkspaceState =
  | { state: "starting" }
  | { state: "entry"; error?: string }
  | { state: "open"; id: string; name: string }
  | { state: "blocked"; reason: string; title: string; text: string };

// Presentation only: how a settings page is titled in the drawer's list.
export const SETTINGS_PAGES: { id: string; label: string }[] = [
  ["account", "Account"],
  ["general", "General"],
  ["features", "Features"],
  ["notifications", "Notifications"],
  ["privacy", "Privacy"],
  ["devices", "Devices"],
  ["sync", "Sync"],
  ["morning", "Morning"],
  ["kanban", "Board"],
  ["perspectives", "Perspectives"],
  ["tags", "Tags"],
  ["feature-categories", "Categories"],
  ["feature-goals", "Goals"],
  ["feature-projects", "Projects"],
  ["feature-actions", "Actions"],
  ["feature-habits", "Habits"],
  ["feature-reviews", "Reviews"],
  ["feature-experiments", "Experiments"],
  ["feature-logbook", "Logbook"],
  ["feature-people", "People"],
  ["feature-countdowns", "Countdowns"],
  ["feature-scratchpad", "Scratchpad"],
  ["feature-wiki", "Wiki"],
  ["debug", "Sync debug"],
].map(([id, label]) => ({ id, label }));
