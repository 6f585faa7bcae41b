// The bridge's calls and live queries through the real program, and the layout surviving a
// restart in the profile's local storage.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { bridgeCall, bridgeSend, freshDataHome, launch, removeDataHome, screenshot, waitFor } from "../lib/harness.js";

let dataHome;
let app;

before(async () => {
  dataHome = freshDataHome("layout");
  app = await launch(dataHome);
});

after(async () => {
  await app?.close();
  removeDataHome(dataHome);
});

const send = bridgeSend;

test("a fresh device shows the entry screen", async () => {
  const { driver } = app;
  await waitFor("the entry screen", () => driver.findElement(By.css("[data-testid=entry-screen]")));
  const reply = await send(driver, { id: 9000, subscribe: "workspace.current", params: {} });
  assert.deepEqual(reply, { id: 9000, ok: true, value: { state: "entry" } });
  await send(driver, { unsubscribe: 9000 });
  await screenshot(driver, "entry-screen");
});

test("a live query pushes the new layout after an intent, and stops after unsubscribe", async () => {
  const { driver } = app;
  await driver.executeScript(`
    window.__pushes = [];
    const original = window.__bwBridge.receive;
    window.__bwBridge.receive = (m) => {
      if (m && m.event === "query" && m.detail && m.detail.id === 9100) window.__pushes.push(m.detail.value);
      original(m);
    };`);
  const first = await send(driver, { id: 9100, subscribe: "shell.layout", params: {} });
  assert.equal(first.ok, true);
  assert.equal(first.value.panes.length, 1);
  const split = await send(driver, { id: 9101, name: "layout.splitPane", args: {} });
  assert.equal(split.value.panes.length, 2);
  const pushed = await waitFor("the pushed layout", async () => {
    const p = await driver.executeScript("return window.__pushes");
    return p.length > 0 ? p : null;
  });
  assert.equal(pushed.at(-1).panes.length, 2);
  await send(driver, { id: 9102, name: "layout.setPaneSplit", args: { value: 0.3 } });
  await waitFor("the second push", async () => (await driver.executeScript("return window.__pushes.length")) === 2);
  await send(driver, { unsubscribe: 9100 });
  await send(driver, { id: 9103, name: "layout.openView", args: { view: "goals" } });
  // Let any stray push arrive before counting.
  await send(driver, { id: 9104, name: "layout.get", args: {} });
  assert.equal(await driver.executeScript("return window.__pushes.length"), 2);
});

test("the layout is restored after a restart", async () => {
  await app.close();
  app = await launch(dataHome);
  const { driver } = app;
  await waitFor("the entry screen", () => driver.findElement(By.css("[data-testid=entry-screen]")));
  const reply = await send(driver, { id: 9200, name: "layout.get", args: {} });
  assert.equal(reply.ok, true);
  assert.deepEqual(
    reply.value.panes.map((p) => p.view),
    ["actions", "goals"],
  );
  assert.equal(reply.value.paneSplit, 0.3);
  assert.equal(reply.value.focusedPaneId, "pane-2");
});

/** The workspace name the frame's top bar shows, once the frame is there. */
function frameWorkspaceName(driver) {
  return waitFor("the frame with a workspace name", () =>
    driver.executeScript(`const el = document.querySelector("[data-testid=workspace-name]");
                          return el && el.textContent;`),
  );
}

/** Restarts the program over the same profile and answers its layout once the frame shows. */
async function restartWithWorkspace(name) {
  await app.close();
  app = await launch(dataHome);
  assert.equal(await frameWorkspaceName(app.driver), name);
  const reply = await bridgeCall(app.driver, "layout.get");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

test("with a workspace open, layout changes survive two restarts", async () => {
  let { driver } = app;
  const created = await bridgeCall(driver, "workspaces.create", { name: "Layout home" });
  assert.equal(created.ok, true, JSON.stringify(created));
  assert.equal(await frameWorkspaceName(driver), "Layout home");
  const id = (await bridgeCall(driver, "workspace.current")).value.id;

  // The program now opens the workspace at start, before its window exists.
  let layout = await restartWithWorkspace("Layout home");
  assert.equal(layout.activeWorkspaceId, id);
  driver = app.driver;
  const start = layout.panes.map((p) => p.view);
  for (const [name, args] of [
    ["layout.splitPane", {}],
    ["layout.setPaneSplit", { value: 0.3 }],
    ["layout.openView", { view: "goals" }],
  ]) {
    const reply = await bridgeCall(driver, name, args);
    assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply)}`);
  }

  layout = await restartWithWorkspace("Layout home");
  assert.deepEqual(layout.panes.map((p) => p.view), [start[0], "goals"]);
  assert.equal(layout.paneSplit, 0.3);
  assert.equal(layout.activeWorkspaceId, id);
  driver = app.driver;
  for (const [name, args] of [
    ["shell.shortcut", { command: "focusPane2" }],
    ["layout.setPaneSplit", { value: 0.7 }],
    ["layout.openView", { view: "categories" }],
  ]) {
    const reply = await bridgeCall(driver, name, args);
    assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply)}`);
  }

  layout = await restartWithWorkspace("Layout home");
  assert.deepEqual(layout.panes.map((p) => p.view), [start[0], "categories"]);
  assert.equal(layout.paneSplit, 0.7);
  assert.match(layout.address, new RegExp(`vault=${encodeURIComponent(id)}`));
  await screenshot(app.driver, "layout-restored-with-workspace");
});
