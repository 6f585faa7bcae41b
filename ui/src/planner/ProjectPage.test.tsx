import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { actionRow, listResult, PLANNER_SETTINGS } from "../test/fakeCore";
import { renderPlanner } from "../test/plannerHarness";
import { CategoryPage, ProjectPage } from "./Details";

const PROJECT = {
  id: "p1",
  title: "Paint the kitchen",
  result: "Walls are white",
  purpose: null,
  blockType: "project",
  blockTypeLabel: "Project",
  status: "in_progress",
  statusLabel: "In progress",
  timeframe: null,
  timeframeLabel: null,
  dueDate: "2031-05-01",
  dueLabel: { text: "in 3d", tone: "normal" },
  importance: 2,
  archived: false,
  categories: [{ id: "c1", name: "Home" }],
  goals: [],
  open: 2,
};
const OPTIONS = {
  projectStatuses: [
    { value: "captured", label: "Captured" },
    { value: "in_progress", label: "In progress" },
    { value: "done", label: "Done" },
  ],
  goalStatuses: [],
  timeframes: [{ value: "week", label: "This week" }],
  blockTypes: [
    { value: "project", label: "Project" },
    { value: "responsibility", label: "Responsibility" },
  ],
};
const MENU_PROMPT = {
  title: "Archive “Paint the kitchen”?",
  text: "2 actions are still open.",
  open: 2,
  choices: ["markDone", "archiveWith"],
  cancelLabel: "Cancel",
  confirmLabel: "Archive",
};

function setup(calls: Record<string, unknown>, settings = PLANNER_SETTINGS) {
  return renderPlanner(<ProjectPage id="p1" />, calls, {
    "planner.project": PROJECT,
    "planner.list": listResult("project", [actionRow("a", { projectId: "p1", scope: "block" })]),
    "planner.options": OPTIONS,
    "planner.categories": [
      { id: "c1", name: "Home", importance: 1, openLoose: 0, projects: 1, goals: 0 },
      { id: "c2", name: "Work", importance: 2, openLoose: 0, projects: 0, goals: 0 },
    ],
    "planner.goals": [],
    "planner.settings": settings,
  });
}

describe("Project page", () => {
  it("draws the project's fields and actions, and saves an edited field once", async () => {
    const { core } = setup({ "planner.updateProject": null, "planner.linkProject": null });
    const title = await screen.findByLabelText("Project title");
    expect((title as HTMLInputElement).value).toBe("Paint the kitchen");
    expect((screen.getByLabelText("Result") as HTMLTextAreaElement).value).toBe("Walls are white");
    expect(screen.getByText("in 3d")).toBeTruthy();
    expect(screen.getAllByTestId("action-row").map((r) => r.dataset.id)).toEqual(["a"]);
    const purpose = screen.getByLabelText("Purpose");
    fireEvent.focus(purpose);
    fireEvent.change(purpose, { target: { value: "A brighter morning" } });
    fireEvent.blur(purpose);
    fireEvent.change(await screen.findByRole("combobox", { name: "Add to a category" }), { target: { value: "c2" } });
    fireEvent.click(screen.getByRole("button", { name: "Remove Home" }));
    await waitFor(() => expect(core.calls("planner.linkProject")).toHaveLength(2));
    expect(core.calls("planner.updateProject")).toEqual([{ id: "p1", purpose: "A brighter morning" }]);
    expect(core.calls("planner.linkProject")).toEqual([
      { id: "p1", categoryId: "c2", on: true },
      { id: "p1", categoryId: "c1", on: false },
    ]);
  });

  it("asks the core's archive question from the menu and archives with the chosen handling", async () => {
    const { core } = setup({ "planner.archivePrompt": MENU_PROMPT, "planner.archiveProject": null });
    fireEvent.click(await screen.findByRole("button", { name: "Record menu" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Archive" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Archive “Paint the kitchen”?" });
    expect(within(dialog).getByText("2 actions are still open.")).toBeTruthy();
    expect(within(dialog).getByRole("radio", { name: "Mark them done" })).toHaveProperty("checked", true);
    fireEvent.click(within(dialog).getByRole("radio", { name: "Archive them with the project" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Archive" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(core.calls("planner.archivePrompt")).toEqual([{ id: "p1" }]);
    expect(core.calls("planner.archiveProject")).toEqual([{ id: "p1", markDone: false }]);
  });

  it("offers to archive after a final status and keeps the project when asked to", async () => {
    const prompt = { ...MENU_PROMPT, title: "“Paint the kitchen” is Done. Archive it?", cancelLabel: "Keep it visible" };
    const { core } = setup({ "planner.setProjectStatus": { prompt }, "planner.archiveProject": null });
    fireEvent.change(await screen.findByRole("combobox", { name: "Status" }), { target: { value: "done" } });
    const dialog = await screen.findByRole("alertdialog", { name: prompt.title });
    fireEvent.click(within(dialog).getByRole("button", { name: "Keep it visible" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(core.calls("planner.setProjectStatus")).toEqual([{ id: "p1", status: "done" }]);
    expect(core.calls("planner.archiveProject")).toEqual([]);
  });

  it("deletes only after the confirmation and then shows the projects", async () => {
    const text = 'Delete "Paint the kitchen"? This cannot be undone.';
    const { core, intents } = setup({ "planner.deletePrompt": { text }, "planner.deleteRecord": null });
    fireEvent.click(await screen.findByRole("button", { name: "Record menu" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete…" }));
    const dialog = await screen.findByRole("alertdialog");
    await within(dialog).findByText(text);
    expect(core.calls("planner.deleteRecord")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(core.calls("planner.deleteRecord")).toEqual([{ kind: "project", id: "p1" }]));
    expect(intents).toEqual([{ name: "openView", args: { view: "blocks" } }]);
  });
});

describe("Depth switches", () => {
  const CATEGORY = {
    id: "c1",
    name: "Home",
    vision: "A calm house",
    standard: "Tidy on Sundays",
    importance: 1,
    reviewedToday: false,
    goals: [],
    projects: [],
    openLoose: 0,
  };
  const renderCategory = (depthCategoryPurpose: boolean) =>
    renderPlanner(<CategoryPage id="c1" />, {}, {
      "planner.category": CATEGORY,
      "planner.list": listResult("category", []),
      "planner.settings": { ...PLANNER_SETTINGS, depthCategoryPurpose },
    });

  it.each([
    [true, true],
    [true, false],
    [false, true],
    [false, false],
  ])("a project shows result and purpose only with its switch (%s) and status only with its own (%s)", async (purpose, status) => {
    const { core } = setup({}, { ...PLANNER_SETTINGS, depthProjectPurpose: purpose, depthProjectStatus: status });
    await screen.findByLabelText("Project title");
    await waitFor(() => expect(core.sent.some((m) => m.subscribe === "planner.settings")).toBe(true));
    await waitFor(() => expect(screen.queryByLabelText("Result") !== null).toBe(purpose));
    expect(screen.queryByLabelText("Purpose") !== null).toBe(purpose);
    await waitFor(() => expect(screen.queryByRole("combobox", { name: "Status" }) !== null).toBe(status));
    expect(screen.getByRole("combobox", { name: "Type" })).toBeTruthy();
  });

  it.each([[true], [false]])("a category shows vision and standard only with its switch (%s)", async (on) => {
    renderCategory(on);
    await screen.findByTestId("category-page");
    await waitFor(() => expect(screen.queryByLabelText("Vision") !== null).toBe(on));
    expect(screen.queryByLabelText("Standard") !== null).toBe(on);
  });
});
