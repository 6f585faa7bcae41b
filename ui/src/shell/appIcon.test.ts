import { describe, expect, it } from "vitest";
import { Bridge, type Transport } from "../bridge/bridge";
import { IconApplier } from "./appIcon";

/** A core whose appIcon.set answers in the order given by `release`, recording call order. */
function slowCore() {
  const started: string[] = [];
  const finished: string[] = [];
  const pending: Array<() => void> = [];
  const transport: Transport = (message) => {
    const call = JSON.parse(message);
    started.push(call.args.id);
    return new Promise((resolve) => {
      pending.push(() => {
        finished.push(call.args.id);
        resolve(JSON.stringify(call.args.id === "logo-7" ? { id: call.id, ok: false, error: { message: "cannot set" } } : { id: call.id, ok: true, value: null }));
      });
    });
  };
  return { bridge: new Bridge(transport), started, finished, release: () => pending.shift()?.() };
}

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe("IconApplier", () => {
  it("runs window icon calls one at a time, keeps going after a failure and ends on the last choice", async () => {
    const core = slowCore();
    const errors: unknown[] = [];
    const doc = document.implementation.createHTMLDocument("t");
    const applier = new IconApplier(core.bridge, doc, (e) => errors.push(e));
    void applier.show("logo-7");
    void applier.show("logo-12");
    const last = applier.show("logo-4");
    await settle();
    expect(core.started).toEqual(["logo-7"]);
    for (let i = 0; i < 3; i++) {
      core.release();
      await settle();
    }
    await last;
    expect(core.started).toEqual(["logo-7", "logo-12", "logo-4"]);
    expect(core.finished).toEqual(["logo-7", "logo-12", "logo-4"]);
    expect(errors).toHaveLength(1);
  });

  it("points icon links at the drawing and restores them afterwards", async () => {
    const core = slowCore();
    const doc = document.implementation.createHTMLDocument("t");
    const link = doc.createElement("link");
    link.rel = "shortcut icon";
    link.href = "./favicon.png";
    link.type = "image/png";
    doc.head.appendChild(link);
    const applier = new IconApplier(core.bridge, doc, () => undefined);
    void applier.show("logo-12");
    expect(link.getAttribute("href")).toBe("./icons/logo-12.svg");
    expect(link.getAttribute("type")).toBe("image/svg+xml");
    void applier.restore();
    expect(link.getAttribute("href")).toBe("./favicon.png");
    expect(link.getAttribute("type")).toBe("image/png");
    core.release();
    await settle();
    core.release();
    await settle();
    expect(core.started).toEqual(["logo-12", "logo-5"]);
  });

  it("adds an icon link when the page has none and removes it on restore", () => {
    const core = slowCore();
    const doc = document.implementation.createHTMLDocument("t");
    const applier = new IconApplier(core.bridge, doc, () => undefined);
    void applier.show("logo-8");
    const links = doc.head.querySelectorAll("link[rel=icon]");
    expect(links).toHaveLength(1);
    expect(links[0].getAttribute("href")).toBe("./icons/logo-8.svg");
    void applier.restore();
    expect(doc.head.querySelectorAll("link")).toHaveLength(0);
  });
});
