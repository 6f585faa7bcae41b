import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { Bridge, type Transport } from "./bridge/bridge";

function fakeCore(values: Record<string, unknown>): Transport {
  return async (message) => {
    const call = JSON.parse(message);
    if (call.name in values) return JSON.stringify({ id: call.id, ok: true, value: values[call.name] });
    return JSON.stringify({ id: call.id, ok: false, error: { message: `unknown call: ${call.name}` } });
  };
}

describe("App frame", () => {
  it("shows the version the core reports and switches panes", async () => {
    const b = new Bridge(fakeCore({ "app.info": { productName: "Brightwell", version: "1.6.8" }, "signInLinks.current": null }));
    render(<App bridge={b} />);
    await waitFor(() => expect(screen.getByTestId("app-info").textContent).toBe("Brightwell 1.6.8"));
    fireEvent.click(screen.getByRole("button", { name: "Habits" }));
    expect(screen.getByRole("heading").textContent).toBe("Habits");
  });

  it("counts the current sign-in link and each new one", async () => {
    const b = new Bridge(
      fakeCore({ "app.info": { productName: "Brightwell", version: "1.6.8" }, "signInLinks.current": ["brightwell://auth?token=a"] }),
    );
    render(<App bridge={b} />);
    await waitFor(() => expect(screen.getByTestId("sign-in-links").dataset.count).toBe("1"));
    act(() => b.receive({ event: "signInLinks.newLink", detail: ["brightwell://auth?token=b"] }));
    expect(screen.getByTestId("sign-in-links").dataset.count).toBe("2");
  });

  it("says the core is not reachable when a call fails", async () => {
    render(<App bridge={new Bridge(null)} />);
    await waitFor(() => expect(screen.getByTestId("app-info").textContent).toMatch(/^Core not reachable/));
  });
});
