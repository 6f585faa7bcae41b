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

/** A fake core that answers subscriptions with `initial` and records every message. */
function liveCore(initial: Record<string, unknown>) {
  const sent: Record<string, unknown>[] = [];
  const transport: Transport = async (message) => {
    const m = JSON.parse(message);
    sent.push(m);
    if (typeof m.subscribe === "string") {
      if (m.subscribe in initial) return JSON.stringify({ id: m.id, ok: true, value: initial[m.subscribe] });
      return JSON.stringify({ id: m.id, ok: false, error: { message: `unknown query: ${m.subscribe}`, reason: "unknown_query" } });
    }
    return JSON.stringify({ id: m.unsubscribe ?? m.id, ok: true, value: null });
  };
  return { sent, transport };
}

describe("Bridge.subscribe", () => {
  it("delivers the current result, then each pushed one, until unsubscribed", async () => {
    const core = liveCore({ "planner.count": 0 });
    const b = new Bridge(core.transport);
    const got: unknown[] = [];
    const off = b.subscribe("planner.count", { table: "actions" }, (v) => got.push(v));
    await Promise.resolve();
    await Promise.resolve();
    expect(core.sent[0]).toEqual({ id: 1, subscribe: "planner.count", params: { table: "actions" } });
    b.receive({ event: "query", detail: { id: 1, value: 1 } });
    b.receive({ event: "query", detail: { id: 2, value: 99 } }); // another subscription's push
    off();
    b.receive({ event: "query", detail: { id: 1, value: 2 } });
    await Promise.resolve();
    expect(got).toEqual([0, 1]);
    expect(core.sent[1]).toEqual({ unsubscribe: 1 });
  });

  it("keeps a push that overtook the subscription's reply", async () => {
    let release: (reply: string) => void = () => undefined;
    const b = new Bridge((message) => {
      const m = JSON.parse(message);
      return new Promise<string>((resolve) => (release = () => resolve(JSON.stringify({ id: m.id, ok: true, value: "old" }))));
    });
    const got: unknown[] = [];
    b.subscribe("x", {}, (v) => got.push(v));
    b.receive({ event: "query", detail: { id: 1, value: "new" } });
    release("");
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toEqual(["new"]);
  });

  it("reports a refused subscription and a pushed failure", async () => {
    const b = new Bridge(liveCore({ ok: 1 }).transport);
    const errors: BridgeError[] = [];
    b.subscribe("nope", {}, () => undefined, (e) => errors.push(e));
    b.subscribe("ok", {}, () => undefined, (e) => errors.push(e));
    await new Promise((r) => setTimeout(r, 0));
    b.receive({ event: "query", detail: { id: 2, error: { message: "No workspace is open.", reason: "no_workspace" } } });
    expect(errors.map((e) => e.reason)).toEqual(["unknown_query", "no_workspace"]);
  });

  it("says plainly when there is no host", () => {
    const errors: BridgeError[] = [];
    new Bridge(null).subscribe("x", {}, () => undefined, (e) => errors.push(e));
    expect(errors[0]?.reason).toBe("no_host");
  });
});
