// Workspaces through the real program: a fresh device shows the entry screen, creating a
// workspace opens the frame with its name, and a restart of the program reopens it.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { freshDataHome, launch, removeDataHome, screenshot, waitFor } from "../lib/harness.js";

const dataHome = freshDataHome("workspaces");
let app;

after(async () => {
  await app?.close();
  removeDataHome(dataHome);
});

/** Posts one raw bridge call and answers the parsed reply. */
function call(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.bw.postMessage(arguments[0])
       .then((r) => done(JSON.parse(r)), (e) => done({ failed: String(e) }));`,
    JSON.stringify({ id: 9500, name, args }),
  );
}

/** The workspace name the frame's top bar shows (its text, whether or not it is laid out). */
function workspaceName(driver) {
  return waitFor("the frame with a workspace name", () =>
    driver.executeScript(`const el = document.querySelector("[data-testid=workspace-name]");
                          return el && el.textContent;`),
  );
}

test("a workspace created on the entry screen opens in the frame and again after a restart", async () => {
  app = await launch(dataHome);
  let { driver } = app;
  await waitFor("the entry screen", () => driver.findElement(By.css("[data-testid=entry-screen]")));
  assert.deepEqual((await call(driver, "workspaces.list")).value, []);

  await driver.findElement(By.css("#workspace-name")).sendKeys("Garden plans");
  await driver.findElement(By.css("button.primary-button")).click();
  assert.equal(await workspaceName(driver), "Garden plans");
  assert.equal((await driver.findElements(By.css("[data-testid=entry-screen]"))).length, 0);
  const listed = (await call(driver, "workspaces.list")).value;
  assert.equal(listed.length, 1);
  assert.equal(listed[0].name, "Garden plans");
  assert.equal(listed[0].active, true);
  const current = (await call(driver, "workspace.current")).value;
  assert.deepEqual(current, { state: "open", id: listed[0].id, name: "Garden plans" });
  await screenshot(driver, "workspace-created");

  await app.close();
  app = await launch(dataHome);
  driver = app.driver;
  assert.equal(await workspaceName(driver), "Garden plans");
  assert.deepEqual((await call(driver, "workspace.current")).value, current);
  await screenshot(driver, "workspace-reopened");
});

test("a refused create answers the core's message and keeps the open workspace", async () => {
  // The reopened program; a name that breaks the rule is refused with the controller's text.
  const { driver } = app;
  const reply = await call(driver, "workspaces.create", { name: "   " });
  assert.equal(reply.ok, false);
  assert.equal(reply.error.message, "Workspace names must contain 1 to 200 characters.");
  assert.equal(reply.error.reason, "invalid_name");
  assert.equal(await workspaceName(driver), "Garden plans");
});
