import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { actionRow, listResult, MOVE_TARGETS, PLANNER_SETTINGS } from "../test/fakeCore";
import { renderPlanner } from "../test/plannerHarness";
import { InboxScreen } from "./ListScreens";

const NOWHERE = "These have nowhere to go yet. A project or a category gives them a home.";
const EMPTY = "Inbox zero, nothing unfiled. Click anywhere to add an action.";

function inbox(rows: unknown[], banner: unknown, emptyText: string | null = null) {
  return listResult("inbox", rows, { banner, emptyText });
}

function setup(value: unknown, calls: Record<string, unknown> = {}) {
  return renderPlanner(<InboxScreen title="Inbox" />, calls, {
    "planner.list": value,
    "planner.settings": PLANNER_SETTINGS,
    "planner.moveTargets": MOVE_TARGETS,
  });
}

const BANNERS: [string, unknown, string | null, string[]][] = [
  ["nowhere to file", { kind: "nowhere", text: NOWHERE, count: 2 }, NOWHERE, ["New project", "New category"]],
  [
    "one to file",
    { kind: "file", text: "1 unfiled action. File each one under a project or a category.", count: 1 },
    "1 unfiled action. File each one under a project or a category.",
    ["Move to…"],
  ],
  ["empty", null, null, []],
];

describe("Inbox", () => {
  it.each(BANNERS)("draws the banner for %s", async (_name, banner, text, buttons) => {
    const rows = banner ? [actionRow("a"), actionRow("b")] : [];
    setup(inbox(rows, banner, rows.length === 0 ? EMPTY : null));
    await screen.findByRole("heading", { name: "Inbox" });
    expect((await screen.findByTestId("inbox-count")).textContent).toBe(`${rows.length} unfiled`);
    if (text === null) {
      expect(screen.queryByTestId("inbox-banner")).toBeNull();
      expect(screen.getByText(EMPTY)).toBeTruthy();
      return;
    }
    const node = screen.getByTestId("inbox-banner");
    expect(within(node).getByText(text)).toBeTruthy();
    expect(within(node).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(screen.queryByText(EMPTY)).toBeNull();
  });

  it("creates a project or a category from the banner and opens it beside the Inbox", async () => {
    const { core, intents } = setup(inbox([actionRow("a")], { kind: "nowhere", text: NOWHERE, count: 1 }), {
      "planner.createProject": { id: "p5" },
      "planner.createCategory": { id: "c5" },
    });
    fireEvent.click(await screen.findByRole("button", { name: "New project" }));
    fireEvent.click(screen.getByRole("button", { name: "New category" }));
    await waitFor(() => expect(intents).toHaveLength(2));
    expect(core.calls("planner.createProject")).toEqual([{ blockType: "project" }]);
    expect(core.calls("planner.createCategory")).toEqual([{}]);
    expect(intents).toEqual([
      { name: "openDetailBeside", args: { detail: { kind: "zov_block", id: "p5" }, token: "zov_block:p5", view: "inbox" } },
      { name: "openDetailBeside", args: { detail: { kind: "category", id: "c5" }, token: "category:c5", view: "inbox" } },
    ]);
  });

  it("walks the Inbox item by item with Move to… and stops when it is filed", async () => {
    const banner = { kind: "file", text: "2 unfiled actions. File each one under a project or a category.", count: 2 };
    const { core } = setup(inbox([actionRow("a"), actionRow("b")], banner), { "planner.moveActions": null });
    fireEvent.click(within(await screen.findByTestId("inbox-banner")).getByRole("button", { name: "Move to…" }));
    let picker = await screen.findByRole("dialog", { name: "Move to" });
    expect(picker.closest("[data-testid=action-row]")?.getAttribute("data-id")).toBe("a");
    await waitFor(() => expect(within(picker).getAllByRole("option")).toHaveLength(5));
    fireEvent.click(within(picker).getByRole("option", { name: /Paint the kitchen/ }));
    // The next item is offered before the core's fresh list arrives, and again after it.
    await waitFor(() => expect(screen.getByRole("dialog", { name: "Move to" }).closest("[data-testid=action-row]")?.getAttribute("data-id")).toBe("b"));
    act(() => core.push("planner.list", inbox([actionRow("b")], { ...banner, count: 1 })));
    picker = screen.getByRole("dialog", { name: "Move to" });
    await waitFor(() => expect(within(picker).getAllByRole("option")).toHaveLength(5));
    fireEvent.click(within(picker).getByRole("option", { name: /Health/ }));
    await waitFor(() => expect(core.calls("planner.moveActions")).toHaveLength(2));
    expect(core.calls("planner.moveActions")).toEqual([
      { ids: ["a"], target: { kind: "project", id: "p2" } },
      { ids: ["b"], target: { kind: "category", id: "c2" } },
    ]);
    act(() => core.push("planner.list", inbox([], null, EMPTY)));
    expect(screen.queryByRole("dialog", { name: "Move to" })).toBeNull();
  });

  it("ends the walk on Escape without moving anything", async () => {
    const banner = { kind: "file", text: "2 unfiled actions. File each one under a project or a category.", count: 2 };
    const { core } = setup(inbox([actionRow("a"), actionRow("b")], banner), { "planner.moveActions": null });
    fireEvent.click(within(await screen.findByTestId("inbox-banner")).getByRole("button", { name: "Move to…" }));
    const input = await screen.findByRole("combobox", { name: "Move to" });
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Move to" })).toBeNull());
    expect(core.calls("planner.moveActions")).toEqual([]);
  });

  it("focuses the new action's title after Enter, also when the core answers an existing empty one", async () => {
    const { core } = setup(inbox([actionRow("a"), actionRow("e", { title: "" })], null), { "planner.createAction": { id: "e" } });
    const rows = await screen.findAllByTestId("action-row");
    fireEvent.mouseDown(rows[0]);
    fireEvent.keyDown(rows[0], { key: "Enter" });
    await waitFor(() => expect(core.calls("planner.createAction")).toEqual([{ list: "inbox", after: "a" }]));
    await waitFor(() => expect(document.activeElement).toBe(within(rows[1]).getByLabelText("Action title")));
  });

  it("adds an action when the empty Inbox is clicked", async () => {
    const { core } = setup(inbox([], null, EMPTY), { "planner.createAction": { id: "n1" } });
    fireEvent.click(await screen.findByText(EMPTY));
    await waitFor(() => expect(core.calls("planner.createAction")).toEqual([{ list: "inbox" }]));
    act(() => core.push("planner.list", inbox([actionRow("n1", { title: "" })], null)));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Action title")));
  });
});
