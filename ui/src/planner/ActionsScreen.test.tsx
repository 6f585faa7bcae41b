import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { actionRow, listResult, MOVE_TARGETS, PLANNER_SETTINGS } from "../test/fakeCore";
import { renderPlanner } from "../test/plannerHarness";
import { ActionsScreen } from "./ListScreens";

const row = (id: string, title: string) => actionRow(id, { title });

// Two categories and the Inbox, as planner.grouped serves them: projects and a responsibility
// under headings, loose rows last; "Zeta" first shows the core's order is kept, not sorted.
const GROUPED = {
  groups: [
    {
      kind: "category",
      id: "c2",
      name: "Zeta",
      projects: [
        { id: "p1", title: "Garden", blockType: "project", rows: [row("a1", "Dig beds"), row("a2", "Buy seeds")] },
        { id: "p2", title: "Health", blockType: "responsibility", rows: [row("a3", "Book dentist")] },
      ],
      loose: [row("a4", "Sort the shed")],
    },
    { kind: "category", id: "c1", name: "Alpha", projects: [], loose: [row("a5", "Call the bank")] },
    {
      kind: "inbox",
      id: null,
      name: "Inbox",
      projects: [{ id: "p3", title: "Side thing", blockType: "project", rows: [row("a6", "Sketch logo")] }],
      loose: [row("a7", "Unfiled idea")],
    },
  ],
};

const FLAT = listResult("all", [row("f1", "Flat one"), row("f2", "Flat two")]);

function setup(grouped: unknown = GROUPED, shown = "all_actions", calls: Record<string, unknown> = {}) {
  const queries: Record<string, unknown> = {
    "planner.list": FLAT,
    "planner.settings": PLANNER_SETTINGS,
    "planner.moveTargets": MOVE_TARGETS,
  };
  if (grouped !== null) queries["planner.grouped"] = grouped;
  return renderPlanner(<ActionsScreen title="All actions" perspective={shown} />, calls, queries);
}

const titlesIn = (el: HTMLElement) => within(el).queryAllByLabelText("Action title").map((i) => (i as HTMLInputElement).value);
const groupHeadings = () => screen.queryAllByRole("heading", { level: 2 });
const subscriptions = (core: ReturnType<typeof setup>["core"], name: string) =>
  core.sent.filter((m) => m.subscribe === name).map((m) => m.params);

describe("All actions, grouped", () => {
  it("draws a heading per group in the core's order, with its projects and rows beneath", async () => {
    const { core } = setup();
    await screen.findByRole("heading", { name: "Zeta" });
    expect(subscriptions(core, "planner.grouped")).toEqual([{ list: "all", sortByImportance: false }]);
    expect(subscriptions(core, "planner.list")).toEqual([]);

    expect(groupHeadings().map((h) => [h.textContent, h.className])).toEqual([
      ["Zeta", "group-heading kind-category"],
      ["Alpha", "group-heading kind-category"],
      ["Inbox", "group-heading kind-inbox"],
    ]);

    const groups = screen.getAllByTestId("action-group");
    const layout = groups.map((g) => ({
      group: g.getAttribute("data-kind"),
      projects: within(g)
        .queryAllByTestId("group-project")
        .map((p) => [within(p).getByRole("heading", { level: 3 }).textContent, within(p).getByRole("heading", { level: 3 }).getAttribute("data-kind"), titlesIn(p)]),
      all: titlesIn(g),
    }));
    expect(layout).toEqual([
      {
        group: "category",
        projects: [
          ["Garden", "project", ["Dig beds", "Buy seeds"]],
          ["Health", "responsibility", ["Book dentist"]],
        ],
        all: ["Dig beds", "Buy seeds", "Book dentist", "Sort the shed"],
      },
      { group: "category", projects: [], all: ["Call the bank"] },
      { group: "inbox", projects: [["Side thing", "project", ["Sketch logo"]]], all: ["Sketch logo", "Unfiled idea"] },
    ]);
    // Each block is its own list; the loose rows come after the group's projects.
    expect(titlesIn(screen.getByRole("grid", { name: "Zeta actions" }))).toEqual(["Sort the shed"]);
    expect(titlesIn(screen.getByRole("grid", { name: "Health actions" }))).toEqual(["Book dentist"]);
    expect(titlesIn(screen.getByRole("grid", { name: "Inbox actions" }))).toEqual(["Unfiled idea"]);
  });

  it("creates a new action in the project of the block it was made in", async () => {
    const { core } = setup(GROUPED, "all_actions", { "planner.createAction": { id: "new" } });
    const garden = await screen.findByRole("grid", { name: "Garden actions" });
    const first = within(garden).getAllByTestId("action-row")[0];
    fireEvent.focus(first);
    fireEvent.keyDown(first, { key: "Enter" });
    await waitFor(() => expect(core.calls("planner.createAction")).toHaveLength(1));
    expect(core.calls("planner.createAction")[0]).toMatchObject({ list: "project", id: "p1" });
  });

  it("shows the flat list when grouping is off, and groups again when it is back on", async () => {
    const { core } = setup();
    await screen.findByRole("heading", { name: "Zeta" });
    const toggle = screen.getByRole("checkbox", { name: "Group by category" }) as HTMLInputElement;
    expect(toggle.checked).toBe(true);

    fireEvent.click(toggle);
    const flat = await screen.findByRole("grid", { name: "All actions actions" });
    expect(titlesIn(flat)).toEqual(["Flat one", "Flat two"]);
    expect(groupHeadings()).toEqual([]);
    expect(screen.queryByRole("checkbox", { name: "Sort by importance" })).toBeNull();
    expect(subscriptions(core, "planner.list")).toEqual([{ list: "all" }]);
    // The grouped query is no longer watched.
    const groupedId = core.sent.find((m) => m.subscribe === "planner.grouped")!.id;
    expect(core.sent.some((m) => m.unsubscribe === groupedId)).toBe(true);

    fireEvent.click(screen.getByRole("checkbox", { name: "Group by category" }));
    await screen.findByRole("heading", { name: "Zeta" });
    expect(screen.queryByRole("grid", { name: "All actions actions" })).toBeNull();
  });

  it("re-subscribes sorted by importance and draws the new order; the choice outlives a grouping toggle", async () => {
    const { core } = setup();
    await screen.findByRole("heading", { name: "Zeta" });
    fireEvent.click(screen.getByRole("checkbox", { name: "Sort by importance" }));
    await waitFor(() =>
      expect(subscriptions(core, "planner.grouped")).toEqual([
        { list: "all", sortByImportance: false },
        { list: "all", sortByImportance: true },
      ]),
    );
    await screen.findByRole("heading", { name: "Zeta" });
    act(() => core.push("planner.grouped", { groups: [GROUPED.groups[1], GROUPED.groups[0]] }));
    await waitFor(() => expect(groupHeadings().map((h) => h.textContent)).toEqual(["Alpha", "Zeta"]));

    fireEvent.click(screen.getByRole("checkbox", { name: "Group by category" }));
    await screen.findByRole("grid", { name: "All actions actions" });
    fireEvent.click(screen.getByRole("checkbox", { name: "Group by category" }));
    expect((await screen.findByRole("checkbox", { name: "Sort by importance" }) as HTMLInputElement).checked).toBe(true);
    await waitFor(() => expect(subscriptions(core, "planner.grouped").at(-1)).toEqual({ list: "all", sortByImportance: true }));
  });

  it.each([
    ["Zeta", { kind: "category", id: "c2" }],
    ["Alpha", { kind: "category", id: "c1" }],
    ["Health", { kind: "zov_block", id: "p2" }],
    ["Side thing", { kind: "zov_block", id: "p3" }],
  ])("opens the page of %s from its heading", async (name, detail) => {
    const { intents } = setup();
    fireEvent.click(await screen.findByRole("button", { name }));
    expect(intents).toEqual([{ name: "openDetail", args: { detail, token: `${detail.kind}:${detail.id}` } }]);
  });

  it("draws the Inbox heading as text, not a link", async () => {
    setup();
    const inbox = await screen.findByRole("heading", { name: "Inbox" });
    expect(within(inbox).queryByRole("button")).toBeNull();
  });

  it("shows the core's refusal when the grouped list cannot be had", async () => {
    setup(null);
    expect(await screen.findByText("unknown query: planner.grouped")).toBeTruthy();
  });

  it("keeps Today flat, without the grouping toggles", async () => {
    const { core } = setup(GROUPED, "today");
    await screen.findByRole("grid", { name: "All actions actions" });
    expect(screen.queryByRole("checkbox", { name: "Group by category" })).toBeNull();
    expect(subscriptions(core, "planner.grouped")).toEqual([]);
    expect(subscriptions(core, "planner.list")).toEqual([{ list: "today" }]);
  });
});

describe("Ranked lists", () => {
  const HINT = "This list is ranked by priority, so its order can't be changed here. Reorder actions in their project, category or the Inbox.";

  it.each([["ArrowUp"], ["ArrowDown"]])("Alt+%s shows the core's hint and sends nothing", async (key) => {
    const today = listResult("today", [row("t1", "First"), row("t2", "Second")], { reorderHint: HINT });
    const { core, notices } = renderPlanner(<ActionsScreen title="Today" perspective="today" />, {}, {
      "planner.list": today,
      "planner.settings": PLANNER_SETTINGS,
      "planner.moveTargets": MOVE_TARGETS,
    });
    const grid = await screen.findByRole("grid", { name: "Today actions" });
    const second = within(grid).getAllByTestId("action-row").find((r) => r.dataset.id === "t2")!;
    fireEvent.mouseDown(second);
    fireEvent.keyDown(second, { key, altKey: true });
    await waitFor(() => expect(notices).toEqual([HINT]));
    expect(core.sent.filter((m) => m.name === "planner.reorderAction")).toEqual([]);
  });
});
