import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { By } from "selenium-webdriver";
import { freshDataHome, launch, mainWindowId, removeDataHome, screenshot, waitFor, xdotool } from "../lib/harness.js";

test("the window size survives a restart", async () => {
  const dataHome = freshDataHome("state");
  try {
    let app = await launch(dataHome);
    await waitFor("the frame", () => app.driver.findElement(By.css("main h1")));
    xdotool("windowsize", "--sync", mainWindowId(), "1000", "700");
    await waitFor("the new size", () => /Geometry: 1000x700/.test(xdotool("getwindowgeometry", mainWindowId())));
    await app.close();
    const saved = JSON.parse(readFileSync(path.join(dataHome, "app.brightwell.desktop", ".window-state.json"), "utf8"));
    assert.equal(saved.main.width, 1000);
    assert.equal(saved.main.height, 700);

    app = await launch(dataHome);
    await waitFor("the frame", () => app.driver.findElement(By.css("main h1")));
    assert.match(xdotool("getwindowgeometry", mainWindowId()), /Geometry: 1000x700/);
    await screenshot(app.driver, "window-state-restored");
    await app.close();
  } finally {
    removeDataHome(dataHome);
  }
});

test("a sign-in link given at start is the current link", async () => {
  const dataHome = freshDataHome("link");
  try {
    const app = await launch(dataHome, ["brightwell://auth?token=at-start"]);
    const count = await waitFor("the current link", async () => {
      const c = await app.driver.findElement(By.css("[data-testid=sign-in-links]")).getAttribute("data-count");
      return c === "1" ? c : null;
    });
    assert.equal(count, "1");
    const current = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.bw.postMessage(JSON.stringify({ id: 1, name: "signInLinks.current", args: {} }))
        .then((r) => done(JSON.parse(r).value));
    `);
    assert.deepEqual(current, ["brightwell://auth?token=at-start"]);
    await app.close();
  } finally {
    removeDataHome(dataHome);
  }
});
