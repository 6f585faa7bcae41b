import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { Bridge } from "./bridge/bridge";
import { COMMANDS, fakeCore, layoutState, SHORTCUTS } from "./test/fakeCore";

const INFO = { productName: "Brightwell", version: "1.6.8" };

describe("App", () => {
  it("shows the entry screen while no workspace is open, with the failure of a create", async () => {
    const core = fakeCore({ "app.info": INFO, "signInLinks.current": null }, { "workspace.current": { state: "entry" } });
    render(<App bridge={core.bridge} />);
    await screen.findByTestId("entry-screen");
    await waitFor(() => expect(screen.getByTestId("app-info").textContent).toBe("Brightwell 1.6.8"));
    const create = screen.getByRole("button", { name: "Create workspace" });
    expect(create).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Workspace name"), { target: { value: "Home" } });
    fireEvent.click(create);
    expect((await screen.findByRole("alert")).textContent).toBe("unknown call: workspaces.create");
    expect(core.calls("workspaces.create")).toEqual([{ name: "Home" }]);
  });

  it("opens the frame when the core reports an open workspace", async () => {
    const core = fakeCore(
      { "app.info": INFO, "signInLinks.current": null, "shell.shortcuts": SHORTCUTS },
      { "workspace.current": { state: "entry" }, "shell.layout": layoutState(), "shell.commands": COMMANDS },
    );
    render(<App bridge={core.bridge} />);
    await screen.findByTestId("entry-screen");
    act(() => core.push("workspace.current", { state: "open", id: "w1", name: "Home" }));
    expect((await screen.findByTestId("workspace-name")).textContent).toBe("Home");
    expect(await screen.findByRole("heading", { level: 1 })).toHaveProperty("textContent", "Today");
  });

  it("creates a workspace from the entry screen and shows the frame with its name", async () => {
    let core: ReturnType<typeof fakeCore> | null = null;
    core = fakeCore(
      {
        "app.info": INFO,
        "signInLinks.current": null,
        "shell.shortcuts": SHORTCUTS,
        "workspaces.create": (args: Record<string, unknown>) => {
          // The core opens the new workspace before it answers; the live query then moves.
          setTimeout(() => core?.push("workspace.current", { state: "open", id: "w9", name: args.name }));
          return { id: "w9" };
        },
      },
      { "workspace.current": { state: "entry" }, "shell.layout": layoutState(), "shell.commands": COMMANDS },
    );
    render(<App bridge={core.bridge} />);
    await screen.findByTestId("entry-screen");
    fireEvent.change(screen.getByLabelText("Workspace name"), { target: { value: "Garden" } });
    fireEvent.click(screen.getByRole("button", { name: "Create workspace" }));
    expect((await screen.findByTestId("workspace-name")).textContent).toBe("Garden");
    expect(screen.queryByTestId("entry-screen")).toBeNull();
    expect(core.calls("workspaces.create")).toEqual([{ name: "Garden" }]);
  });

  it("counts the current sign-in link and each new one", async () => {
    const core = fakeCore(
      { "app.info": INFO, "signInLinks.current": ["brightwell://auth?token=a"] },
      { "workspace.current": { state: "entry" } },
    );
    render(<App bridge={core.bridge} />);
    await waitFor(() => expect(screen.getByTestId("sign-in-links").dataset.count).toBe("1"));
    act(() => core.bridge.receive({ event: "signInLinks.newLink", detail: ["brightwell://auth?token=b"] }));
    expect(screen.getByTestId("sign-in-links").dataset.count).toBe("2");
  });

  it("shows the blocked screen with the core's texts, and the entry screen with a start-up failure", async () => {
    const core = fakeCore(
      { "app.info": INFO, "signInLinks.current": null },
      { "workspace.current": { state: "blocked", reason: "storage-too-new", title: "Update needed", text: "Your data is kept." } },
    );
    render(<App bridge={core.bridge} />);
    const blocked = await screen.findByTestId("blocked-screen");
    expect(blocked.dataset.reason).toBe("storage-too-new");
    expect(blocked.textContent).toContain("Update needed");
    expect(blocked.textContent).toContain("Your data is kept.");
    act(() => core.push("workspace.current", { state: "entry", error: "The workspace could not be opened. Your local data is kept." }));
    expect((await screen.findByTestId("start-error")).textContent).toBe("The workspace could not be opened. Your local data is kept.");
  });

  it("reports modal dialogs opening and closing to the core", async () => {
    const core = fakeCore({ "app.info": INFO, "signInLinks.current": null, "ui.dialogOpen": null }, { "workspace.current": { state: "entry" } });
    render(<App bridge={core.bridge} />);
    await screen.findByTestId("entry-screen");
    await waitFor(() => expect(core.calls("ui.dialogOpen")).toEqual([{ open: false }]));
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    document.body.appendChild(dialog);
    await waitFor(() => expect(core.calls("ui.dialogOpen")).toEqual([{ open: false }, { open: true }]));
    dialog.setAttribute("aria-modal", "false");
    await waitFor(() => expect(core.calls("ui.dialogOpen")).toEqual([{ open: false }, { open: true }, { open: false }]));
    dialog.remove();
  });

  it("says the core is not reachable when a call fails", async () => {
    render(<App bridge={new Bridge(null)} />);
    await waitFor(() => expect(screen.getByTestId("app-info").textContent).toMatch(/^Core not reachable/));
  });
});
