// A grid larger than the screen: the browser draws only the blocks near the view, yet every
// tile stays in the document, keys move by the columns on screen, and a tile far away is drawn
// as soon as the keyboard reaches it.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Driver } from "./webdriver.mjs";
import { App, APP_BINARY, appEnv, freshDirs, keys, KEY } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const COUNT = 700;

// One small JPEG copied under many names: the browser's work is the same as for distinct files.
function folder(dirs) {
  const dir = path.join(dirs.root, "many");
  fs.mkdirSync(dir);
  const seed = path.join(dirs.root, "seed.jpg");
  execFileSync("convert", ["-size", "64x48", "gradient:steelblue-white", seed]);
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:00:00", seed]);
  const bytes = fs.readFileSync(seed);
  for (let i = 0; i < COUNT; i++) fs.writeFileSync(path.join(dir, `img${String(i).padStart(4, "0")}.jpg`), bytes);
  return dir;
}


// The columns as drawn: tiles of the first row share its top.
const drawnColumns = () => {
  const tiles = [...document.querySelectorAll("#browser .tile")];
  const top = tiles[0].getBoundingClientRect().top;
  return tiles.findIndex((el) => el.getBoundingClientRect().top !== top);
};
// Whether a tile has a box inside the browser's visible area.
const inView = (id) => {
  const el = document.getElementById(id);
  const r = el.getBoundingClientRect();
  const b = document.getElementById("browser").getBoundingClientRect();
  return r.height > 0 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
};
const selectedIds = () => [...document.querySelectorAll("#browser [role=option][aria-selected=true]")].map((e) => e.id);

test("a grid of hundreds of files", async (t) => {
  const dirs = freshDirs(t);
  const dir = folder(dirs);
  const driver = await Driver.start({ env: appEnv(dirs) });
  const session = await driver.newSession(APP_BINARY, ["--automation", dir]);
  const app = new App(driver, session);
  t.after(() => app.quit());
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 700, { timeout: 60000 });

  await t.test("every tile is in the document in name order, the far ones undrawn", async () => {
    const names = await app.exec(() => [...document.querySelectorAll("#browser .tile .tname")].map((e) => e.textContent));
    assert.equal(names.length, COUNT);
    assert.equal(names[0], "img0000.jpg");
    assert.equal(names.at(-1), `img${String(COUNT - 1).padStart(4, "0")}.jpg`);
    assert.equal(await app.exec(() => document.getElementById("it699").getBoundingClientRect().height), 0);
    // The scroll range already holds every row.
    const fits = await app.exec(() => {
      const b = document.getElementById("browser");
      const cols = Number(getComputedStyle(b.querySelector(".grid")).getPropertyValue("--cols"));
      const rowH = document.getElementById("it0").getBoundingClientRect().height + 8;
      return { height: b.scrollHeight, rows: Math.ceil(700 / cols), rowH };
    });
    assert.ok(Math.abs(fits.height - fits.rows * fits.rowH) < fits.rowH, JSON.stringify(fits));
  });

  await t.test("Down moves by the columns drawn; End reaches and draws the last tile", async () => {
    await app.click("#it0");
    const cols = await app.exec(drawnColumns);
    assert.ok(cols > 1, `${cols} columns`);
    await keys(app, [KEY.down]);
    await app.waitFor((id) => document.querySelector("#browser [aria-selected=true]")?.id === id, { args: [`it${cols}`] });
    await keys(app, [KEY.end]);
    await app.waitFor(() => document.querySelector("#browser [aria-selected=true]")?.id === "it699");
    await app.waitFor(inView, { args: ["it699"] });
    assert.equal(await app.exec(() => document.getElementById("browser").getAttribute("aria-activedescendant")), "it699");
    await keys(app, [KEY.home]);
    await app.waitFor(inView, { args: ["it0"] });
  });

  await t.test("thumbnails in view load while the browser keeps re-rendering", async () => {
    // Records completing in batches re-render the browser more often than a thumbnail's
    // wait; tiles whose record did not change are kept, and so is their wait.
    const loaded = await app.execAsync(async () => {
      const m = await import("./app.js");
      const b = document.getElementById("browser");
      b.scrollTop = b.scrollHeight / 2;
      const kept = document.getElementById("it350");
      const timer = setInterval(() => m.render(), 40);
      try {
        const end = Date.now() + 10000;
        while (Date.now() < end) {
          const img = document.querySelector("#it350 img");
          if (img?.complete && img.naturalWidth > 0) return { ok: true, same: document.getElementById("it350") === kept };
          await new Promise((r) => setTimeout(r, 50));
        }
        return { ok: false };
      } finally {
        clearInterval(timer);
      }
    });
    assert.deepEqual(loaded, { ok: true, same: true });
  });

  await t.test("Select All marks every tile, drawn or not", async () => {
    await app.exec(() => { document.getElementById("browser").scrollTop = 0; });
    await app.waitFor(inView, { args: ["it0"] });
    await app.click("#it0");
    await keys(app, [[KEY.control, "a"]]);
    await app.waitFor(() => document.querySelectorAll("#browser [aria-selected=true]").length === 700);
    await app.click("#it1");
    assert.deepEqual(await app.exec(selectedIds), ["it1"]);
  });

  await t.test("a larger tile size regroups the grid and the keys follow", async () => {
    const before = await app.exec(drawnColumns);
    await app.exec(() => {
      const range = document.getElementById("thumbSize");
      range.value = "224";
      range.dispatchEvent(new Event("input"));
    });
    const after = await app.waitFor((n) => {
      const tiles = [...document.querySelectorAll("#browser .tile")];
      const top = tiles[0].getBoundingClientRect().top;
      const c = tiles.findIndex((el) => el.getBoundingClientRect().top !== top);
      return c > 0 && c < n ? c : null;
    }, { args: [before] });
    assert.equal(await app.exec(() => document.querySelectorAll("#browser .tile").length), 700);
    await app.click("#it0");
    await keys(app, [KEY.down]);
    await app.waitFor((id) => document.querySelector("#browser [aria-selected=true]")?.id === id, { args: [`it${after}`] });
  });

  await t.test("the list draws only the rows near the view, and the keys reach every row", async () => {
    await keys(app, [[KEY.control, "2"]]);
    await app.waitFor(() => document.querySelectorAll("#browser .row").length === 700);
    assert.equal(await app.exec(() => document.getElementById("it699").getBoundingClientRect().height), 0);
    await app.exec(() => { document.getElementById("browser").scrollTop = 0; });
    await app.waitFor(inView, { args: ["it0"] });
    await app.click("#it0");
    await keys(app, [KEY.down]);
    await app.waitFor(() => document.querySelector("#browser [aria-selected=true]")?.id === "it1");
    await keys(app, [KEY.end]);
    await app.waitFor(() => document.querySelector("#browser [aria-selected=true]")?.id === "it699");
    await app.waitFor(inView, { args: ["it699"] });
    // Every row has the fixed height, so the scroll range holds them all from the start.
    const range = await app.exec(() => {
      const b = document.getElementById("browser");
      const rowH = document.getElementById("it699").getBoundingClientRect().height;
      return { rows: b.scrollHeight / rowH };
    });
    assert.ok(range.rows >= 700 && range.rows < 703, JSON.stringify(range));
  });
});
