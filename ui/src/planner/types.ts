// The planner's shapes as the core serves them (docs/planner-bridge.md). The core computes every
// rule (listing, order, scores, labels, counts); the pages only draw these and send intents.

export type Tone = "overdue" | "today" | "normal";
export interface Label {
  text: string;
  tone: Tone;
}

export interface TagRef {
  id: string;
  name: string;
  color: string;
}

export interface PersonRef {
  id: string;
  name: string;
  initials: string;
  isSelf: boolean;
}

export interface ActionRow {
  id: string;
  title: string;
  notes: string | null;
  done: boolean;
  important: boolean;
  weekly: boolean;
  deadline: string | null;
  deadlineLabel: Label | null;
  timeEstimate: number | null;
  priorityNumber: number | null;
  sortOrder: number;
  parentId: string | null;
  depth: 0 | 1;
  projectId: string | null;
  projectTitle: string | null;
  categoryId: string | null;
  effectiveCategoryId: string | null;
  categoryName: string | null;
  scope: "block" | "category" | "inbox";
  score: number;
  skipCount: number;
  tags: TagRef[];
  people: PersonRef[];
  subProgress: { done: number; total: number } | null;
}

export type BlockType = "project" | "responsibility";

export interface ProjectRef {
  id: string;
  title: string;
  blockType: BlockType;
  importance: number | null;
  open: number;
  archived: boolean;
}

export interface GoalRef {
  id: string;
  title: string;
  importance: number | null;
  status: string;
  archived: boolean;
}

export interface PlannerSettings {
  depthImportance: boolean;
  depthSkipReasons: boolean;
  depthTimeEstimates: boolean;
  /** The weekly project review ("Review projects" on the Projects screen). */
  depthReviewMode: boolean;
  /** Projects show their status. */
  depthProjectStatus: boolean;
  /** Projects show their result and purpose. */
  depthProjectPurpose: boolean;
  /** Categories show their vision and standard. */
  depthCategoryPurpose: boolean;
  featureGoals: boolean;
  featureCategories: boolean;
  featurePeople: boolean;
  featureExperiments: boolean;
}

export interface SidebarCategory {
  id: string;
  name: string;
  importance: number | null;
  openLoose: number;
  goals: GoalRef[];
  projects: ProjectRef[];
  experiments: { id: string; label: string }[];
}

export interface SidebarTreeData {
  categories: SidebarCategory[];
  uncategorized: { goals: GoalRef[]; projects: ProjectRef[] };
  totals: { categories: number; goals: number; projects: number; experiments: number; inbox: number };
}

export type ListName = "inbox" | "today" | "todayOnly" | "weekly" | "all" | "project" | "category";

export interface ListResult {
  list: ListName;
  id: string | null;
  title: string;
  count: number;
  rows: ActionRow[];
  banner: { kind: "nowhere" | "file"; text: string; count: number } | null;
  emptyText: string | null;
  /** Set when the list is ranked by priority: why moving up or down is not offered there. */
  reorderHint?: string | null;
}

/** One project heading of the grouped action list, with its listed actions. */
export interface GroupedProject {
  id: string;
  title: string;
  blockType: BlockType;
  rows: ActionRow[];
}

/** One group of the grouped action list: a category (in the core's order) or the Inbox. */
export interface ActionGroup {
  kind: "category" | "inbox";
  id: string | null;
  name: string;
  projects: GroupedProject[];
  loose: ActionRow[];
}

export interface GroupedResult {
  groups: ActionGroup[];
}

export interface ProjectDetail {
  id: string;
  title: string;
  result: string | null;
  purpose: string | null;
  blockType: BlockType;
  blockTypeLabel: string;
  status: string | null;
  statusLabel: string | null;
  timeframe: string | null;
  timeframeLabel: string | null;
  dueDate: string | null;
  dueLabel: Label | null;
  importance: number | null;
  archived: boolean;
  categories: { id: string; name: string }[];
  goals: { id: string; title: string }[];
  open: number;
}

export interface CategoryDetail {
  id: string;
  name: string;
  vision: string | null;
  standard: string | null;
  importance: number | null;
  reviewedToday: boolean;
  goals: GoalRef[];
  projects: ProjectRef[];
  openLoose: number;
}

export interface GoalDetail {
  id: string;
  title: string;
  outcome: string | null;
  purpose: string | null;
  strategy: string | null;
  targetDate: string | null;
  targetLabel: Label | null;
  status: string;
  statusLabel: string;
  importance: number | null;
  archived: boolean;
  categories: { id: string; name: string }[];
  projects: ProjectRef[];
}

/** planner.review: categories in review order, each with its projects that are not archived. */
export interface ReviewProject {
  id: string;
  title: string;
  blockType: BlockType;
  open: number;
  reviewedToday: boolean;
}

export interface ReviewCategory {
  id: string;
  name: string;
  reviewedToday: boolean;
  projects: ReviewProject[];
}

export interface ReviewSet {
  categories: ReviewCategory[];
  /** Each project counted once, even when it is listed under two categories. */
  totalProjects: number;
  reviewedToday: number;
  emptyText: string | null;
}

export interface ProjectListRow extends ProjectRef {
  status: string | null;
  statusLabel: string | null;
  dueLabel: Label | null;
  categories: { id: string; name: string }[];
}

export interface GoalListRow extends GoalRef {
  statusLabel: string;
  targetLabel: Label | null;
  categories: { id: string; name: string }[];
}

export interface CategoryListRow {
  id: string;
  name: string;
  importance: number | null;
  openLoose: number;
  projects: number;
  goals: number;
}

export interface PersonRow extends PersonRef {
  notes: string | null;
  assigned: number;
}

export interface MoveTarget {
  kind: "project" | "category" | "inbox";
  id: string | null;
  label: string;
  hint: "Responsibility" | "Block" | "Category" | "";
}

export interface Option {
  value: string;
  label: string;
}

export interface PlannerOptions {
  projectStatuses: Option[];
  goalStatuses: Option[];
  timeframes: Option[];
  blockTypes: Option[];
}

export interface ArchivePrompt {
  title: string;
  text: string;
  open: number;
  choices: ("markDone" | "archiveWith")[];
  cancelLabel: string;
  confirmLabel: string;
}

export type ActionEdit =
  | "toggleDone"
  | "toggleStar"
  | "toggleWeekly"
  | "today"
  | "mustToday"
  | "clearPlan"
  | "clearDeadline"
  | "skip"
  | "assignMe";
