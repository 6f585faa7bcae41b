import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import {
  freshDataHome, launch, mainWindowId, rootWindowId, programPids, removeDataHome, screenshot, secondStart, waitFor, xdotool,
} from "../lib/harness.js";

let dataHome;
let app;

before(async () => {
  dataHome = freshDataHome("window");
  app = await launch(dataHome);
});

after(async () => {
  await app?.close();
  removeDataHome(dataHome);
});

test("the window opens titled Brightwell and the page renders", async () => {
  const { driver } = app;
  assert.equal(await driver.getTitle(), "Brightwell");
  // No workspace on a fresh device: the entry screen.
  const heading = await waitFor("the entry screen", () => driver.findElement(By.css("main h1")));
  assert.equal(await heading.getText(), "Welcome to Brightwell");
  assert.equal(xdotool("getwindowname", mainWindowId()), "Brightwell");
  const geometry = xdotool("getwindowgeometry", mainWindowId());
  assert.match(geometry, /Geometry: 1280x800/);
  await screenshot(driver, "window-opens");
});

test("a bridge call round-trips to the native side", async () => {
  const { driver } = app;
  const info = await waitFor("app info", async () => {
    const text = await driver.findElement(By.css("[data-testid=app-info]")).getText();
    return text.startsWith("Brightwell ") ? text : null;
  });
  assert.equal(info, "Brightwell 1.6.8");
  const reply = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.bw.postMessage(JSON.stringify({ id: 7, name: "app.info", args: {} }))
      .then((r) => done(JSON.parse(r)), (e) => done({ failed: String(e) }));
  `);
  assert.deepEqual(reply, { id: 7, ok: true, value: { productName: "Brightwell", version: "1.6.8", appId: reply.value.appId } });
  const unknown = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.bw.postMessage(JSON.stringify({ id: 8, name: "no.such.call", args: {} }))
      .then((r) => done(JSON.parse(r)));
  `);
  assert.equal(unknown.ok, false);
  assert.equal(unknown.error.message, "unknown call: no.such.call");
  await screenshot(driver, "bridge-round-trip");
});

test("a second start leaves one process and focuses the window", async () => {
  const { driver, env } = app;
  const before = programPids(dataHome);
  assert.equal(before.length, 1);
  // Move the keyboard focus away from the window first.
  xdotool("windowfocus", rootWindowId());
  assert.notEqual(xdotool("getwindowfocus", "-f"), mainWindowId());
  assert.equal(await secondStart(env), 0);
  assert.deepEqual(programPids(dataHome), before);
  const window = mainWindowId();
  await waitFor("focus on the main window", () => {
    const focused = xdotool("getwindowfocus", "-f");
    return focused === window;
  });
  await screenshot(driver, "second-start-focus");
});

test("a sign-in link from a second start reaches the page as one new-link event", async () => {
  const { driver, env } = app;
  const links = () => driver.findElement(By.css("[data-testid=sign-in-links]")).getAttribute("data-count");
  assert.equal(await links(), "0");
  assert.equal(await secondStart(env, ["brightwell://auth?token=e2e-token"]), 0);
  await waitFor("the link on the page", async () => (await links()) === "1");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await links(), "1", "exactly one event");
  await screenshot(driver, "sign-in-link");
});

test("closing the window while icon changes are in flight ends the program", async () => {
  // A program of its own: this test closes its window.
  const home = freshDataHome("icon-close");
  const session = await launch(home);
  try {
    const { driver } = session;
    await waitFor("the entry screen", () => driver.findElement(By.css("main h1")));
    assert.equal(programPids(home).length, 1);
    // Each change waits on the command thread for the window's thread; many are queued when the
    // window goes, so some wait for a job the stopped window loop will never run.
    const answered = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ids = ["logo-4", "logo-6", "logo-7", "logo-8", "logo-10", "logo-12", "logo-15", "logo-5"];
      let answers = 0;
      for (let i = 0; i < 300; i++) {
        const call = { id: 90000 + i, name: "appIcon.set", args: { id: ids[i % ids.length] } };
        window.webkit.messageHandlers.bw.postMessage(JSON.stringify(call)).then(() => {
          if (++answers === 1) done(answers);
        }, () => undefined);
      }
    `);
    assert.equal(answered, 1, "the icon changes are being carried out");
    // Not awaited first: a program that hangs would hold the driver's answer too.
    const closing = driver.close().catch(() => undefined);
    await waitFor("the program to end", () => programPids(home).length === 0, 30000);
    await closing;
  } finally {
    for (const pid of programPids(home)) process.kill(Number(pid), "SIGKILL");
    await session.close();
    removeDataHome(home);
  }
});
