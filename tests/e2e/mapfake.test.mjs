// The maps over a loopback stand-in for the Google Maps script (fakes/google-maps.js) and for
// the free place search, in the test window built with those addresses: a real click places the
// picker's pin and the position is written, Enter in the search field sends one search, a
// refused key turns every map into its AUTH state, and a script that never calls back shows
// OFFLINE until Try Again loads it again. Fixtures are made with the real encoder and read back
// with the real ExifTool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { freshDirs, startApp, shot, clickPicked, KEY } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const BINARY = process.env.QUARLO_MAPS_BIN;
const PORT = Number(process.env.QUARLO_MAPS_PORT);
const FAKE = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), "fakes", "google-maps.js"));
const TOP = ".backdrop:last-child .modal";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The loopback services; `seen` counts requests by path.
function serve(t) {
  const seen = { script: 0, search: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://127.0.0.1:${PORT}`);
    if (url.pathname === "/maps/api/js") {
      seen.script++;
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(FAKE);
    } else if (url.pathname === "/nominatim/search") {
      seen.search.push(url.searchParams.get("q"));
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify([{ lat: "21.0285", lon: "105.8542", name: "Hà Nội", display_name: "Hà Nội, Việt Nam" }]));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  server.listen(PORT, "127.0.0.1");
  t.after(() => server.close());
  return seen;
}

function photo(dir, name) {
  fs.mkdirSync(dir, { recursive: true });
  const p = path.join(dir, name);
  execFileSync("convert", ["-size", "96x64", "xc:teal", p]);
  return p;
}

function position(file) {
  const r = JSON.parse(execFileSync(EXIFTOOL, ["-j", "-n", "-GPSLatitude", "-GPSLongitude", file]))[0];
  return r.GPSLatitude === undefined ? null : [r.GPSLatitude, r.GPSLongitude];
}

async function openTool(app, files, key) {
  await app.execAsync(async (files, key) => {
    for (let i = 0; i < 10 && document.querySelector(".modal"); i++) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    }
    localStorage.setItem("s.mapsKey", JSON.stringify(key));
    const page = await import(new URL("app.js", location.href).href);
    await page.addPaths(files);
    page.setSelection(files, files[0]);
    await page.openTool("location", files);
  }, files, key);
}

const coords = (app) => app.exec((c) => document.querySelector(`${c} .picker-coords`)?.textContent, TOP);

test("the location picker over the loopback Google map", async (t) => {
  const seen = serve(t);
  const dirs = freshDirs(t);
  const file = photo(path.join(dirs.root, "p"), "spot.jpg");
  const app = await startApp(t, { dirs, binary: BINARY });
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);

  await t.test("a click on the map places the pin there, and the position is written", async () => {
    await openTool(app, [file], "e2e-key");
    await app.waitFor((c) => document.querySelector(`${c} .picker-map`)?.dataset.tiles === "1", { args: [TOP] });
    assert.equal(seen.script, 1);
    assert.equal(await coords(app), "Click the map or type coordinates.");
    // The picker takes movements only once the map has settled at its start: click until it does.
    const spot = await app.exec((c) => {
      const r = document.querySelector(`${c} .fake-map`).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2 + 60), y: Math.round(r.top + r.height / 2 - 40) };
    }, TOP);
    for (let i = 0; i < 40 && (await coords(app)) === "Click the map or type coordinates."; i++) {
      await app.session.req("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: "viewport", x: spot.x, y: spot.y },
        { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
      ] }] });
      await sleep(150);
    }
    const shown = await coords(app);
    const centre = await app.exec(() => {
      const c = window.__fakeMaps.maps.at(-1).getCenter();
      return `${c.lat().toFixed(6)}, ${c.lng().toFixed(6)}`;
    });
    assert.equal(shown, centre, "the point is where the clicked spot came to rest");
    assert.notEqual(shown, "16.000000, 106.000000");
    await shot(app, "location-picker-map.png");
    await clickPicked(app, (c) => [...document.querySelectorAll(`${c} button`)].find((b) => b.textContent === "Add a location"), TOP);
    await app.waitFor(() => {
      const s = [...document.querySelectorAll(".modal .result-summary")].pop();
      return s && !document.querySelector(".job-dialog");
    }, { timeout: 60000 });
    const [lat, lng] = position(file);
    assert.equal(`${lat.toFixed(6)}, ${lng.toFixed(6)}`, shown);
  });

  await t.test("Enter in the search field sends one search to the free engine; a result moves the pin", async () => {
    await openTool(app, [file], "e2e-key");
    await app.waitFor((c) => document.querySelector(`${c} .picker-map`)?.dataset.tiles === "1", { args: [TOP] });
    await app.click(`${TOP} input.place-input`);
    await app.session.sendKeys(`${TOP} input.place-input`, "Hanoi");
    assert.deepEqual(seen.search, [], "typing sends nothing");
    await app.session.sendKeys(`${TOP} input.place-input`, KEY.enter);
    await app.waitFor((c) => !!document.querySelector(`${c} .place-row`), { args: [TOP] });
    assert.deepEqual(seen.search, ["Hanoi"]);
    assert.equal(await app.exec((c) => document.querySelector(`${c} .place-credit`)?.textContent, TOP), "© OpenStreetMap contributors");
    await clickPicked(app, (c) => document.querySelector(`${c} .place-row`), TOP);
    await app.waitFor(async () => true);
    await app.waitFor((c) => document.querySelector(`${c} .picker-coords`)?.textContent === "21.028500, 105.854200", { args: [TOP] });
    assert.deepEqual(seen.search, ["Hanoi"]);
  });

  await t.test("a refused key turns every mounted map into its AUTH state, and new maps load nothing", async () => {
    await app.exec(() => window.__fakeMaps.authFail());
    const state = await app.waitFor((c) => {
      const el = document.querySelector(`${c} .picker-map .map-empty`);
      return el && { code: el.dataset.code, buttons: [...el.querySelectorAll("button")].map((b) => b.textContent) };
    }, { args: [TOP] });
    assert.deepEqual(state, { code: "AUTH", buttons: ["Open Settings…"] });
    const before = seen.script;
    await openTool(app, [file], "e2e-key");
    await app.waitFor((c) => document.querySelector(`${c} .picker-map .map-empty`)?.dataset.code === "AUTH", { args: [TOP] });
    assert.equal(seen.script, before);
    assert.deepEqual(await app.errors(), []);
  });
});

test("a map script that never calls back shows OFFLINE, and Try Again loads it again", async (t) => {
  const seen = serve(t);
  const dirs = freshDirs(t);
  const file = photo(path.join(dirs.root, "p"), "late.jpg");
  const app = await startApp(t, { dirs, binary: BINARY });
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);
  await openTool(app, [file], "silent-key");
  await app.waitFor((c) => document.querySelector(`${c} .picker-map .map-empty`)?.dataset.code === "OFFLINE", { args: [TOP], timeout: 30000 });
  assert.equal(seen.script, 1);
  await clickPicked(app, (c) => [...document.querySelectorAll(`${c} .map-empty button`)].find((b) => b.textContent === "Try Again"), TOP);
  await app.waitFor(() => true);
  for (let i = 0; i < 100 && seen.script < 2; i++) await sleep(50);
  assert.equal(seen.script, 2);
  assert.deepEqual(await app.errors(), []);
});
