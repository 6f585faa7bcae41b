import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Shell } from "../shell/Shell";
import { COMMANDS, fakeCore, layoutState, PLANNER_SETTINGS, SHORTCUTS } from "../test/fakeCore";

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= () => undefined;

const goal = (id: string, title: string) => ({ id, title, importance: null, status: "active", archived: false });
const project = (id: string, title: string, open: number, blockType = "project") => ({ id, title, blockType, importance: null, open, archived: false });

const TREE = {
  categories: [
    { id: "c2", name: "Work", importance: 1, openLoose: 3, goals: [goal("g1", "Ship v2")], projects: [project("p1", "Keep the lights on", 4, "responsibility"), project("p2", "Launch", 0)], experiments: [{ id: "x1", label: "Standing desk" }] },
    { id: "c1", name: "Home", importance: 2, openLoose: 0, goals: [], projects: [], experiments: [] },
  ],
  uncategorized: { goals: [goal("g9", "Run a marathon")], projects: [project("p9", "Taxes", 2)] },
  totals: { categories: 2, goals: 2, projects: 3, experiments: 1, inbox: 7 },
};

function setup(extraCalls: Record<string, unknown> = {}, settings = PLANNER_SETTINGS) {
  const core = fakeCore(
    { "shell.shortcuts": SHORTCUTS, "layout.openDetail": () => layoutState(), ...extraCalls },
    { "shell.layout": layoutState(), "shell.commands": COMMANDS, "planner.sidebar": TREE, "planner.settings": settings },
  );
  const notices: string[] = [];
  render(<Shell bridge={core.bridge} workspaceName="Home" onNotice={(m) => notices.push(m)} />);
  return { core, notices };
}

function treeItems() {
  return screen.getAllByTestId("tree-item").map((b) => [b.dataset.kind, b.querySelector(".tree-label")?.textContent, b.querySelector(".nav-count")?.textContent ?? ""]);
}

describe("Sidebar tree", () => {
  it("lists categories as served with their goals, projects and experiments, then the rest, with counts and kinds", async () => {
    const { core } = setup();
    await screen.findByTestId("planner-tree");
    expect(treeItems()).toEqual([
      ["category", "Work", "3"],
      ["goal", "Ship v2", ""],
      ["responsibility", "Keep the lights on", "4"],
      ["project", "Launch", ""],
      ["experiment", "Standing desk", ""],
      ["category", "Home", ""],
      ["goal", "Run a marathon", ""],
      ["project", "Taxes", "2"],
    ]);
    expect(screen.getByTestId("nav-count-list:inbox").textContent).toBe("7");
    // The screen entry keeps its own name; the count is drawn beside it.
    expect(screen.getByRole("button", { name: "Inbox" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Taxes/ }));
    await waitFor(() => expect(core.calls("layout.openDetail")).toEqual([{ detail: { kind: "zov_block", id: "p9" }, token: "zov_block:p9" }]));
    fireEvent.click(screen.getByRole("button", { name: "Collapse Work" }));
    expect(treeItems().map((i) => i[1])).toEqual(["Work", "Home", "Run a marathon", "Taxes"]);
  });

  it("leaves out goals and experiments while their features are off", async () => {
    setup({}, { ...PLANNER_SETTINGS, featureGoals: false, featureExperiments: false });
    await screen.findByTestId("planner-tree");
    expect(treeItems().map((i) => i[1])).toEqual(["Work", "Keep the lights on", "Launch", "Home", "Taxes"]);
  });
});

describe("Quick capture", () => {
  it("opens on the core's event, saves on Enter and closes", async () => {
    const { core } = setup({ "planner.capture": { id: "a1" } });
    await screen.findByTestId("planner-tree");
    act(() => core.bridge.receive({ event: "zov:capture", detail: null }));
    const dialog = await screen.findByRole("dialog", { name: "Quick capture" });
    const input = within(dialog).getByLabelText("New action for the Inbox");
    expect(document.activeElement).toBe(input);
    fireEvent.keyDown(input, { key: "Enter" }); // nothing typed: nothing saved
    fireEvent.change(input, { target: { value: "Buy stamps" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Quick capture" })).toBeNull());
    expect(core.calls("planner.capture")).toEqual([{ title: "Buy stamps" }]);
  });

  it("closes on Escape without saving, and keeps the title when the core refuses", async () => {
    const { core } = setup({
      "planner.capture": () => {
        throw { message: "The workspace is read-only. Your capture was kept." };
      },
    });
    await screen.findByTestId("planner-tree");
    act(() => core.bridge.receive({ event: "zov:capture", detail: null }));
    let input = await screen.findByLabelText("New action for the Inbox");
    fireEvent.change(input, { target: { value: "Draft" } });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Quick capture" })).toBeNull();
    expect(core.calls("planner.capture")).toEqual([]);

    act(() => core.bridge.receive({ event: "zov:capture", detail: null }));
    input = await screen.findByLabelText("New action for the Inbox");
    fireEvent.change(input, { target: { value: "Call Ann" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("The workspace is read-only. Your capture was kept.");
    expect((input as HTMLInputElement).value).toBe("Call Ann");
    expect(screen.getByRole("dialog", { name: "Quick capture" })).toBeTruthy();
  });
});
