import { Bridge, type Transport } from "../bridge/bridge";
import type { LayoutState } from "../shell/types";

/**
 * A stand-in for the core in component tests: answers calls from `calls` (a value or a function
 * of the args), answers subscriptions from `queries`, records every message, and can push a
 * fresh query result the way the core does.
 */
export function fakeCore(
  calls: Record<string, unknown | ((args: Record<string, unknown>) => unknown)>,
  queries: Record<string, unknown> = {},
) {
  const sent: { id?: number; name?: string; args?: Record<string, unknown>; subscribe?: string; params?: Record<string, unknown>; unsubscribe?: number }[] = [];
  const subscriptions = new Map<string, number>();
  const transport: Transport = async (message) => {
    const m = JSON.parse(message);
    sent.push(m);
    if (typeof m.subscribe === "string") {
      if (!(m.subscribe in queries)) {
        return JSON.stringify({ id: m.id, ok: false, error: { message: `unknown query: ${m.subscribe}`, reason: "unknown_query" } });
      }
      subscriptions.set(m.subscribe, m.id);
      return JSON.stringify({ id: m.id, ok: true, value: queries[m.subscribe] });
    }
    if (m.unsubscribe !== undefined) return JSON.stringify({ id: m.unsubscribe, ok: true, value: null });
    if (!(m.name in calls)) {
      return JSON.stringify({ id: m.id, ok: false, error: { message: `unknown call: ${m.name}`, reason: "unknown_call" } });
    }
    const answer = calls[m.name];
    try {
      const value = typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(m.args ?? {}) : answer;
      return JSON.stringify({ id: m.id, ok: true, value: value ?? null });
    } catch (e) {
      return JSON.stringify({ id: m.id, ok: false, error: e });
    }
  };
  const bridge = new Bridge(transport);
  return {
    bridge,
    sent,
    calls: (name: string) => sent.filter((m) => m.name === name).map((m) => m.args),
    push(query: string, value: unknown) {
      const id = subscriptions.get(query);
      if (id !== undefined) bridge.receive({ event: "query", detail: { id, value } });
    },
  };
}

export function layoutState(overrides: Partial<LayoutState> = {}): LayoutState {
  return {
    sidebarWidth: 256,
    sidebarCollapsed: false,
    panes: [{ id: "pane-1", view: "actions", perspective: "today", canGoBack: false, board: false }],
    focusedPaneId: "pane-1",
    paneSplit: 0.5,
    settingsOpen: false,
    settingsPage: "general",
    drawerOpen: false,
    helpOpen: false,
    compactLayout: false,
    selectedNavToken: null,
    activeWorkspaceId: "w1",
    address: "panes=persp%3Atoday&sizes=1",
    ...overrides,
  };
}

export const COMMANDS = {
  groups: [
    {
      name: "Perspectives",
      items: [
        { token: "actions:today", label: "Today", perspective: "today" },
        { token: "actions", label: "All actions", perspective: "all_actions" },
      ],
    },
    {
      name: "Screens",
      items: [
        { token: "list:inbox", label: "Inbox", view: "inbox" },
        { token: "list:goals", label: "Goals", view: "goals" },
      ],
    },
  ],
  sidebar: [
    { token: "list:inbox", label: "Inbox", view: "inbox" },
    { token: "actions:today", label: "Today", perspective: "today" },
    { token: "actions", label: "All actions", perspective: "all_actions" },
    { token: "list:goals", label: "Goals", view: "goals" },
  ],
};

export const SHORTCUTS = [
  { keys: "$mod+k", command: "palette", label: "Command palette", whileTyping: true, event: "zov:command-palette" },
  { keys: "$mod+\\", command: "split", label: "Split", whileTyping: false },
  { keys: "$mod+1", command: "focusPane1", label: "Focus the first pane", whileTyping: false },
];

// --- Planner fixtures (docs/planner-bridge.md shapes)

export const PLANNER_SETTINGS = {
  depthImportance: true,
  depthSkipReasons: true,
  depthTimeEstimates: true,
  depthReviewMode: true,
  depthProjectStatus: true,
  depthProjectPurpose: true,
  depthCategoryPurpose: true,
  featureGoals: true,
  featureCategories: true,
  featurePeople: true,
  featureExperiments: true,
};

/** One ActionRow as planner.list serves it: an open top-level Inbox action unless overridden. */
export function actionRow(id: string, overrides: Record<string, unknown> = {}) {
  return {
    id,
    title: `Action ${id}`,
    notes: null,
    done: false,
    important: false,
    weekly: false,
    deadline: null,
    deadlineLabel: null,
    timeEstimate: null,
    priorityNumber: null,
    sortOrder: 0,
    parentId: null,
    depth: 0,
    projectId: null,
    projectTitle: null,
    categoryId: null,
    effectiveCategoryId: null,
    categoryName: null,
    scope: "inbox",
    score: 9801,
    skipCount: 0,
    tags: [],
    people: [],
    subProgress: null,
    ...overrides,
  };
}

export function listResult(list: string, rows: unknown[], overrides: Record<string, unknown> = {}) {
  return { list, id: null, title: list, count: rows.length, rows, banner: null, emptyText: null, ...overrides };
}

export const MOVE_TARGETS = [
  { kind: "project", id: "p1", label: "Keep the house", hint: "Responsibility" },
  { kind: "project", id: "p2", label: "Paint the kitchen", hint: "Block" },
  { kind: "category", id: "c1", label: "Home", hint: "Category" },
  { kind: "category", id: "c2", label: "Health", hint: "Category" },
  { kind: "inbox", id: null, label: "Inbox", hint: "" },
];

/** One project as planner.review lists it: a project with nothing open, not reviewed today. */
export function reviewProject(id: string, title: string, overrides: Record<string, unknown> = {}) {
  return { id, title, blockType: "project", open: 0, reviewedToday: false, ...overrides };
}

/**
 * A planner.review answer over these categories; like the core, the totals count a project
 * listed under two categories once.
 */
export function reviewSet(
  categories: { id: string; name: string; reviewedToday?: boolean; projects: ReturnType<typeof reviewProject>[] }[],
  overrides: Record<string, unknown> = {},
) {
  const projects = new Map(categories.flatMap((c) => c.projects.map((p) => [p.id, p] as const)));
  return {
    categories: categories.map((c) => ({ reviewedToday: false, ...c })),
    totalProjects: projects.size,
    reviewedToday: [...projects.values()].filter((p) => p.reviewedToday).length,
    emptyText: categories.length === 0 ? "No categories yet. A review walks categories and the projects in them." : null,
    ...overrides,
  };
}
