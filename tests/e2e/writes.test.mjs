// Batch writes over a folder as users have it: photos beside a GPS track. The track is not a
// photo's metadata packet, so a write over everything must leave it as it was and say so.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startWith, keys, KEY, clickPicked } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";

const TRACK = `<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.1" lon="11.5"><time>2024-05-01T09:59:00Z</time></trkpt>
<trkpt lat="48.2" lon="11.6"><time>2024-05-01T10:01:00Z</time></trkpt>
</trkseg></trk></gpx>
`;

function clickText(app, css, text) {
  return clickPicked(app, (c, x) => [...document.querySelectorAll(c)].find((b) => b.textContent.trim() === x || b.querySelector(".label")?.textContent === x), css, text);
}

test("edit fields over photos and a GPS track", async (t) => {
  const dirs = freshDirs(t);
  const dir = path.join(dirs.root, "trip");
  fs.mkdirSync(dir);
  const photos = ["a.jpg", "b.jpg"].map((n) => path.join(dir, n));
  execFileSync("convert", ["-size", "64x48", "xc:teal", photos[0]]);
  fs.copyFileSync(photos[0], photos[1]);
  const track = path.join(dir, "track.gpx");
  fs.writeFileSync(track, TRACK);

  const app = await startWith(t, dirs, [dir]);
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 3, { timeout: 60000 });

  await t.test("Ctrl+A, Edit Fields: the photos get the title, the track stays byte for byte and is marked failed", async () => {
    await app.click("#it0");
    await keys(app, [[KEY.control, "a"]]);
    await app.waitFor(() => document.querySelectorAll("#browser [aria-selected=true]").length === 3);
    await app.click('#toolbar button[title="More"]');
    await clickText(app, ".menu.popup .menu-item", "Edit Fields…");
    await app.waitFor(() => document.querySelector(".edit-dialog")?.dataset.ready === "1");
    await app.session.sendKeys('.edit-dialog .edit-input[data-field="Title"]', "Harbour");
    await clickText(app, ".edit-dialog .modal-foot button", "Apply");
    const summary = await app.waitFor(() => {
      const s = [...document.querySelectorAll(".modal .result-summary")].pop();
      return s && !document.querySelector(".job-dialog") ? s.textContent : null;
    }, { timeout: 60000 });
    assert.match(summary, /^✓ 2 updated · ✗ 1 failed/);

    const rows = await app.exec(() => [...document.querySelectorAll(".modal .result-row")].map((r) => ({
      name: r.querySelector(".result-name")?.textContent,
      bad: !!r.querySelector(".result-mark.bad"),
    })));
    assert.deepEqual(rows.find((r) => r.name === "track.gpx"), { name: "track.gpx", bad: true });
    assert.deepEqual(rows.filter((r) => r.bad).map((r) => r.name), ["track.gpx"]);

    assert.equal(fs.readFileSync(track, "utf8"), TRACK);
    const got = JSON.parse(execFileSync(EXIFTOOL, ["-j", "-XMP-dc:Title", ...photos]));
    assert.deepEqual(got.map((r) => r.Title), ["Harbour", "Harbour"]);
    // Nothing of the track's was made either: no backup of it, no temporary.
    assert.deepEqual(fs.readdirSync(dir).filter((n) => n.startsWith("track")), ["track.gpx"]);
  });

  assert.deepEqual(await app.errors(), []);
});
