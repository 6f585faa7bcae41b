// The everyday planning flow through the real program: capture into the Inbox, file an action
// under a project, star and plan for today, see Today in priority order, complete and undo, and
// find everything as it was left after a restart.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { bridgeCall, bridgeSend, freshDataHome, launch, removeDataHome, screenshot, waitFor } from "../lib/harness.js";

const dataHome = freshDataHome("planner");
let app;

before(async () => {
  app = await launch(dataHome);
  const { driver } = app;
  await waitFor("the entry screen", () => driver.findElement(By.css("[data-testid=entry-screen]")));
  const created = await bridgeCall(driver, "workspaces.create", { name: "Home" });
  assert.equal(created.ok, true, JSON.stringify(created));
  await waitFor("the planner tree", () => driver.findElement(By.css("[data-testid=planner-tree]")));
});

after(async () => {
  await app?.close();
  removeDataHome(dataHome);
});

/** The value of a live query, asked once. */
let nextQueryId = 31000;
async function query(driver, name, params = {}) {
  const id = nextQueryId++;
  const reply = await bridgeSend(driver, { id, subscribe: name, params });
  await bridgeSend(driver, { unsubscribe: id });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

/** The titles of the action rows the focused list shows, in order. */
function shownTitles(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll("[data-testid=action-row] input[aria-label='Action title']")].map((i) => i.value);`,
  );
}

async function waitForTitles(driver, expected) {
  await waitFor(`the list to show ${JSON.stringify(expected)}`, async () =>
    JSON.stringify(await shownTitles(driver)) === JSON.stringify(expected) || undefined,
  );
}

/** Focuses (and so selects) the row titled `title`, then types `keys` into the list. */
async function onRow(driver, title, ...keys) {
  const focused = await driver.executeScript(
    `const input = [...document.querySelectorAll("[data-testid=action-row] input[aria-label='Action title']")]
       .find((i) => i.value === arguments[0]);
     if (!input) return false;
     input.closest("[data-testid=action-row]").focus();
     return true;`,
    title,
  );
  assert.equal(focused, true, `no row titled ${title}`);
  await waitFor(`the row ${title} selected`, async () =>
    driver.executeScript(
      `const el = document.activeElement;
       return el && el.getAttribute("data-testid") === "action-row" && el.getAttribute("aria-selected") === "true";`,
    ),
  );
  if (keys.length) await driver.actions().sendKeys(...keys).perform();
}

async function navigate(driver, token) {
  const reply = await bridgeCall(driver, "layout.navigate", { token });
  assert.equal(reply.ok, true, JSON.stringify(reply));
}

async function capture(driver, title) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.SPACE).keyUp(Key.CONTROL).perform();
  const input = await waitFor("the capture field", () => driver.findElement(By.css("input[aria-label='New action for the Inbox']")));
  await input.sendKeys(title, Key.ENTER);
  await waitFor("the capture dialog to close", async () =>
    (await driver.findElements(By.css("[aria-label='Quick capture']"))).length === 0,
  );
}

test("capture, file, star, plan for today, complete, undo, and find it all after a restart", async () => {
  let { driver } = app;
  await navigate(driver, "list:inbox");
  for (const title of ["Buy seeds", "Fix the fence", "Call the plumber"]) await capture(driver, title);
  await waitForTitles(driver, ["Buy seeds", "Fix the fence", "Call the plumber"]);
  assert.equal(await driver.findElement(By.css("[data-testid=inbox-count]")).getText(), "3 unfiled");
  await screenshot(driver, "planner-inbox");

  // A project to file under, then "Move to…" with the keyboard.
  const project = await bridgeCall(driver, "planner.createProject", { blockType: "project", title: "Garden" });
  assert.equal(project.ok, true, JSON.stringify(project));
  const projectId = project.value.id;
  await onRow(driver, "Buy seeds", "/");
  const picker = await waitFor("the Move to picker", () => driver.findElement(By.css("input[aria-label='Move to']")));
  await picker.sendKeys("Garden");
  await picker.sendKeys(Key.ENTER);
  await waitForTitles(driver, ["Fix the fence", "Call the plumber"]);
  const filed = await query(driver, "planner.list", { list: "project", id: projectId });
  assert.deepEqual(filed.rows.map((r) => r.title), ["Buy seeds"]);

  // Star one; both get today's deadline ("t"); the starred one ranks first on Today.
  await onRow(driver, "Call the plumber", "f");
  await waitForTitles(driver, ["Call the plumber", "Fix the fence"]);
  await onRow(driver, "Fix the fence", "t");
  await onRow(driver, "Call the plumber", "t");
  await navigate(driver, "actions:today");
  await waitForTitles(driver, ["Call the plumber", "Fix the fence"]);
  const today = await query(driver, "planner.list", { list: "today" });
  assert.deepEqual(today.rows.map((r) => r.title), ["Call the plumber", "Fix the fence"]);
  assert.ok(today.rows[0].score < today.rows[1].score);
  assert.equal(today.rows[0].deadlineLabel.text, "Today");
  await screenshot(driver, "planner-today");

  // Complete one with Space; undo brings it back.
  await onRow(driver, "Fix the fence", " ");
  await waitForTitles(driver, ["Call the plumber"]);
  await driver.actions().keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
  await waitForTitles(driver, ["Call the plumber", "Fix the fence"]);

  await app.close();
  app = await launch(dataHome);
  driver = app.driver;
  await waitFor("the planner tree", () => driver.findElement(By.css("[data-testid=planner-tree]")));
  const after = await query(driver, "planner.list", { list: "today" });
  assert.deepEqual(
    after.rows.map((r) => [r.title, r.important, r.done, r.deadline !== null]),
    [
      ["Call the plumber", true, false, true],
      ["Fix the fence", false, false, true],
    ],
  );
  const stillFiled = await query(driver, "planner.list", { list: "project", id: projectId });
  assert.deepEqual(stillFiled.rows.map((r) => r.title), ["Buy seeds"]);
  const tree = await query(driver, "planner.sidebar");
  assert.equal(tree.totals.inbox, 2);
  assert.equal(tree.uncategorized.projects[0].open, 1);
  await screenshot(driver, "planner-after-restart");
});

test("archiving a project with open actions marks them done, and one undo brings all three back", async () => {
  const { driver } = app;
  const project = await bridgeCall(driver, "planner.createProject", { blockType: "project", title: "Shed" });
  assert.equal(project.ok, true, JSON.stringify(project));
  const id = project.value.id;
  for (const title of ["Buy timber", "Paint the door"]) {
    const created = await bridgeCall(driver, "planner.createAction", { list: "project", id, title });
    assert.equal(created.ok, true, JSON.stringify(created));
  }
  const opened = await bridgeCall(driver, "layout.openDetail", { detail: { kind: "zov_block", id } });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const page = await waitFor("the project page", () => driver.findElement(By.css("[data-testid=project-page]")));
  await waitForTitles(driver, ["Buy timber", "Paint the door"]);
  await screenshot(driver, "planner-project-page");

  await page.findElement(By.css("button[aria-label='Record menu']")).click();
  await (await waitFor("the Archive item", () => driver.findElement(By.xpath('//button[@role="menuitem"][normalize-space(.)="Archive"]')))).click();
  const dialog = await waitFor("the archive question", () => driver.findElement(By.css("[aria-modal=true]")));
  assert.match(await dialog.getText(), /Archive “Shed”\?/);
  assert.match(await dialog.getText(), /2 actions are still open\./);
  const markDone = await dialog.findElement(By.xpath('.//label[contains(., "Mark them done")]//input'));
  assert.equal(await markDone.isSelected(), true);
  await screenshot(driver, "planner-archive-dialog");
  await dialog.findElement(By.xpath('.//button[normalize-space(.)="Archive"]')).click();

  const archived = async () => {
    const p = await query(driver, "planner.project", { id });
    const rows = (await query(driver, "planner.list", { list: "project", id })) ?? { rows: [] };
    return { archived: p.archived, open: rows.rows.length };
  };
  await waitFor("the project archived with nothing open", async () => {
    const state = await archived();
    return state.archived && state.open === 0 ? state : undefined;
  });

  await driver.actions().keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
  await waitFor("one undo to bring back the project and both actions", async () => {
    const state = await archived();
    return !state.archived && state.open === 2 ? state : undefined;
  });
});
