import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startApp } from "./harness.mjs";

const UI = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), "../../ui");

// Every page module in the source tree, as the page addresses it.
function pageModules(dir = UI) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return e.name === "tests" || e.name === "i18n" ? [] : pageModules(p);
    return e.name.endsWith(".js") ? [path.relative(UI, p)] : [];
  });
}

const installedVersion = execFileSync(process.env.QUARLO_EXIFTOOL || "exiftool", ["-ver"]).toString().trim();

test("the page boots without script errors and reaches the native side", async (t) => {
  const app = await startApp(t);
  assert.equal(await app.exec(() => document.documentElement.getAttribute("data-os")), "linux");
  assert.equal(await app.exec(() => document.title), "Quarlo");
  assert.equal(await app.exec(() => location.href), "quarlo://localhost/index.html");

  await t.test("commands answer values and error strings", async () => {
    assert.equal(await app.invoke("debug_result", { id: 1, value: "x" }), null);
    await assert.rejects(app.invoke("debug_result", { id: 1.5, value: "x" }), /`id`.*`debug_result`|`debug_result`.*`id`/);
    await assert.rejects(app.invoke("no_such_command"), /unknown command/);
    assert.equal(await app.invoke("shell:app_version"), "1.0.0");
  });

  await t.test("shell commands decode their arguments as strictly as the dispatcher's", async () => {
    const cases = [
      ["shell:window", {}, /invalid args `action` for command `shell:window`: missing required key$/],
      ["shell:window", { action: 5 }, /invalid args `action` for command `shell:window`: expected a string$/],
      ["shell:window", { action: "spin" }, /unknown window action `spin`$/],
      ["shell:open_url", { url: ["https://example.org"] }, /invalid args `url` for command `shell:open_url`/],
      ["shell:open_url", { url: "file:///etc/passwd" }, /URL not allowed$/],
      ["shell:reveal", { paths: "/tmp" }, /invalid args `paths` for command `shell:reveal`/],
      ["shell:reveal", { paths: ["/tmp", 3] }, /invalid args `paths` for command `shell:reveal`/],
      ["shell:start_drag", { paths: [null] }, /invalid args `paths` for command `shell:start_drag`/],
      ["shell:dialog_open", { filters: "*.jpg" }, /invalid args `filters` for command `shell:dialog_open`/],
      ["shell:dialog_save", { filters: [{ name: "JSON", extensions: "json" }] },
        /invalid args `extensions` for command `shell:dialog_save`/],
      ["shell:dialog_open", { multiple: "yes" }, /invalid args `multiple` for command `shell:dialog_open`/],
      ["shell:dialog_message", { text: 3 }, /invalid args `text` for command `shell:dialog_message`/],
      ["shell:dialog_answers", { answers: "/tmp/a.jpg" }, /invalid args `answers` for command `shell:dialog_answers`/],
      ["shell:progress_probe", { count: 1.5 }, /invalid args `count` for command `shell:progress_probe`/],
      ["shell:no_such_thing", {}, /unknown command/],
    ];
    for (const [cmd, args, error] of cases)
      await assert.rejects(app.invoke(cmd, args), error, `${cmd} ${JSON.stringify(args)}`);
    // Nothing was queued or asked by the refused calls.
    assert.deepEqual(await app.invoke("shell:dialog_requests"), []);
    assert.equal(await app.invoke("shell:progress_probe", { count: 2 }), 2);
  });

  await t.test("page files are served with their types and policy; unknown paths are 404", async () => {
    const r = await app.execAsync(async () => {
      const js = await fetch("lib.js");
      const missing = await fetch("nope.js");
      return [js.status, js.headers.get("content-type"), missing.status,
        js.headers.get("content-security-policy")];
    });
    assert.deepEqual(r.slice(0, 3), [200, "text/javascript; charset=utf-8", 404]);
    assert.match(r[3], /(^|; )default-src 'self'/);
    assert.match(r[3], /(^|; )worker-src blob:(;|$)/);
    // The Google map script and its tiles are let in, and no other outside host.
    assert.match(r[3], /(^|; )script-src 'self' quarlo: http:\/\/quarlo.localhost https:\/\/\*\.googleapis\.com [^;]*'unsafe-eval'(;|$)/);
    assert.match(r[3], /(^|; )img-src [^;]*https:\/\/\*\.gstatic\.com/);
  });

  await t.test("the window opens at its default size", async () => {
    assert.deepEqual(await app.exec(() => [window.innerWidth, window.innerHeight]), [1200, 780]);
  });

  await t.test("events arrive in order, and before the answer that follows them", async () => {
    const r = await app.execAsync(async () => {
      const seen = [];
      const off = window.__QUARLO__.listen("progress", (p) => seen.push(p.done));
      const n = await window.__QUARLO__.invoke("shell:progress_probe", { count: 300 });
      const atAnswer = seen.length;
      off();
      return { n, atAnswer, ordered: seen.every((v, i) => v === i) };
    });
    assert.deepEqual(r, { n: 300, atAnswer: 300, ordered: true });
  });

  await t.test("messages without the bridge's token are refused", async () => {
    const r = await app.execAsync(() =>
      window.webkit.messageHandlers.quarlo.postMessage({ cmd: "engine_status", args: {} }));
    assert.equal(r, "0FORBIDDEN");
  });

  await t.test("a call whose arguments the web view cannot pass on rejects at once", async () => {
    // Before the fix these calls never settled and the script ran into the driver's timeout.
    const r = await app.execAsync(async () => {
      const { invoke } = await import("./lib.js");
      const deep = {};
      let cur = deep;
      for (let i = 0; i < 40000; i++) cur = cur.a = {};
      const outcome = (p) => p.then((v) => `resolved ${JSON.stringify(v)}`, (e) => String(e));
      return [
        await outcome(invoke("debug_result", { id: 1, value: () => 1 })),
        await outcome(invoke("debug_result", { id: 1, value: deep })),
        await outcome(invoke("shell:app_version")),
      ];
    });
    assert.match(r[0], /^cannot pass the arguments of debug_result: args\.value is a function$/);
    assert.match(r[1], /^cannot pass the arguments of debug_result: .* nested more than 1000 levels deep$/);
    assert.equal(r[2], 'resolved "1.0.0"');
  });

  await t.test("the media scheme answers", async () => {
    const status = await app.execAsync(async () => {
      const { mediaUrl } = await import("./lib.js");
      return fetch(mediaUrl("/nonexistent/x.jpg")).then((r) => r.status, (e) => String(e));
    });
    assert.equal(status, 403);  // nothing is on the allow-list
  });

  await t.test("the badge shows the installed ExifTool", async () => {
    const badge = await app.waitFor(() => {
      const el = document.getElementById("engineBadge");
      return el && el.textContent.trim() ? el.textContent.trim() : null;
    });
    assert.equal(badge, `ExifTool ${installedVersion}`);
    const status = await app.invoke("engine_status");
    assert.equal(status.found, true);
    assert.equal(status.version, installedVersion);
    assert.equal(status.error, null);
    // Key order is checked in the page: the WebDriver's own serialisation may reorder keys.
    const keys = await app.execAsync(() => window.__QUARLO__.invoke("engine_status").then(Object.keys));
    assert.deepEqual(keys, ["found", "version", "source", "program", "error"]);
  });

  await t.test("the build's addresses reach the page and lead the guide's links", async () => {
    const r = await app.execAsync(async () => {
      const { guideUrl } = await import("./help.js");
      return { build: window.__QUARLO_BUILD__, track: guideUrl("track"), frozen: Object.isFrozen(window.__QUARLO_BUILD__) };
    });
    assert.ok(r.frozen);
    assert.deepEqual(Object.keys(r.build).sort(),
      ["exiftoolDocs", "exiftoolSite", "guideBase", "howToVideo", "mapkitScript", "mapsScript", "supportEmail"]);
    assert.match(r.build.mapsScript, /^https?:\/\/[^/]+\/maps\/api\/js$/);
    assert.match(r.build.mapkitScript, /^https:\/\/[^/]+\/mk\/5\.x\.x\/mapkit\.core\.js$/);
    assert.match(r.build.guideBase, /^https:\/\/.+\/$/);
    assert.equal(r.track, `${r.build.guideBase}geotag-from-gps-track/?ref=desktop`);
  });

  await t.test("every page module is packed, and the declared feature modules loaded", async () => {
    const files = pageModules();
    assert.ok(files.includes("state.js") && files.includes("tools/edit.js"), files.join());
    const r = await app.execAsync(async (list) => {
      const served = await Promise.all(list.map(async (f) => [f, (await fetch(f)).status]));
      const { loadFailures } = await import("./modules.js");
      return { missing: served.filter(([, status]) => status !== 200).map(([f]) => f), loadFailures };
    }, files);
    assert.deepEqual(r, { missing: [], loadFailures: [] });
  });

  await t.test("no script errors", async () => {
    assert.deepEqual(await app.errors(), []);
  });
});
