// A small W3C WebDriver client over the built-in fetch, enough for the app's own window.
import { spawn } from "node:child_process";
import net from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ""}`);
    this.value = value;
  }
}

// The driver process; `env` is the whole environment the driver and the app it starts get.
export class Driver {
  static async start({ env, log }) {
    const port = await freePort();
    const proc = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    const d = new Driver(proc, `http://127.0.0.1:${port}`);
    proc.stdout.on("data", (b) => log?.(b.toString()));
    proc.stderr.on("data", (b) => log?.(b.toString()));
    for (let i = 0; i < 200; i++) {
      if (proc.exitCode !== null) throw new Error("WebKitWebDriver exited at start");
      try {
        const r = await fetch(d.base + "/status");
        if (r.ok) return d;
      } catch {
        // not listening yet
      }
      await sleep(25);
    }
    proc.kill("SIGKILL");
    throw new Error("WebKitWebDriver did not come up");
  }

  constructor(proc, base) {
    this.proc = proc;
    this.base = base;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    const json = text ? JSON.parse(text) : {};
    if (!r.ok) throw new WebDriverError(r.status, json.value);
    return json.value;
  }

  async newSession(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    const done = new Promise((r) => this.proc.once("exit", r));
    this.proc.kill("SIGTERM");
    const t = setTimeout(() => this.proc.kill("SIGKILL"), 5000);
    await done;
    clearTimeout(t);
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  // Runs `fn` (a function or its source) in the page with JSON-serialisable arguments.
  exec(fn, ...args) {
    return this.req("POST", "/execute/sync", { script: `return (${fn}).apply(null, arguments);`, args });
  }
  // `fn` receives its arguments followed by the completion callback.
  execAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }));`;
    return this.req("POST", "/execute/async", { script, args });
  }
  async find(css) {
    const v = await this.req("POST", "/element", { using: "css selector", value: css });
    return v[ELEMENT];
  }
  async click(css) {
    const el = await this.find(css);
    await this.req("POST", `/element/${el}/click`, {});
  }
  async text(css) {
    const el = await this.find(css);
    return this.req("GET", `/element/${el}/text`);
  }
  async sendKeys(css, text) {
    const el = await this.find(css);
    await this.req("POST", `/element/${el}/value`, { text });
  }
  screenshot() {
    return this.req("GET", "/screenshot");
  }
  closeWindow() {
    return this.req("DELETE", "/window");
  }
  async delete() {
    try {
      await this.req("DELETE", "");
    } catch {
      // the browser may already be gone
    }
  }
}
