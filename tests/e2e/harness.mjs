// Starts the real app in a real window through WebKitWebDriver, each test with fresh XDG folders
// and a pinned time zone and language. Tests run under `xvfb-run -a dbus-run-session` (see
// CMakeLists.txt), so DISPLAY and the session bus come from the environment.
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import os from "node:os";
import path from "node:path";
import { Driver } from "./webdriver.mjs";

export const APP_BINARY = process.env.QUARLO_BIN;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freshDirs(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "quarlo-e2e-"));
  const dirs = {
    root,
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
  };
  for (const k of Object.keys(dirs)) if (k !== "root") fs.mkdirSync(dirs[k], { recursive: true, mode: 0o700 });
  // Removed when the test file ends, after every app has quit: a test's own `after` hooks run in
  // the order they were added, so removing here would race an app still writing its thumbnails,
  // and a failed removal would keep that app from being quit at all.
  if (t) scratchRoots.push(root);
  return dirs;
}
const scratchRoots = [];
process.on("exit", () => {
  for (const root of scratchRoots) {
    try {
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 3 });
    } catch (e) {
      console.error(`scratch folder ${root} not removed: ${e.message}`);
    }
  }
});

// The environment of the driver and the app. `env` entries override; a value of null removes the
// variable (PATH: null gives an app without any search path).
export function appEnv(dirs, env = {}) {
  const out = {};
  for (const k of ["DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME", "PATH", "XAUTHORITY"]) {
    if (process.env[k] !== undefined) out[k] = process.env[k];
  }
  Object.assign(out, {
    XDG_DATA_HOME: dirs.XDG_DATA_HOME,
    XDG_CACHE_HOME: dirs.XDG_CACHE_HOME,
    XDG_CONFIG_HOME: dirs.XDG_CONFIG_HOME,
    XDG_RUNTIME_DIR: dirs.XDG_RUNTIME_DIR,
    TZ: "Europe/Berlin",
    LANG: "en_US.UTF-8",
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  });
  for (const [k, v] of Object.entries(env)) {
    if (v === null) delete out[k];
    else out[k] = v;
  }
  return out;
}

export class App {
  constructor(driver, session) {
    this.driver = driver;
    this.session = session;
  }
  exec(fn, ...args) {
    return this.session.exec(fn, ...args);
  }
  async execAsync(fn, ...args) {
    const r = await this.session.execAsync(fn, ...args);
    if (r && "err" in r) throw new Error(r.err);
    return r?.ok;
  }
  // The page's own bridge: resolves with the result or throws with the command's error string.
  async invoke(command, args = {}) {
    const r = await this.session.execAsync(
      (c, a) => window.__QUARLO__.invoke(c, a), command, args);
    if (r && "err" in r) {
      const e = new Error(r.err);
      e.commandError = r.err;
      throw e;
    }
    return r?.ok;
  }
  // Polls a page predicate until it holds; the bound only keeps a broken app from hanging.
  async waitFor(fn, { timeout = 20000, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.exec(fn, ...args);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(50);
    }
    throw new Error(`condition not met: ${fn} (last: ${last})`);
  }
  errors() {
    return this.exec(() => window.__errors || ["no error collector"]);
  }
  click(css) {
    return this.session.click(css);
  }
  text(css) {
    return this.session.text(css);
  }
  // Closes the window as a user would: the app runs its final exit and ends.
  async quit() {
    try {
      await this.session.closeWindow();
    } catch {
      // the session ends with the window
    }
    await this.session.delete();
    await this.driver.stop();
  }
}

// Starts the app; `dirs` shares folders between starts (restarts), `env` adjusts its environment,
// `binary` names another build of the app (a test build with settings of its own), `args` go on
// its command line (paths to open, intents).
export async function startApp(t, { dirs, env, binary = APP_BINARY, args = [] } = {}) {
  if (!binary) throw new Error("QUARLO_BIN is not set");
  dirs = dirs ?? freshDirs(t);
  let log = "";
  const driver = await Driver.start({ env: appEnv(dirs, env), log: (s) => (log += s) });
  let session;
  try {
    session = await driver.newSession(binary, ["--automation", ...args]);
  } catch (e) {
    await driver.stop();
    throw new Error(`${e.message}\n${log}`);
  }
  const app = new App(driver, session);
  app.dirs = dirs;
  app.log = () => log;
  t?.after(() => app.quit());
  await app.waitFor(() => document.readyState === "complete" && !!window.__QUARLO__);
  return app;
}

// Starts the app with these command-line arguments in fresh or shared folders.
export function startWith(t, dirs, args) {
  return startApp(t, { dirs, args });
}

// A screenshot into QUARLO_SCREENSHOTS, when that names a folder. WebKitWebDriver's screenshot
// waits for the next rendering update, and an idle page never makes one: a property flipped on
// every frame keeps frames coming while it is taken.
export async function shot(app, name) {
  const dir = process.env.QUARLO_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await app.exec(() => {
    window.__shotTick = true;
    let n = 0;
    const tick = () => {
      document.documentElement.style.setProperty("--shot-tick", String(n++ % 2));
      if (window.__shotTick) requestAnimationFrame(tick);
      else document.documentElement.style.removeProperty("--shot-tick");
    };
    tick();
  });
  try {
    fs.writeFileSync(path.join(dir, name), Buffer.from(await app.session.screenshot(), "base64"));
  } finally {
    await app.exec(() => (window.__shotTick = false));
  }
}

// WebDriver's codes of the keys the tests press.
export const KEY = {
  right: "\uE014", left: "\uE012", down: "\uE015", up: "\uE013", end: "\uE010", home: "\uE011",
  control: "\uE009", shift: "\uE008", escape: "\uE00C", enter: "\uE007",
};

// Real key presses, one after the other; an entry that is a list is a chord, held in its order
// and let go in reverse (modifiers first).
export function keys(app, list) {
  const actions = list.flatMap((k) => (Array.isArray(k)
    ? [...k.map((v) => ({ type: "keyDown", value: v })), ...k.slice().reverse().map((v) => ({ type: "keyUp", value: v }))]
    : [{ type: "keyDown", value: k }, { type: "keyUp", value: k }]));
  return app.session.req("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
}

// A real click on an element a page function picks. The inspector and the browser draw their
// rows and tiles again whenever a file is read, so the pick is marked and clicked again when the
// element left the page in between. It is scrolled to the middle first: sticky group headers
// would take a click aimed at a row just under them.
export async function clickPicked(app, pick, ...args) {
  const end = Date.now() + 20000;
  for (;;) {
    // The driver sends a function as its source text, so the pick is spliced into the marker.
    const found = await app.exec(`(...a) => {
      for (const old of document.querySelectorAll("#e2eTarget")) old.removeAttribute("id");
      const el = (${pick})(...a);
      if (!el) return false;
      el.id = "e2eTarget";
      el.scrollIntoView({ block: "center" });
      return true;
    }`, ...args);
    if (found) {
      try {
        await app.click("#e2eTarget");
        return;
      } catch (e) {
        if (!/no such element|stale element/.test(e.message) || Date.now() > end) throw e;
      }
    } else if (Date.now() > end) {
      throw new Error(`nothing to click: ${pick}`);
    }
    await sleep(50);
  }
}

// Whether a process is gone (a zombie counts as gone: it runs nothing).
export function processGone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) === "Z";
  } catch {
    return true;
  }
}

export async function until(cond, timeout = 10000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await cond()) return true;
    await sleep(50);
  }
  return false;
}

// The tool dialogs' common steps: close every dialog and notice; add files and select them (the
// first, or `focus`, focused); wait for a job's results sheet and answer its summary line.
export async function closeAll(app) {
  await app.exec(() => {
    for (let i = 0; i < 10 && document.querySelector(".modal"); i++) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    }
    document.querySelectorAll("#toasts .toast").forEach((el) => el.remove());
  });
}

export async function select(app, files, focus = files[0]) {
  await closeAll(app);
  await app.execAsync(async (files, focus) => {
    const page = await import(new URL("app.js", location.href).href);
    await page.addPaths(files);
    page.setSelection(files, focus);
    page.renderToolbar();
  }, files, focus);
}

export async function waitResults(app) {
  return app.waitFor(() => {
    const s = [...document.querySelectorAll(".modal .result-summary")].pop();
    return s && !document.querySelector(".job-dialog") ? s.textContent : null;
  }, { timeout: 60000 });
}

// Small photos made by the real encoder: the first under `names[0]`, the others its copies.
export function photos(dir, names, color = "teal") {
  fs.mkdirSync(dir, { recursive: true });
  const first = path.join(dir, names[0]);
  execFileSync("convert", ["-size", "96x64", `xc:${color}`, first]);
  return names.map((n) => {
    const p = path.join(dir, n);
    if (p !== first) fs.copyFileSync(first, p);
    return p;
  });
}
