import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { actionRow, MOVE_TARGETS, PLANNER_SETTINGS } from "../test/fakeCore";
import { renderPlanner } from "../test/plannerHarness";
import { ActionList } from "./ActionList";
import type { ActionRow } from "./types";

const ROWS = ["a", "b", "c", "d"].map((id) => actionRow(id)) as ActionRow[];

function rowOf(id: string): HTMLElement {
  const row = screen.getAllByTestId("action-row").find((r) => r.dataset.id === id);
  if (!row) throw new Error(`no row ${id}`);
  return row;
}

function selectedIds(): string[] {
  return screen
    .getAllByTestId("action-row")
    .filter((r) => r.getAttribute("aria-selected") === "true")
    .map((r) => r.dataset.id!);
}

async function setup(settings = PLANNER_SETTINGS, calls: Record<string, unknown> = {}) {
  const harness = renderPlanner(<ActionList rows={ROWS} list="project" listId="p9" label="Project actions" />, {
    "planner.editActions": null,
    "planner.deleteActions": { refused: [] },
    "planner.reorderAction": null,
    "planner.outdentAction": null,
    "planner.createAction": { id: "new" },
    ...calls,
  }, { "planner.settings": settings, "planner.moveTargets": MOVE_TARGETS });
  // The settings have arrived once the list knows whether importance is on.
  await waitFor(() => expect(harness.core.sent.some((m) => m.subscribe === "planner.settings")).toBe(true));
  await act(async () => {
    await Promise.resolve();
  });
  return harness;
}

/** Selects a..c with a click and a Shift+click; c is the active row. */
function selectAtoC() {
  fireEvent.mouseDown(rowOf("a"));
  fireEvent.mouseDown(rowOf("c"), { shiftKey: true });
  expect(selectedIds()).toEqual(["a", "b", "c"]);
}

const ABC = ["a", "b", "c"];
const KEYS: [string, Partial<KeyboardEventInit>, string, Record<string, unknown>][] = [
  ["Space", { key: " " }, "planner.editActions", { ids: ABC, edit: "toggleDone" }],
  ["f", { key: "f" }, "planner.editActions", { ids: ABC, edit: "toggleStar" }],
  ["w", { key: "w" }, "planner.editActions", { ids: ABC, edit: "toggleWeekly" }],
  ["t", { key: "t" }, "planner.editActions", { ids: ABC, edit: "today" }],
  ["!", { key: "!", shiftKey: true }, "planner.editActions", { ids: ABC, edit: "mustToday" }],
  ["c", { key: "c" }, "planner.editActions", { ids: ABC, edit: "clearPlan" }],
  ["s", { key: "s" }, "planner.editActions", { ids: ABC, edit: "skip" }],
  ["m", { key: "m" }, "planner.editActions", { ids: ABC, edit: "assignMe" }],
  ["x", { key: "x" }, "planner.editActions", { ids: ABC, edit: "clearDeadline" }],
  ["Ctrl+Backspace", { key: "Backspace", ctrlKey: true }, "planner.deleteActions", { ids: ABC }],
  ["Cmd+Backspace", { key: "Backspace", metaKey: true }, "planner.deleteActions", { ids: ABC }],
  ["Alt+Up", { key: "ArrowUp", altKey: true }, "planner.reorderAction", { id: "c", direction: "up", list: "project", listId: "p9" }],
  ["Alt+Down", { key: "ArrowDown", altKey: true }, "planner.reorderAction", { id: "c", direction: "down", list: "project", listId: "p9" }],
  ["Shift+Tab", { key: "Tab", shiftKey: true }, "planner.outdentAction", { id: "c" }],
  ["Enter", { key: "Enter" }, "planner.createAction", { list: "project", id: "p9", after: "c" }],
  ["Shift+Enter", { key: "Enter", shiftKey: true }, "planner.createAction", { list: "project", id: "p9", after: "c", sub: true }],
];

describe("ActionList keys", () => {
  it.each(KEYS)("%s sends the right call for the selection", async (_name, init, call, args) => {
    const { core } = await setup();
    selectAtoC();
    fireEvent.keyDown(rowOf("c"), init);
    await waitFor(() => expect(core.calls(call)).toEqual([args]));
    // Nothing else was changed by the same key.
    const writes = core.sent.filter((m) => m.name?.startsWith("planner.") && m.name !== call);
    expect(writes).toEqual([]);
  });

  it("leaves the depth keys alone while their features are off, and ignores keys typed in the title", async () => {
    const { core } = await setup({ ...PLANNER_SETTINGS, depthImportance: false, depthSkipReasons: false, depthTimeEstimates: false });
    fireEvent.mouseDown(rowOf("b"));
    for (const key of ["f", "!", "s", "e"]) fireEvent.keyDown(rowOf("b"), { key });
    expect(screen.queryByRole("dialog", { name: "Minutes" })).toBeNull();
    fireEvent.keyDown(within(rowOf("b")).getByLabelText("Action title"), { key: "w" });
    fireEvent.keyDown(rowOf("b"), { key: "w" });
    await waitFor(() => expect(core.calls("planner.editActions")).toEqual([{ ids: ["b"], edit: "toggleWeekly" }]));
    expect(screen.queryByRole("button", { name: "Star" })).toBeNull();
  });

  it("Enter on the last, empty action leaves reusing it to the core and focuses the action it answers", async () => {
    const rows = [actionRow("a"), actionRow("e", { title: "" })] as ActionRow[];
    const { core } = renderPlanner(<ActionList rows={rows} list="inbox" label="Inbox actions" />, {
      "planner.createAction": { id: "e" },
    }, { "planner.settings": PLANNER_SETTINGS, "planner.moveTargets": MOVE_TARGETS });
    fireEvent.mouseDown(rowOf("e"));
    fireEvent.keyDown(rowOf("e"), { key: "Enter" });
    // The keyboard names the row it was on; the core answers the empty action it reused.
    await waitFor(() => expect(core.calls("planner.createAction")).toEqual([{ list: "inbox", after: "e" }]));
    await waitFor(() => expect(document.activeElement).toBe(within(rowOf("e")).getByLabelText("Action title")));
    expect(screen.getAllByTestId("action-row")).toHaveLength(2);
  });

  it("shows the core's refusals of a delete on the status line", async () => {
    const { core, notices } = await setup(PLANNER_SETTINGS, {
      "planner.deleteActions": { refused: [{ id: "a", message: "Needs your account connected" }] },
    });
    fireEvent.mouseDown(rowOf("a"));
    fireEvent.mouseDown(rowOf("b"), { ctrlKey: true });
    fireEvent.keyDown(rowOf("b"), { key: "Backspace", ctrlKey: true });
    await waitFor(() => expect(notices).toEqual(["Needs your account connected"]));
    expect(core.calls("planner.deleteActions")).toEqual([{ ids: ["a", "b"] }]);
  });
});

describe("ActionList selection", () => {
  it("selects with click, Shift+click ranges and Ctrl/Cmd+click toggles", async () => {
    await setup();
    fireEvent.mouseDown(rowOf("c"));
    expect(selectedIds()).toEqual(["c"]);
    fireEvent.mouseDown(rowOf("a"), { shiftKey: true });
    expect(selectedIds()).toEqual(["a", "b", "c"]);
    fireEvent.mouseDown(rowOf("d"), { ctrlKey: true });
    expect(selectedIds()).toEqual(["a", "b", "c", "d"]);
    fireEvent.mouseDown(rowOf("b"), { metaKey: true });
    expect(selectedIds()).toEqual(["a", "c", "d"]);
    // A range runs from the last plain or toggled row.
    fireEvent.mouseDown(rowOf("a"), { shiftKey: true });
    expect(selectedIds()).toEqual(["a", "b"]);
    fireEvent.mouseDown(rowOf("d"));
    expect(selectedIds()).toEqual(["d"]);
  });

  it("moves and extends the selection with the arrows; Escape reduces it to the active row", async () => {
    await setup();
    fireEvent.mouseDown(rowOf("a"));
    fireEvent.keyDown(rowOf("a"), { key: "ArrowDown", shiftKey: true });
    fireEvent.keyDown(rowOf("b"), { key: "ArrowDown", shiftKey: true });
    expect(selectedIds()).toEqual(["a", "b", "c"]);
    expect(document.activeElement).toBe(rowOf("c"));
    fireEvent.keyDown(rowOf("c"), { key: "Escape" });
    expect(selectedIds()).toEqual(["c"]);
    fireEvent.keyDown(rowOf("c"), { key: "ArrowUp" });
    expect(selectedIds()).toEqual(["b"]);
    fireEvent.keyDown(rowOf("b"), { key: "ArrowUp" });
    fireEvent.keyDown(rowOf("a"), { key: "ArrowUp" });
    expect(selectedIds()).toEqual(["a"]);
    act(() => rowOf("d").focus());
    expect(selectedIds()).toEqual(["d"]);
    fireEvent.mouseDown(rowOf("a"));
    fireEvent.keyDown(rowOf("a"), { key: "Tab" });
    expect(document.activeElement).toBe(within(rowOf("a")).getByLabelText("Action title"));
  });
});

describe("ActionList pickers", () => {
  it("narrows the Move to targets as the user types and moves the selection to the chosen one", async () => {
    const { core } = await setup(PLANNER_SETTINGS, { "planner.moveActions": null });
    fireEvent.mouseDown(rowOf("a"));
    fireEvent.mouseDown(rowOf("b"), { shiftKey: true });
    fireEvent.keyDown(rowOf("b"), { key: "/" });
    const picker = await screen.findByRole("dialog", { name: "Move to" });
    await waitFor(() => expect(within(picker).getAllByRole("option")).toHaveLength(5));
    const input = within(picker).getByRole("combobox", { name: "Move to" });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "ho cat" } });
    expect(within(picker).getAllByRole("option").map((o) => o.textContent)).toEqual(["HomeCategory"]);
    fireEvent.change(input, { target: { value: "HO" } });
    expect(within(picker).getAllByRole("option").map((o) => o.textContent)).toEqual(["Keep the houseResponsibility", "HomeCategory"]);
    fireEvent.change(input, { target: { value: "zzz" } });
    expect(within(picker).queryAllByRole("option")).toHaveLength(0);
    fireEvent.change(input, { target: { value: "ho" } });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(core.calls("planner.moveActions")).toEqual([{ ids: ["a", "b"], target: { kind: "category", id: "c1" } }]));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Move to" })).toBeNull());
  });

  it("shows the core's refusal of a priority number and keeps the editor open until a value is taken", async () => {
    const { core } = await setup(PLANNER_SETTINGS, {
      "planner.setPriorityNumber": (args: Record<string, unknown>) => {
        if (args.text !== "12") throw { message: "Enter a whole number from 1 to 99." };
        return null;
      },
    });
    fireEvent.click(within(rowOf("b")).getByRole("button", { name: "More" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Priority number…" }));
    const input = screen.getByRole("textbox", { name: "Priority number" });
    fireEvent.change(input, { target: { value: "100" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("Enter a whole number from 1 to 99.");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(input, { target: { value: "12" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Priority number" })).toBeNull());
    expect(core.calls("planner.setPriorityNumber")).toEqual([
      { id: "b", text: "100" },
      { id: "b", text: "12" },
    ]);
  });

  it("shows the core's refusal of \"Make it a sub-action\" and changes nothing itself", async () => {
    const refusal = "An action can't go under itself or under one of its own sub-actions. Nothing was changed.";
    const { core, notices } = await setup(PLANNER_SETTINGS, {
      "planner.indentAction": () => {
        throw { message: refusal, reason: "parent_cycle" };
      },
    });
    fireEvent.click(within(rowOf("b")).getByRole("button", { name: "More" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Make it a sub-action" }));
    await waitFor(() => expect(notices).toEqual([refusal]));
    expect(core.calls("planner.indentAction")).toEqual([{ id: "b", list: "project", listId: "p9" }]);
    const writes = core.sent.filter((m) => m.name?.startsWith("planner.") && m.name !== "planner.indentAction");
    expect(writes).toEqual([]);
  });

  it("sets the deadline of the selection from the picker's buttons", async () => {
    const { core } = await setup(PLANNER_SETTINGS, { "planner.setDeadline": null });
    selectAtoC();
    fireEvent.keyDown(rowOf("c"), { key: "d" });
    const picker = await screen.findByRole("dialog", { name: "Deadline" });
    fireEvent.click(within(picker).getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(core.calls("planner.setDeadline")).toEqual([{ ids: ABC, deadline: null }]));
    fireEvent.keyDown(rowOf("c"), { key: "d" });
    const again = await screen.findByRole("dialog", { name: "Deadline" });
    fireEvent.change(within(again).getByLabelText("Deadline"), { target: { value: "2031-04-05" } });
    await waitFor(() => expect(core.calls("planner.setDeadline")).toHaveLength(2));
    expect(core.calls("planner.setDeadline")[1]).toEqual({ ids: ABC, deadline: "2031-04-05" });
  });

  it("turns an action into a project with the form's fields and opens it", async () => {
    const { core, intents } = await setup(PLANNER_SETTINGS, { "planner.turnIntoProject": { id: "p7" } });
    fireEvent.click(within(rowOf("a")).getByRole("button", { name: "More" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Turn into a project…" }));
    const title = screen.getByLabelText("What is the project?");
    expect((title as HTMLInputElement).value).toBe("Action a");
    fireEvent.change(title, { target: { value: "Move house" } });
    fireEvent.change(screen.getByLabelText("Outcome"), { target: { value: "Living in the new flat" } });
    fireEvent.change(screen.getByLabelText("Type"), { target: { value: "responsibility" } });
    fireEvent.click(screen.getByRole("button", { name: "Turn into a project" }));
    await waitFor(() =>
      expect(core.calls("planner.turnIntoProject")).toEqual([
        { id: "a", title: "Move house", outcome: "Living in the new flat", purpose: "", blockType: "responsibility" },
      ]),
    );
    await waitFor(() => expect(intents).toEqual([{ name: "openDetail", args: { detail: { kind: "zov_block", id: "p7" }, token: "zov_block:p7" } }]));
  });
});

describe("ActionList rows", () => {
  it("draws deadline tones, sub-action indent and progress, people, tags and skips", async () => {
    const rows = [
      actionRow("p", { title: "Parent", subProgress: { done: 1, total: 2 }, deadlineLabel: { text: "Mon 3 Mar", tone: "overdue" }, skipCount: 2 }),
      actionRow("k", { title: "Kid", depth: 1, parentId: "p", people: [{ id: "u", name: "Ann Lee", initials: "AL", isSelf: true }] }),
      actionRow("q", { title: "Other", deadlineLabel: { text: "Today", tone: "today" }, tags: [{ id: "t", name: "must", color: "danger" }], timeEstimate: 25 }),
    ] as ActionRow[];
    renderPlanner(<ActionList rows={rows} list="inbox" label="Inbox actions" />, {}, { "planner.settings": PLANNER_SETTINGS });
    await screen.findAllByRole("button", { name: "Star" });
    expect(within(rowOf("p")).getByRole("button", { name: "Deadline: Mon 3 Mar" }).className).toContain("tone-overdue");
    expect(within(rowOf("q")).getByRole("button", { name: "Deadline: Today" }).className).toContain("tone-today");
    expect(within(rowOf("p")).getByLabelText("1 of 2 sub-actions done").textContent).toBe("1/2");
    expect(within(rowOf("p")).getByText("Skipped 2×")).toBeTruthy();
    expect(rowOf("k").className).toContain("sub");
    expect(rowOf("k").getAttribute("aria-level")).toBe("2");
    expect(within(rowOf("k")).getByLabelText("People: Ann Lee").textContent).toBe("AL");
    expect(within(rowOf("q")).getByText("must").className).toContain("tag-danger");
    expect(within(rowOf("q")).getByRole("button", { name: "Minutes: 25" }).textContent).toBe("25 min");
  });

  it("saves an edited title once, on Enter, and returns to the row", async () => {
    const { core } = await setup(PLANNER_SETTINGS, { "planner.updateAction": null });
    const title = within(rowOf("b")).getByLabelText("Action title");
    fireEvent.focus(title);
    fireEvent.change(title, { target: { value: "Call the plumber" } });
    fireEvent.keyDown(title, { key: "Enter" });
    fireEvent.blur(title);
    await waitFor(() => expect(core.calls("planner.updateAction")).toEqual([{ id: "b", title: "Call the plumber" }]));
    expect(document.activeElement).toBe(rowOf("b"));
    expect(core.calls("planner.createAction")).toEqual([]);
  });
});
