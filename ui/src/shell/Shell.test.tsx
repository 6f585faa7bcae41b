import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { COMMANDS, fakeCore, layoutState, SHORTCUTS } from "../test/fakeCore";
import type { LayoutState } from "./types";
import { Shell } from "./Shell";

// jsdom has no layout engine; the palette only needs these to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
Element.prototype.scrollIntoView ??= () => undefined;

function setup(layout: LayoutState, extra: Record<string, unknown> = {}) {
  const core = fakeCore(
    { "shell.shortcuts": SHORTCUTS, "shell.shortcut": { handled: true }, ...extra },
    { "shell.layout": layout, "shell.commands": COMMANDS },
  );
  render(<Shell bridge={core.bridge} workspaceName="Home" onNotice={() => undefined} />);
  return core;
}

const twoPanes = layoutState({
  panes: [
    { id: "pane-1", view: "goals", detail: { kind: "goal", id: "g1" }, canGoBack: true, board: false },
    { id: "pane-2", view: "inbox", canGoBack: false, board: false },
  ],
  focusedPaneId: "pane-2",
  paneSplit: 0.3,
  address: "panes=goal%3Ag1%7Cinbox&sizes=0.3%2C0.7&pane=1",
});

describe("Shell layout", () => {
  it("draws two panes at the served split and mirrors the address", async () => {
    setup(twoPanes);
    await waitFor(() => expect(screen.getAllByTestId("pane")).toHaveLength(2));
    expect(screen.getByTestId("pane-area").style.gridTemplateColumns).toBe("0.3fr var(--divider) 0.7fr");
    expect(screen.getByRole("separator").getAttribute("aria-valuenow")).toBe("30");
    expect(window.location.search).toBe("?panes=goal%3Ag1%7Cinbox&sizes=0.3%2C0.7&pane=1");
    const [first, second] = screen.getAllByTestId("pane");
    expect(within(first).getByRole("button", { name: "Back" })).toHaveProperty("disabled", false);
    expect(within(second).getByRole("button", { name: "Back" })).toHaveProperty("disabled", true);
    expect(within(second).getByRole("heading").textContent).toBe("Inbox");
  });

  it("shows only the focused pane and a drawer sidebar in the compact layout", async () => {
    setup({ ...twoPanes, compactLayout: true });
    await waitFor(() => expect(screen.getAllByTestId("pane")).toHaveLength(1));
    expect(screen.getByTestId("pane").dataset.paneId).toBe("pane-2");
    expect(screen.queryByRole("navigation")).toBeNull(); // the drawer is closed
    expect(screen.queryByRole("button", { name: "Split" })).toBeNull();
  });

  it("sends intents and redraws from what the core pushes", async () => {
    const core = setup(twoPanes, {
      "layout.navigate": (a: Record<string, unknown>) => ({ ...twoPanes, selectedNavToken: a.token }),
      "layout.paneGoBack": () => twoPanes,
      "layout.closeSettings": () => twoPanes,
    });
    await screen.findByRole("button", { name: "Goals" });
    fireEvent.click(screen.getByRole("button", { name: "Goals" }));
    await waitFor(() => expect(core.calls("layout.navigate")).toEqual([{ token: "list:goals" }]));
    await waitFor(() => expect(screen.getByRole("button", { name: "Goals" }).getAttribute("aria-current")).toBe("page"));
    fireEvent.click(within(screen.getAllByTestId("pane")[0]).getByRole("button", { name: "Back" }));
    await waitFor(() => expect(core.calls("layout.paneGoBack")).toEqual([{ paneId: "pane-1" }]));

    act(() => core.push("shell.layout", { ...twoPanes, settingsOpen: true, settingsPage: "debug" }));
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByRole("heading", { level: 3 }).textContent).toBe("Sync debug");
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(core.calls("layout.closeSettings")).toHaveLength(1));
  });

  it("opens the palette on the core's event and navigates to the chosen entry", async () => {
    const core = setup(layoutState(), { "layout.navigate": () => layoutState() });
    await screen.findByRole("button", { name: "Inbox" });
    act(() => core.bridge.receive({ event: "zov:command-palette", detail: null }));
    const palette = await screen.findByRole("dialog", { name: "Command palette" });
    expect(within(palette).getAllByRole("option").map((o) => o.textContent)).toEqual(["Today", "All actions", "Inbox", "Goals"]);
    fireEvent.click(within(palette).getByRole("option", { name: "Goals" }));
    await waitFor(() => expect(core.calls("layout.navigate")).toEqual([{ token: "list:goals" }]));
    expect(screen.queryByRole("dialog", { name: "Command palette" })).toBeNull();
  });

  it("sends global shortcuts to the core, skipping typing-sensitive ones in text fields", async () => {
    const core = setup(layoutState());
    await waitFor(() => expect(core.sent.some((m) => m.name === "shell.shortcuts")).toBe(true));
    await screen.findByRole("button", { name: "Inbox" });
    await act(async () => {
      await Promise.resolve();
    });
    fireEvent.keyDown(window, { key: "\\", code: "Backslash", ctrlKey: true });
    const input = document.createElement("input");
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: "1", code: "Digit1", ctrlKey: true });
    fireEvent.keyDown(input, { key: "k", code: "KeyK", ctrlKey: true });
    input.remove();
    await waitFor(() => expect(core.calls("shell.shortcut")).toEqual([{ command: "split" }, { command: "palette" }]));
  });
});

describe("Sidebar", () => {
  it("lists the screens in the core's sidebar order, not the palette's groups", async () => {
    setup(layoutState());
    const nav = await screen.findByRole("navigation", { name: "Screens" });
    await waitFor(() => expect(within(nav).getAllByRole("button").length).toBeGreaterThan(0));
    const labels = within(nav)
      .getAllByRole("button")
      .map((b) => b.textContent);
    expect(labels.slice(0, 4)).toEqual(COMMANDS.sidebar.map((i) => i.label));
    expect(labels[0]).toBe("Inbox");
  });
});
