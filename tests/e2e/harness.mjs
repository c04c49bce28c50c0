// Starts the real app in a real window through WebKitWebDriver, each test with fresh XDG folders
// and a pinned time zone and language. Tests run under `xvfb-run -a dbus-run-session` (see
// CMakeLists.txt), so DISPLAY and the session bus come from the environment.
import fs from "node:fs";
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
  t?.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return dirs;
}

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
// `binary` names another build of the app (a test build with settings of its own).
export async function startApp(t, { dirs, env, binary = APP_BINARY } = {}) {
  if (!binary) throw new Error("QUARLO_BIN is not set");
  dirs = dirs ?? freshDirs(t);
  let log = "";
  const driver = await Driver.start({ env: appEnv(dirs, env), log: (s) => (log += s) });
  let session;
  try {
    session = await driver.newSession(binary, ["--automation"]);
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
