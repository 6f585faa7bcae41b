// Workspaces through the real program: a fresh device shows the entry screen, creating a
// workspace opens the frame with its name, and a restart of the program reopens it.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { bridgeCall, freshDataHome, launch, removeDataHome, screenshot, waitFor } from "../lib/harness.js";

const dataHome = freshDataHome("workspaces");
let app;

after(async () => {
  await app?.close();
  removeDataHome(dataHome);
});

const call = bridgeCall;

/** Waits until the top bar shows `name`. */
function shownName(driver, name) {
  return waitFor(`the top bar to show ${name}`, async () => (await workspaceName(driver)) === name);
}

/** Opens the top bar's workspace picker and answers its popover. */
async function openPicker(driver) {
  await driver.findElement(By.css(".workspace-button")).click();
  return waitFor("the workspace picker", () => driver.findElement(By.css("[role=dialog][aria-label=Workspaces]")));
}

/** The open picker's popover, looked up afresh (React may replace the element). */
function picker(driver) {
  return driver.findElement(By.css("[role=dialog][aria-label=Workspaces]"));
}

/** The picker's row button for the workspace named `name`. */
async function rowButton(driver, name) {
  return (await picker(driver)).findElement(By.xpath(`.//ul//button[contains(@class, "nav-item")][normalize-space(.)="${name}" or normalize-space(.)="✓${name}"]`));
}

/** The workspace names the core lists, in its order. */
async function listedNames(driver) {
  return (await call(driver, "workspaces.list")).value.map((w) => w.name);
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

test("the top bar's picker creates, switches, renames and removes workspaces", async () => {
  const { driver } = app;
  await openPicker(driver);
  // The popover draws its rows and forms after the core answers: wait for each before using it.
  await (await waitFor("the new-workspace button", async () =>
    (await picker(driver)).findElement(By.xpath('.//button[normalize-space(.)="New workspace…"]')))).click();
  await (await waitFor("the new-workspace form", () =>
    driver.findElement(By.css("input[aria-label='Name of the new workspace']")))).sendKeys("Kitchen", Key.ENTER);
  // The core opens a workspace it creates.
  await shownName(driver, "Kitchen");
  assert.deepEqual(await listedNames(driver), ["Garden plans", "Kitchen"]);
  await waitFor("the picker still open", () => picker(driver));
  await waitFor("the new workspace marked active", async () => (await (await rowButton(driver, "Kitchen")).getAttribute("aria-current")) === "true");
  await screenshot(driver, "workspace-picker-open");

  await (await waitFor("the first row", () => rowButton(driver, "Garden plans"))).click();
  await shownName(driver, "Garden plans");
  assert.equal((await driver.findElements(By.css("[role=dialog][aria-label=Workspaces]"))).length, 0);
  assert.equal((await call(driver, "workspace.current")).value.name, "Garden plans");

  await openPicker(driver);
  await (await waitFor("the rename button", async () => (await picker(driver)).findElement(By.css("[aria-label='Rename Kitchen']")))).click();
  const renameInput = await waitFor("the rename form", () =>
    driver.findElement(By.css("input[aria-label='New name for Kitchen']")));
  await renameInput.clear();
  await renameInput.sendKeys("Kitchen garden", Key.ENTER);
  await waitFor("the renamed row", () => rowButton(driver, "Kitchen garden"));
  assert.deepEqual(await listedNames(driver), ["Garden plans", "Kitchen garden"]);

  await (await waitFor("the remove button", async () =>
    (await picker(driver)).findElement(By.css("[aria-label='Remove Kitchen garden']")))).click();
  const confirm = await waitFor("the confirmation", () => driver.findElement(By.css("[role=alertdialog]")));
  assert.match(await confirm.getText(), /Kitchen garden/);
  await screenshot(driver, "workspace-remove-confirm");
  assert.deepEqual(await listedNames(driver), ["Garden plans", "Kitchen garden"]);
  await confirm.findElement(By.xpath('.//button[normalize-space(.)="Remove workspace"]')).click();
  await waitFor("the removal", async () => (await listedNames(driver)).length === 1);
  assert.deepEqual(await listedNames(driver), ["Garden plans"]);
  assert.equal(await workspaceName(driver), "Garden plans");
  await screenshot(driver, "workspace-removed");
});
