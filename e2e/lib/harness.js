// Drives the real desktop program through WebKitWebDriver under the Xvfb display that e2e/run
// started (DISPLAY). Every test gets its own data folder (XDG_DATA_HOME), its own driver process
// and one session; screenshots go to e2e/shots/.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "..", "..");
export const program = process.env.BW_PROGRAM ?? path.join(root, "build", "release", "brightwell");
const shots = path.join(root, "e2e", "shots");
/** The bare web view the start-up figure is measured against (bench/bare_webview.cpp). */
export const bareWebView =
  process.env.BW_BARE_WEBVIEW ?? path.join(root, "build", "release", "bench", "bw_bench_bare_webview");

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export function freshDataHome(name) {
  return mkdtempSync(path.join(tmpdir(), `bw-e2e-${name}-`));
}

/** Starts a driver bound to `dataHome` and opens a session on the program. */
export async function launch(dataHome, extraArgs = []) {
  const port = await freePort();
  const env = { ...process.env, XDG_DATA_HOME: dataHome };
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverLog = "";
  driverProcess.stderr.on("data", (d) => (driverLog += d));
  const driver = await waitFor(
    "WebKitWebDriver",
    async () =>
      new Builder()
        .usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({
          browserName: "brightwell",
          "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...extraArgs] },
        })
        .build(),
    20000,
  ).catch((e) => {
    driverProcess.kill();
    throw new Error(`${e.message}\n${driverLog}`);
  });
  return {
    driver,
    env,
    async close() {
      try {
        await driver.quit();
      } catch {
        // the window may already be gone
      }
      driverProcess.kill();
      await waitFor("the program to end", () => programPids(dataHome).length === 0, 10000).catch(() => {});
    },
  };
}

/** Pids of running copies of the program that use `dataHome`. */
export function programPids(dataHome) {
  let out = "";
  try {
    out = execFileSync("pgrep", ["-x", "brightwell"], { encoding: "utf8" });
  } catch {
    return [];
  }
  return out
    .split("\n")
    .filter(Boolean)
    .filter((pid) => {
      try {
        const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
        return environ.split("\0").includes(`XDG_DATA_HOME=${dataHome}`);
      } catch {
        return false;
      }
    });
}

export function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

/** The X window id of the root window, as a decimal string. */
export function rootWindowId() {
  const info = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return String(parseInt(/Window id: (0x[0-9a-f]+)/i.exec(info)[1], 16));
}

/** The X window id of the main window. */
export function mainWindowId() {
  // xdotool matches names without case; GTK's hidden leader window is called "brightwell".
  const ids = xdotool("search", "--name", "^Brightwell$").split("\n").filter(Boolean);
  const id = ids.find((w) => xdotool("getwindowname", w) === "Brightwell");
  if (!id) throw new Error("the main window is not mapped");
  return id;
}

/** Saves a full-display screenshot, after two animation frames so it is not stale. */
export async function screenshot(driver, name) {
  await driver.executeAsyncScript(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  mkdirSync(shots, { recursive: true });
  const png = await driver.takeScreenshot();
  const file = path.join(shots, `${name.replace(/[^a-z0-9-]+/gi, "_")}.png`);
  writeFileSync(file, Buffer.from(png, "base64"));
  return file;
}

/** Starts the program a second time, as a user would, and answers its exit code. */
export function secondStart(env, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: "ignore" });
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error("the second start did not end"));
    }, 15000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

export function removeDataHome(dataHome) {
  rmSync(dataHome, { recursive: true, force: true });
}

/** Posts one raw bridge message ({id, name, args} or a subscription) and answers the parsed reply. */
export function bridgeSend(driver, message) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.bw.postMessage(arguments[0])
       .then((r) => done(JSON.parse(r)), (e) => done({ failed: String(e) }));`,
    JSON.stringify(message),
  );
}

let nextCallId = 20000;
/** One bridge call; answers the parsed reply {id, ok, value | error}. */
export function bridgeCall(driver, name, args = {}) {
  return bridgeSend(driver, { id: nextCallId++, name, args });
}

/**
 * Runs the bare web view once (same display, same environment as the program) and answers its
 * marks {windowShownMs, pageLoadedMs, firstScriptMs}, in ms since its process started. It prints
 * them as one stdout line and ends by itself.
 */
export function bareWebViewMarks(env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(bareWebView, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => child.kill(), 30000);
    child.on("error", (e) => {
      clearTimeout(timer);
      reject(new Error(`the bare web view did not start (${bareWebView}): ${e.message}`));
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      const line = /^bare-webview-marks (\{.*\})$/m.exec(out);
      if (code === 0 && line) resolve(JSON.parse(line[1]));
      else reject(new Error(`the bare web view reported no marks (exit ${code ?? signal}): ${err}`));
    });
  });
}
