import { describe, expect, it } from "vitest";
import { Bridge, BridgeError, type Transport } from "./bridge";

function echoTransport(answer: (call: { id: number; name: string; args: unknown }) => unknown): Transport {
  return async (message) => JSON.stringify(answer(JSON.parse(message)));
}

describe("Bridge.call", () => {
  it("sends name and args and resolves with the value", async () => {
    const seen: unknown[] = [];
    const b = new Bridge(
      echoTransport((c) => {
        seen.push(c);
        return { id: c.id, ok: true, value: { version: "1.6.8" } };
      }),
    );
    await expect(b.call("app.info", { x: 1 })).resolves.toEqual({ version: "1.6.8" });
    expect(seen).toEqual([{ id: 1, name: "app.info", args: { x: 1 } }]);
  });

  it("rejects with the error's message, reason and detail", async () => {
    const b = new Bridge(
      echoTransport((c) => ({ id: c.id, ok: false, error: { message: "Your local work is kept.", reason: "frozen", detail: 3 } })),
    );
    const error = await b.call("x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect(error).toMatchObject({ message: "Your local work is kept.", reason: "frozen", detail: 3 });
  });

  it.each([
    ["not JSON", async () => "{oops"],
    ["another call's reply", async () => JSON.stringify({ id: 99, ok: true, value: 1 })],
  ])("refuses a reply that is %s", async (_label, transport) => {
    const b = new Bridge(transport as Transport);
    await expect(b.call("x")).rejects.toMatchObject({ reason: "bad_reply" });
  });

  it("says plainly when there is no host", async () => {
    await expect(new Bridge(null).call("x")).rejects.toMatchObject({ reason: "no_host" });
  });
});

describe("Bridge events", () => {
  it("delivers pushed events to listeners until they unsubscribe", () => {
    const b = new Bridge(null);
    const got: unknown[] = [];
    const off = b.on("signInLinks.newLink", (d) => got.push(d));
    b.receive({ event: "signInLinks.newLink", detail: ["brightwell://auth?token=a"] });
    b.receive({ event: "other", detail: 1 });
    b.receive("garbage");
    off();
    b.receive({ event: "signInLinks.newLink", detail: ["late"] });
    expect(got).toEqual([["brightwell://auth?token=a"]]);
  });
});
