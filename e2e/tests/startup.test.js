// Start-up with a workspace of 10,000 rows: the program is started on a workspace whose database
// holds 9,500 actions across 480 projects and 20 categories, and reports the time from the
// process's start to the first screen drawn with that data (the page's `app.firstScreen`).
// Beside it, in the same run and as many times, the bare web view (bench/bare_webview.cpp: a
// window with one web view and a one-line page from the same scheme) reports its first script
// run; the ratio of the two is the figure (goal: within 1.25x).
// The figure is reported, not asserted: timings belong to measurements, not to pass/fail.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import {
  bareWebViewMarks,
  bridgeCall,
  freshDataHome,
  launch,
  removeDataHome,
  screenshot,
  waitFor,
} from "../lib/harness.js";

const dataHome = freshDataHome("startup");
let app;

after(async () => {
  await app?.close();
  removeDataHome(dataHome);
});

/** The one file named `name` below `folder`. */
function findFile(folder, name) {
  for (const entry of readdirSync(folder)) {
    const full = path.join(folder, entry);
    if (entry === name) return full;
    if (statSync(full).isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    }
  }
  return null;
}

/** SQL that writes the rows into the store's documents table, as the store itself keeps them. */
function seedSql(categories, projects, actions) {
  const now = new Date().toISOString();
  const today = new Date();
  const lines = ["BEGIN;", "INSERT INTO vault_write_guard(ok) VALUES (1);"];
  const put = (table, row) => {
    const doc = JSON.stringify(row).replaceAll("'", "''");
    lines.push(`INSERT INTO docs (key, table_name, id, doc, confirmed) VALUES ('${table}/${row.id}', '${table}', '${row.id}', '${doc}', 0);`);
  };
  const categoryIds = [];
  for (let i = 0; i < categories; i++) {
    const id = randomUUID();
    categoryIds.push(id);
    put("categories", { id, name: `Area ${i}`, importance: (i % 9) + 1, sort_order: i, inserted_at: now, updated_at: now });
  }
  const projectIds = [];
  for (let i = 0; i < projects; i++) {
    const id = randomUUID();
    projectIds.push(id);
    put("zov_blocks", { id, title: `Project ${i}`, block_type: i % 7 === 0 ? "responsibility" : "project", importance: (i % 20) + 1, sort_order: i, inserted_at: now, updated_at: now });
  }
  for (let i = 0; i < actions; i++) {
    const deadline = i % 10 === 0 ? new Date(today.getTime() - (i % 5) * 86400000).toISOString().slice(0, 10) : null;
    put("actions", {
      id: randomUUID(),
      title: `Action ${i}`,
      done: i % 13 === 0,
      important: i % 17 === 0,
      weekly: i % 11 === 0,
      deadline,
      sort_order: i,
      kanban_sort_order: 0,
      zov_block_id: i % 20 === 0 ? null : projectIds[i % projects],
      category_id: i % 20 === 0 && i % 40 !== 0 ? categoryIds[i % categories] : null,
      inserted_at: now,
      updated_at: now,
    });
  }
  lines.push("DELETE FROM vault_write_guard;", "COMMIT;");
  return lines.join("\n");
}

/** The program's own start-up marks (ms since the process started), up to the first screen with data. */
async function startupMarks(driver) {
  await waitFor("the planner tree", () => driver.findElement(By.css("[data-testid=planner-tree]")), 30000);
  const startup = await waitFor("the first-screen figure", async () => {
    const reply = await bridgeCall(driver, "app.startup");
    return reply.ok && reply.value.firstScreenMs !== null ? reply.value : undefined;
  });
  return startup;
}

const round = (v) => (v === null || v === undefined ? "?" : Math.round(v));

/** "1234 ms (core ready 300, window 350, page loaded 900, first message 950)" */
function describe(marks) {
  const r = round;
  return (
    `${r(marks.firstScreenMs)} ms (core ready ${r(marks.coreReadyMs)}, window ${r(marks.windowShownMs)}, ` +
    `page loaded ${r(marks.pageLoadedMs)}, first message ${r(marks.firstMessageMs)})`
  );
}

/** "800 ms (window 200, page loaded 790)" */
function describeBare(marks) {
  const r = round;
  return `${r(marks.firstScriptMs)} ms (window ${r(marks.windowShownMs)}, page loaded ${r(marks.pageLoadedMs)})`;
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

test("start-up to the first screen with a workspace of 10,000 rows", async () => {
  app = await launch(dataHome);
  let { driver } = app;
  await waitFor("the entry screen", () => driver.findElement(By.css("[data-testid=entry-screen]")));
  const created = await bridgeCall(driver, "workspaces.create", { name: "Big" });
  assert.equal(created.ok, true, JSON.stringify(created));
  await waitFor("the planner tree", () => driver.findElement(By.css("[data-testid=planner-tree]")));
  const id = created.value.id;
  await app.close();

  // The same start with the workspace still empty: the bare figure beside the measured one.
  app = await launch(dataHome);
  const empty = await startupMarks(app.driver);
  await app.close();
  app = undefined;

  const database = findFile(dataHome, `zov_${id}.db`);
  assert.ok(database, `the workspace's database file for ${id}`);
  const sqlFile = path.join(dataHome, "seed.sql");
  writeFileSync(sqlFile, seedSql(20, 480, 9500));
  execFileSync("sqlite3", [database, `.read ${sqlFile}`]);
  const rows = Number(execFileSync("sqlite3", [database, "SELECT COUNT(*) FROM docs"]).toString().trim());
  assert.equal(rows, 10000);

  const figures = [];
  const bare = [];
  for (let run = 0; run < 2; run++) {
    // The bare web view right before each start of the program, so both see the same machine.
    bare.push(await bareWebViewMarks({ ...process.env, XDG_DATA_HOME: dataHome }));
    app = await launch(dataHome);
    driver = app.driver;
    figures.push(await startupMarks(driver));
    if (run === 0) await screenshot(driver, "startup-10000-rows");
    await app.close();
    app = undefined;
  }
  const ours = mean(figures.map((m) => m.firstScreenMs));
  const floor = mean(bare.map((m) => m.firstScriptMs));
  console.log(`[figure] process start to first screen, 10,000 rows: ${figures.map(describe).join("; ")}`);
  console.log(`[figure] bare web view, process start to first script: ${bare.map(describeBare).join("; ")}`);
  console.log(
    `[figure] start-up ${Math.round(ours)} ms / bare web view ${Math.round(floor)} ms = ${(ours / floor).toFixed(2)}x (goal 1.25x, mean of ${figures.length})`,
  );
  const r = (values) => Math.round(mean(values));
  console.log(
    `[figure] breakdown, mean ms (ours vs bare): window ${r(figures.map((m) => m.windowShownMs))} vs ` +
      `${r(bare.map((m) => m.windowShownMs))}, page loaded ${r(figures.map((m) => m.pageLoadedMs))} vs ` +
      `${r(bare.map((m) => m.pageLoadedMs))}, first script ${r(figures.map((m) => m.firstMessageMs))} vs ` +
      `${r(bare.map((m) => m.firstScriptMs))}, then ${r(figures.map((m) => m.firstScreenMs - m.firstMessageMs))} ` +
      `to the first screen`,
  );
  console.log(`[figure] the same with the workspace empty: ${describe(empty)}`);
  assert.ok([...figures, empty].every((m) => m.firstScreenMs > 0 && m.coreReadyMs <= m.firstScreenMs));
  assert.ok([...figures, empty].every((m) => m.firstMessageMs > 0 && m.firstMessageMs <= m.firstScreenMs));
  assert.ok(bare.every((m) => m.windowShownMs > 0 && m.firstScriptMs > 0));
});
