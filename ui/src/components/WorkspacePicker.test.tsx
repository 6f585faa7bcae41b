import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeCore } from "../test/fakeCore";
import { WorkspacePicker, type WorkspaceRow } from "./WorkspacePicker";

const LIST: WorkspaceRow[] = [
  { id: "w1", name: "Home", active: false },
  { id: "w2", name: "Garden plans", active: true },
  { id: "w3", name: "Work", active: false },
];

function setup(calls: Record<string, unknown> = {}, list: WorkspaceRow[] = LIST) {
  const core = fakeCore(calls, { "workspaces.list": list });
  render(<WorkspacePicker bridge={core.bridge} workspaceName="Garden plans" />);
  return core;
}

async function openPicker() {
  fireEvent.click(screen.getByRole("button", { name: /Garden plans/ }));
  const popover = await screen.findByRole("dialog", { name: "Workspaces" });
  await within(popover).findByRole("button", { name: "Home" });
  return popover;
}

function rowNames() {
  return within(screen.getByRole("list", { name: "Your workspaces" }))
    .getAllByRole("listitem")
    .map((li) => li.querySelector(".nav-item")!.textContent);
}

describe("WorkspacePicker", () => {
  it("draws the core's list in its order with only the active workspace marked, and follows pushes", async () => {
    const core = setup();
    const trigger = screen.getByRole("button", { name: /Garden plans/ });
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(core.sent.some((m) => m.subscribe === "workspaces.list")).toBe(false);

    const popover = await openPicker();
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(rowNames()).toEqual(["Home", "✓Garden plans", "Work"]);
    const current = within(popover).getAllByRole("button").filter((b) => b.getAttribute("aria-current") === "true");
    expect(current.map((b) => b.textContent)).toEqual(["✓Garden plans"]);
    await waitFor(() => expect(document.activeElement).toBe(current[0]));

    act(() =>
      core.push("workspaces.list", [
        { id: "w3", name: "Work", active: true },
        { id: "w1", name: "Home", active: false },
      ]),
    );
    await waitFor(() => expect(rowNames()).toEqual(["✓Work", "Home"]));
    expect(within(popover).getByRole("button", { name: "Work" }).getAttribute("aria-current")).toBe("true");
    expect(within(popover).getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBeNull();
  });

  it("moves between rows with the arrow keys and keeps Tab inside the popover", async () => {
    setup();
    const popover = await openPicker();
    const row = (name: string) => within(popover).getByRole("button", { name: new RegExp(`^✓?${name}$`) });
    await waitFor(() => expect(document.activeElement).toBe(row("Garden plans")));
    for (const [key, expected] of [
      ["ArrowDown", "Work"],
      ["ArrowDown", "Home"], // wraps
      ["ArrowUp", "Work"], // wraps back
      ["Home", "Home"],
      ["End", "Work"],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement).toBe(row(expected));
    }

    const controls = within(popover).getAllByRole("button");
    controls[controls.length - 1].focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(controls[0]);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(controls[controls.length - 1]);
  });

  it("sends a switch with the clicked workspace's id, then closes and returns focus to the button", async () => {
    const core = setup({ "workspaces.switch": null });
    const popover = await openPicker();
    fireEvent.click(within(popover).getByRole("button", { name: "Work" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Workspaces" })).toBeNull());
    expect(core.calls("workspaces.switch")).toEqual([{ id: "w3" }]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Garden plans/ }));
  });

  it("removes only after the confirmation that names the workspace, and not after Cancel", async () => {
    const core = setup({ "workspaces.remove": null });
    const popover = await openPicker();

    fireEvent.click(within(popover).getByRole("button", { name: "Remove Home" }));
    let confirm = await screen.findByRole("alertdialog");
    expect(confirm.textContent).toContain("“Home”");
    expect(confirm.textContent).toContain("deleted from this device");
    expect(core.calls("workspaces.remove")).toEqual([]);
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(core.calls("workspaces.remove")).toEqual([]);

    fireEvent.click(within(popover).getByRole("button", { name: "Remove Work" }));
    confirm = await screen.findByRole("alertdialog");
    expect(core.calls("workspaces.remove")).toEqual([]);
    fireEvent.click(within(confirm).getByRole("button", { name: "Remove workspace" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(core.calls("workspaces.remove")).toEqual([{ id: "w3" }]);
  });

  it("shows the core's message when a call fails and keeps what the user typed", async () => {
    const kept = "The workspace could not be removed; its data on this device was kept.";
    const core = setup({
      "workspaces.rename": () => {
        throw { message: "Workspace names must contain 1 to 200 characters.", reason: "invalid_name" };
      },
      "workspaces.remove": () => {
        throw { message: kept, reason: "removal_failed" };
      },
    });
    const popover = await openPicker();

    fireEvent.click(within(popover).getByRole("button", { name: "Rename Home" }));
    const input = within(popover).getByRole("textbox", { name: "New name for Home" });
    expect((input as HTMLInputElement).value).toBe("Home");
    fireEvent.change(input, { target: { value: "  " } });
    fireEvent.submit(input.closest("form")!);
    expect((await within(popover).findByRole("alert")).textContent).toBe(
      "Workspace names must contain 1 to 200 characters.",
    );
    expect(core.calls("workspaces.rename")).toEqual([{ id: "w1", name: "  " }]);
    expect((within(popover).getByRole("textbox", { name: "New name for Home" }) as HTMLInputElement).value).toBe("  ");

    fireEvent.keyDown(input, { key: "Escape" });
    fireEvent.click(within(popover).getByRole("button", { name: "Remove Work" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Remove workspace" }));
    await waitFor(() => expect(within(popover).getByRole("alert").textContent).toBe(kept));
    expect(core.calls("workspaces.remove")).toEqual([{ id: "w3" }]);
  });

  it("creates a workspace from the inline form with the typed name", async () => {
    const core = setup({ "workspaces.create": { id: "w4" } });
    const popover = await openPicker();
    fireEvent.click(within(popover).getByRole("button", { name: "New workspace…" }));
    const input = within(popover).getByRole("textbox", { name: "Name of the new workspace" });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "Allotment" } });
    fireEvent.submit(input.closest("form")!);
    await waitFor(() => expect(within(popover).getByRole("button", { name: "New workspace…" })).toBeTruthy());
    expect(core.calls("workspaces.create")).toEqual([{ name: "Allotment" }]);
  });
});
