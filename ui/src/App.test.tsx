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

  it("says the core is not reachable when a call fails", async () => {
    render(<App bridge={new Bridge(null)} />);
    await waitFor(() => expect(screen.getByTestId("app-info").textContent).toMatch(/^Core not reachable/));
  });
});
