// The location tool in the real window without a Google key: its map shows the no-key state
// whose button opens Settings at the key field, typed coordinates still place the files, and
// the removal takes the position away again. Fixtures are made with the real encoder and read
// back with the real ExifTool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startWith, shot, clickPicked, KEY, closeAll, select, waitResults, photos } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const TOP = ".backdrop:last-child .modal";

function positions(files) {
  const out = execFileSync(EXIFTOOL, ["-j", "-n", "-GPSLatitude", "-GPSLongitude", ...files]);
  const byPath = new Map(JSON.parse(out).map((r) => [r.SourceFile, r]));
  return files.map((f) => {
    const r = byPath.get(f) ?? {};
    return r.GPSLatitude === undefined ? null : [r.GPSLatitude, r.GPSLongitude];
  });
}

// The way a user switches: the language menu of Settings, which reopens in the new language.
async function toArabic(app) {
  await closeAll(app);
  await app.execAsync(async () => (await import("./settings-dialog.js")).openSettings());
  await app.waitFor(() => document.getElementById("setLang"));
  await app.exec(() => {
    const select = document.getElementById("setLang");
    select.value = "ar";
    select.dispatchEvent(new Event("change"));
  });
  await app.waitFor(() => document.documentElement.dir === "rtl" && !!document.querySelector(".settings-dialog"));
}

function clickText(app, css, text) {
  return clickPicked(app, (c, x) => [...document.querySelectorAll(c)].find((b) => b.textContent.trim().replace(/…$/, "") === x), css, text);
}

async function openLocationTool(app) {
  await app.click('#toolbar button[title="More"]');
  await clickText(app, ".menu.popup .menu-item", "Set Location");
  await app.waitFor((c) => !!document.querySelector(`${c}.location-dialog .map-empty`), { args: [TOP] });
}

test("the location tool without a Google key", async (t) => {
  const dirs = freshDirs(t);
  const files = photos(path.join(dirs.root, "trip"), ["a.jpg", "b.jpg"]);
  const app = await startWith(t, dirs, []);
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);

  await t.test("the map shows the no-key state, and typed coordinates place every selected file", async () => {
    await select(app, files);
    await openLocationTool(app);
    const state = await app.exec((c) => {
      const el = document.querySelector(`${c} .map-empty`);
      return { code: el.dataset.code, title: el.querySelector(".map-empty-title").textContent, buttons: [...el.querySelectorAll("button")].map((b) => b.textContent) };
    }, TOP);
    assert.deepEqual(state, { code: "NO_KEY", title: "Add a Google Maps key to see the map", buttons: ["Open Settings…"] });
    await app.click(`${TOP} input.place-input`);
    await app.session.sendKeys(`${TOP} input.place-input`, `21°01′42.6″S 105°48′17.3″W${KEY.enter}`);
    await app.waitFor((c) => document.querySelector(`${c} .picker-coords`)?.textContent === "-21.028500, -105.804806", { args: [TOP] });
    await shot(app, "location-tool.png");
    await clickText(app, `${TOP} button`, "Add a location");
    assert.match(await waitResults(app), /2/);
    const got = positions(files);
    for (const p of got) {
      assert.ok(p, "a position was written");
      assert.ok(Math.abs(p[0] - -21.0285) < 1e-6 && Math.abs(p[1] - -105.8048056) < 1e-6, JSON.stringify(p));
    }
  });

  await t.test("the picker starts at the first file's position and the removal takes it away", async () => {
    await select(app, files);
    await app.waitFor(() => true);
    await openLocationTool(app);
    await app.waitFor((c) => document.querySelector(`${c} .picker-coords`)?.textContent === "-21.028500, -105.804806", { args: [TOP] });
    await clickText(app, `${TOP} button`, "Remove Location");
    await waitResults(app);
    assert.deepEqual(positions(files), [null, null]);
  });

  await t.test("the no-key state's button opens Settings with the cursor in the key field", async () => {
    await select(app, files);
    await openLocationTool(app);
    await clickText(app, `${TOP} .map-empty button`, "Open Settings");
    await app.waitFor(() => document.activeElement?.id === "setMapsKey");
    await app.session.sendKeys("#setMapsKey", "  AIzaTyped  ");
    await clickText(app, ".settings-dialog button", "Done");
    assert.equal(await app.exec(() => JSON.parse(localStorage.getItem("s.mapsKey"))), "AIzaTyped");
    assert.deepEqual(await app.errors(), []);
  });

  await t.test("in Arabic the dialog is drawn right to left with the coordinates left to right", async () => {
    await toArabic(app);
    await select(app, files);
    await app.execAsync(async (files) => (await import(new URL("app.js", location.href).href)).openTool("location", files), files);
    await app.waitFor((c) => !!document.querySelector(`${c}.location-dialog .map-empty`), { args: [TOP] });
    await app.session.sendKeys(`${TOP} input.place-input`, `geo:21.0285,105.8542${KEY.enter}`);
    await app.waitFor((c) => document.querySelector(`${c} .picker-coords`)?.textContent === "21.028500, 105.854200", { args: [TOP] });
    const direction = await app.exec((c) => [".picker-coords", ".picker-recent .chip"]
      .map((s) => getComputedStyle(document.querySelector(`${c} ${s}`)).direction), TOP);
    assert.deepEqual(direction, ["ltr", "ltr"], "the coordinates line and a chip of coordinates");
    // Drawn left to right: the minus sign of the latitude stands left of the longitude's last digit.
    const order = await app.exec((c) => {
      const text = document.querySelector(`${c} .picker-recent .chip`).firstChild;
      const at = (i) => {
        const r = document.createRange();
        r.setStart(text, i);
        r.setEnd(text, i + 1);
        return r.getBoundingClientRect().left;
      };
      return [text.data, at(0) < at(text.data.length - 1)];
    }, TOP);
    assert.deepEqual(order, ["-21.028500, -105.804806", true]);
    await shot(app, "location-tool-ar.png");
    await closeAll(app);
    assert.deepEqual(await app.errors(), []);
  });
});

test("the GPS track tool places photos from a generated track", async (t) => {
  const dirs = freshDirs(t);
  const files = photos(path.join(dirs.root, "ride"), ["r1.jpg", "r2.jpg", "r3.jpg"]);
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:00:00", files[0]]);
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 11:00:00", files[1]]);
  const gpx = path.join(dirs.root, "ride.gpx");
  fs.writeFileSync(gpx, `<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="quarlo-test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="21.0" lon="105.8"><time>2024-05-01T10:00:00Z</time></trkpt>
<trkpt lat="21.05" lon="105.85"><time>2024-05-01T10:30:00Z</time></trkpt>
<trkpt lat="21.1" lon="105.9"><time>2024-05-01T11:00:00Z</time></trkpt>
</trkseg></trk></gpx>
`);
  const app = await startWith(t, dirs, []);
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);
  await select(app, files);
  await app.click('#toolbar button[title="More"]');
  await clickText(app, ".menu.popup .menu-item", "Geotag from Track");
  await app.waitFor((c) => !!document.querySelector(`${c}.track-dialog .map-empty`), { args: [TOP] });
  // The camera wrote UTC: the zone is set the way a user does, then the track is chosen.
  await app.exec((c) => {
    const zone = document.querySelector(`${c} select.date-zone`);
    zone.value = "+00:00";
    zone.dispatchEvent(new Event("change"));
  }, TOP);
  await app.invoke("shell:dialog_answers", { answers: [gpx] });
  await clickText(app, `${TOP} button`, "Choose Track File");
  const note = await app.waitFor((c) => {
    const text = document.querySelector(`${c} .track-note`)?.textContent ?? "";
    return text.includes("files match") ? text : null;
  }, { args: [TOP] });
  assert.equal(note, "Track ride.gpx · 3 points · \u20662024-05-01 10:00:00 UTC → 2024-05-01 11:00:00 UTC\u2069 · 2 of 3 files match the track · Without date taken: 1");
  await shot(app, "track-preview.png");
  await clickText(app, `${TOP} button`, "Apply");
  await waitResults(app);
  const got = positions(files);
  assert.deepEqual(got.map((p) => p && p.map((x) => Math.round(x * 1e6) / 1e6)), [[21, 105.8], [21.1, 105.9], null]);

  // The same preview in Arabic: the statistics line keeps its times and counts readable.
  await toArabic(app);
  await select(app, files);
  await app.execAsync(async (files) => (await import(new URL("app.js", location.href).href)).openTool("track", files), files);
  await app.waitFor((c) => !!document.querySelector(`${c}.track-dialog .map-empty`), { args: [TOP] });
  await app.invoke("shell:dialog_answers", { answers: [gpx] });
  await clickPicked(app, (c) => document.querySelector(`${c} .track-file button`), TOP);
  const arabic = await app.waitFor((c) => {
    const text = document.querySelector(`${c} .track-note`)?.textContent ?? "";
    return text.includes("ride.gpx") ? text : null;
  }, { args: [TOP] });
  assert.match(arabic, /2024-05-01 10:00:00 UTC → 2024-05-01 11:00:00 UTC/);
  await shot(app, "track-preview-ar.png");
  await closeAll(app);
  assert.deepEqual(await app.errors(), []);
});
