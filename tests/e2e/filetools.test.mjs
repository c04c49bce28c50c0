// The file tool pages in the real window: copy metadata, Takeout, rename, backups, clean and share,
// erase and export, each opened from the tools menu, filled with real clicks and keys, run with the
// real ExifTool, and its effect read back from disk. Fixtures are made here with the real encoder.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startApp, startWith, shot, clickPicked, keys, KEY, closeAll, select, waitResults, photos } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const TOP = ".backdrop:last-child .modal";

function exif(...args) {
  execFileSync(EXIFTOOL, ["-q", ...args]);
}

function readTags(files, tags) {
  const out = execFileSync(EXIFTOOL, ["-j", "-n", ...tags.map((t) => `-${t}`), ...files], { maxBuffer: 1 << 24 });
  const byPath = new Map(JSON.parse(out).map((r) => [r.SourceFile, r]));
  return files.map((f) => {
    const r = { ...(byPath.get(f) ?? {}) };
    delete r.SourceFile;
    return r;
  });
}

function clickText(app, css, text) {
  return clickPicked(app, (c, x) => [...document.querySelectorAll(c)].find((b) => b.textContent.trim() === x || b.querySelector(".label")?.textContent === x), css, text);
}

async function openFromMore(app, label) {
  await app.click('#toolbar button[title="More"]');
  await clickText(app, ".menu.popup .menu-item", label);
  await app.waitFor((c) => !!document.querySelector(c), { args: [TOP] });
}

// The results sheet's rows: name, message, and the output path a row carries as its title.
const resultRows = () => [...document.querySelectorAll(".modal .result-list .result-row")]
  .map((r) => ({ name: r.querySelector(".result-name").textContent, msg: r.querySelector(".result-msg").textContent, title: r.title }));

test("file tools", async (t) => {
  const dirs = freshDirs(t);
  const root = dirs.root;
  const home = path.join(root, "home");
  fs.mkdirSync(home);
  const app = await startApp(t, { dirs, env: { HOME: home } });
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);

  await t.test("copy metadata takes dates and GPS from one file into two others, the source unchanged", async () => {
    const [src, a, b] = photos(path.join(root, "copy"), ["src.jpg", "a.jpg", "b.jpg"]);
    exif("-overwrite_original", "-DateTimeOriginal=2023:05:06 07:08:09", "-GPSLatitude=48.137", "-GPSLatitudeRef=N",
      "-GPSLongitude=11.575", "-GPSLongitudeRef=E", "-Artist=Source Artist", src);
    const before = fs.readFileSync(src);
    // The source is focused but not the first selected: it is still the one preset.
    await select(app, [a, src, b], src);
    await openFromMore(app, "Copy Metadata…");
    const form = await app.exec((top) => {
      const box = document.querySelector(top);
      return {
        source: box.querySelector(".copy-source").value,
        sets: [...box.querySelectorAll(".copy-set input")].map((i) => [i.dataset.set, i.checked]),
        targets: box.querySelector(".copy-targets").textContent,
      };
    }, TOP);
    assert.deepEqual(form, {
      source: src,
      sets: [["all", false], ["dates", true], ["gps", true], ["camera", false], ["rights", false], ["description", false]],
      targets: "Tags are copied to 2 files.",
    });
    await shot(app, "filetools-copy.png");
    await clickText(app, `${TOP} .modal-foot button`, "Apply");
    assert.equal(await waitResults(app), "✓ 2 updated");
    const tags = readTags([a, b], ["DateTimeOriginal", "GPSLatitude", "GPSLongitude", "Artist"]);
    for (const r of tags) assert.deepEqual(r, { DateTimeOriginal: "2023:05:06 07:08:09", GPSLatitude: 48.137, GPSLongitude: 11.575 });
    assert.ok(fs.readFileSync(src).equals(before), "the source is not written to");
    assert.equal(fs.existsSync(`${src}_original`), false);
  });

  await t.test("Takeout restores dates and places from the sidecars, only where missing", async () => {
    const [bare, dated, alone] = photos(path.join(root, "takeout"), ["bare.jpg", "dated.jpg", "alone.jpg"]);
    exif("-overwrite_original", "-DateTimeOriginal=2020:01:01 00:00:00", dated);
    // 01:30 UTC on the night the clocks go forward in Berlin: 03:30 local time, +02:00.
    const taken = Date.UTC(2024, 2, 31, 1, 30, 0) / 1000;
    const sidecar = (lat) => JSON.stringify({
      title: "x", photoTakenTime: { timestamp: String(taken) },
      geoData: { latitude: lat, longitude: 13.4, altitude: 0 }, description: "", people: [{ name: "Ann" }],
    });
    fs.writeFileSync(`${bare}.json`, sidecar(52.5));
    fs.writeFileSync(`${dated}.json`, sidecar(40.1));
    await select(app, [bare, dated, alone]);
    await openFromMore(app, "Restore from Google Takeout…");
    await app.waitFor((top) => {
      const box = document.querySelector(top);
      return !box.querySelector(".modal-foot .btn.primary").disabled && box.querySelector(".tk-status").textContent !== "Looking for Google Photos information…";
    }, { args: [TOP] });
    const form = await app.exec((top) => {
      const box = document.querySelector(top);
      return {
        status: box.querySelector(".tk-status").textContent,
        kinds: [...box.querySelectorAll(".tk-kind")].map((l) => [l.textContent.trim(), l.querySelector("input").checked]),
        only: box.querySelector(".tk-only input").checked,
      };
    }, TOP);
    assert.deepEqual(form, {
      status: "2 of 3 files have Google Photos information.",
      kinds: [["Date taken 2", true], ["Place 2", true], ["Description 0", true], ["People 2", false]],
      only: true,
    });
    await clickText(app, `${TOP} .modal-foot button`, "Restore");
    assert.equal(await waitResults(app), "✓ 2 updated");
    const tags = readTags([bare, dated, alone], ["DateTimeOriginal", "OffsetTimeOriginal", "GPSLatitude", "PersonInImage"]);
    assert.deepEqual(tags[0], { DateTimeOriginal: "2024:03:31 03:30:00", OffsetTimeOriginal: "+02:00", GPSLatitude: 52.5 });
    assert.equal(tags[1].DateTimeOriginal, "2020:01:01 00:00:00", "a date already there stays");
    assert.equal(tags[1].GPSLatitude, 40.1);
    assert.equal(tags[1].PersonInImage, undefined, "people are not ticked");
    assert.deepEqual(tags[2], {});
  });

  await t.test("rename follows a pattern typed fast, then the browser follows the new names", async () => {
    const files = photos(path.join(root, "rename"), ["r1.jpg", "r2.jpg"]);
    exif("-overwrite_original", "-DateTimeOriginal=2024:03:07 09:05:02", files[0]);
    exif("-overwrite_original", "-DateTimeOriginal=2024:03:07 10:15:00", files[1]);
    await select(app, files);
    await openFromMore(app, "Rename by Date…");
    await app.exec((top) => {
      const el = document.querySelector(`${top} .rename-pattern`);
      el.value = "";
      el.dispatchEvent(new Event("input"));
      return true;
    }, TOP);
    await app.session.sendKeys(`${TOP} .rename-pattern`, "YYYYMMDD-HHmm");
    const want = ["r1.jpg → 20240307-0905.jpg", "r2.jpg → 20240307-1015.jpg"];
    const rows = await app.waitFor((want) => {
      const rows = [...document.querySelectorAll(".rename-table tbody tr")]
        .map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent).join(" → "));
      return JSON.stringify(rows) === JSON.stringify(want) ? rows : null;
    }, { args: [want] });
    assert.deepEqual(rows, want);
    await shot(app, "filetools-rename.png");
    await clickText(app, `${TOP} .modal-foot button`, "Rename");
    assert.equal(await waitResults(app), "✓ 2 updated");
    const moved = files.map((f, i) => path.join(path.dirname(f), ["20240307-0905.jpg", "20240307-1015.jpg"][i]));
    assert.deepEqual(fs.readdirSync(path.dirname(files[0])).sort(), ["20240307-0905.jpg", "20240307-1015.jpg"]);
    const page = await app.execAsync(async () => {
      const page = await import(new URL("app.js", location.href).href);
      return { selected: [...page.app.selected].sort(), focus: page.app.focus, pattern: JSON.parse(localStorage.getItem("s.renamePattern")) };
    });
    assert.deepEqual(page, { selected: moved, focus: moved[0], pattern: "YYYYMMDD-HHmm" });
    await closeAll(app);
    const tiles = await app.exec((moved) => moved.map((p) => {
      const el = [...document.querySelectorAll("[data-path]")].find((e) => e.dataset.path === p);
      return el ? el.getAttribute("aria-selected") : null;
    }), moved);
    assert.deepEqual(tiles, ["true", "true"], "the browser shows the new names, still selected");
  });

  await t.test("backups: one of three files has one, restored byte for byte, a new one trashed", async () => {
    const files = photos(path.join(root, "backups"), ["b1.jpg", "b2.jpg", "b3.jpg"]);
    const original = fs.readFileSync(files[0]);
    exif("-Artist=First edit", files[0]);
    await select(app, files);
    await openFromMore(app, "Backups…");
    const listed = await app.exec((top) => ({
      found: document.querySelector(`${top} .modal-body p`).textContent,
      rows: [...document.querySelectorAll(`${top} .backup-table tr`)].map((tr) => tr.querySelector("td").textContent),
      buttons: [...document.querySelectorAll(`${top} .modal-foot button`)].map((b) => b.textContent),
    }), TOP);
    assert.match(listed.found, /^Backup copies: 1 · /);
    assert.deepEqual(listed.rows, ["b1.jpg"]);
    assert.deepEqual(listed.buttons, ["Move Backups to Trash", "Cancel", "Restore Originals"]);
    await clickText(app, `${TOP} .modal-foot button`, "Restore Originals");
    await app.waitFor((top) => document.querySelector(`${top} .modal-title`)?.textContent === "Restore 1 originals?", { args: [TOP] });
    await clickText(app, `${TOP} .modal-foot button.danger`, "Restore Originals");
    assert.equal(await waitResults(app), "✓ 1 updated");
    assert.ok(fs.readFileSync(files[0]).equals(original), "restored byte for byte");
    assert.equal(fs.existsSync(`${files[0]}_original`), false);

    exif("-Artist=Second edit", files[0]);
    const backup = fs.readFileSync(`${files[0]}_original`);
    await select(app, files);
    await openFromMore(app, "Backups…");
    await clickText(app, `${TOP} .modal-foot button`, "Move Backups to Trash");
    await app.waitFor((top) => document.querySelector(`${top} .modal-title`)?.textContent === "Move 1 backups to the Trash?", { args: [TOP] });
    await clickText(app, `${TOP} .modal-foot button.primary`, "Move Backups to Trash");
    assert.equal(await waitResults(app), "✓ 1 updated");
    assert.equal(fs.existsSync(`${files[0]}_original`), false);
    const trashed = path.join(dirs.XDG_DATA_HOME, "Trash", "files", "b1.jpg_original");
    assert.ok(fs.readFileSync(trashed).equals(backup), "the backup is in the Trash");
    assert.equal(readTags([files[0]], ["Artist"])[0].Artist, "Second edit", "the edited file stays");

    await select(app, files);
    await openFromMore(app, "Backups…");
    assert.equal(await app.exec((top) => document.querySelector(`${top} .modal-body`).textContent, TOP), "No backup copies found.");
  });

  await t.test("clean copies in each mode are outputs, saved to a folder; the originals stay", async () => {
    const [photo] = photos(path.join(root, "clean"), ["c1.jpg"]);
    exif("-overwrite_original", "-GPSLatitude=48.1", "-GPSLatitudeRef=N", "-GPSLongitude=11.5", "-GPSLongitudeRef=E",
      "-Artist=Ann", "-Make=Canon", "-Copyright=Ann 2024", photo);
    const before = fs.readFileSync(photo);
    const want = {
      location: { Artist: "Ann", Make: "Canon", Copyright: "Ann 2024" },
      personal: { Copyright: "Ann 2024" },
      all: {},
    };
    const labels = { location: "Remove location only", personal: "Remove personal data", all: "Remove all metadata" };
    let lastMode = "personal";
    for (const mode of ["location", "personal", "all"]) {
      await select(app, [photo]);
      await openFromMore(app, "Clean & Share…");
      const preset = await app.exec((top) => document.querySelector(`${top} .clean-modes input:checked`).value, TOP);
      assert.equal(preset, lastMode, "the last mode used is preset");
      await clickText(app, `${TOP} .radio-option`, labels[mode]);
      await clickText(app, `${TOP} .modal-foot button`, "Make Clean Copies");
      assert.equal(await waitResults(app), "✓ 1 updated");
      const rows = await app.exec(resultRows);
      assert.equal(rows.length, 1);
      assert.equal(rows[0].name, "c1.jpg");
      const out = rows[0].title;
      assert.notEqual(out, photo);
      assert.deepEqual(readTags([out], ["GPSLatitude", "Artist", "Make", "Copyright"])[0], want[mode], mode);
      if (mode === "all") {
        const saveDir = path.join(root, "clean-saved");
        fs.mkdirSync(saveDir);
        await app.invoke("shell:dialog_requests");
        await app.invoke("shell:dialog_answers", { answers: [saveDir] });
        await clickText(app, ".modal.wide .modal-foot button", "Save to Folder…");
        await app.waitFor(() => !document.querySelector(".result-list"));
        assert.ok(fs.readFileSync(path.join(saveDir, "c1.jpg")).equals(fs.readFileSync(out)));
      }
      lastMode = mode;
    }
    assert.ok(fs.readFileSync(photo).equals(before), "the original is not touched");
  });

  await t.test("Remove Location erases only the GPS tags", async () => {
    const files = photos(path.join(root, "erase"), ["e1.jpg", "e2.jpg"]);
    exif("-overwrite_original", "-GPSLatitude=48.1", "-GPSLatitudeRef=N", "-GPSLongitude=11.5", "-GPSLongitudeRef=E", "-Artist=Ann", ...files);
    await select(app, files);
    await openFromMore(app, "Remove Location…");
    const form = await app.exec((top) => ({
      scope: document.querySelector(`${top} .erase-scope input:checked`).value,
      parts: [...document.querySelectorAll(`${top} .erase-part input`)].filter((i) => i.checked).map((i) => i.dataset.part),
    }), TOP);
    assert.deepEqual(form, { scope: "some", parts: ["location"] });
    await clickText(app, `${TOP} .modal-foot button`, "Erase Metadata");
    await app.waitFor((top) => document.querySelector(`${top} .modal-body`)?.textContent.startsWith("Remove metadata from 2 files?"), { args: [TOP] });
    await clickText(app, `${TOP} .modal-foot button.danger`, "Erase Metadata");
    assert.equal(await waitResults(app), "✓ 2 updated");
    for (const r of readTags(files, ["GPSLatitude", "GPSLongitude", "Artist"])) assert.deepEqual(r, { Artist: "Ann" });
  });

  await t.test("export writes one CSV file and XMP sidecars where the dialogs chose", async () => {
    const files = photos(path.join(root, "export"), ["x1.jpg", "x2.jpg"]);
    exif("-overwrite_original", "-Artist=Exporter", ...files);
    const csv = path.join(root, "exported.csv");
    await select(app, files);
    await openFromMore(app, "Export…");
    await clickText(app, `${TOP} .radio-option`, "CSV");
    await app.invoke("shell:dialog_requests");
    await app.invoke("shell:dialog_answers", { answers: [csv] });
    await clickText(app, `${TOP} .modal-foot button`, "Export");
    await waitResults(app);
    const asked = await app.invoke("shell:dialog_requests");
    assert.deepEqual(asked.map((a) => [a.kind, a.defaultPath, a.filters]), [["save", "metadata.csv", [{ name: "CSV", extensions: ["csv"] }]]]);
    const text = fs.readFileSync(csv, "utf8");
    assert.match(text, /^SourceFile,/);
    for (const f of files) assert.ok(text.includes(f), f);
    assert.equal((text.match(/Exporter/g) || []).length, 2);

    const sidecars = path.join(root, "sidecars");
    fs.mkdirSync(sidecars);
    await select(app, files);
    await openFromMore(app, "Export…");
    await clickText(app, `${TOP} .radio-option`, "XMP sidecar");
    await app.invoke("shell:dialog_answers", { answers: [sidecars] });
    await clickText(app, `${TOP} .modal-foot button`, "Export");
    assert.equal(await waitResults(app), "✓ 2 updated");
    const folderAsk = await app.invoke("shell:dialog_requests");
    assert.deepEqual(folderAsk.map((a) => [a.kind, a.directory, a.defaultPath]), [["open", true, path.dirname(files[0])]]);
    assert.deepEqual(fs.readdirSync(sidecars).sort(), ["x1.xmp", "x2.xmp"]);
    assert.deepEqual(readTags([path.join(sidecars, "x1.xmp")], ["Artist"])[0], { Artist: "Exporter" });
  });

  await closeAll(app);
  assert.deepEqual(await app.errors(), []);
});

test("the tools are reachable from the menus, the inspector, the keys, the receive sheet and the clean action", async (t) => {
  const dirs = freshDirs(t);
  const files = photos(path.join(dirs.root, "reach"), ["p1.jpg", "p2.jpg"]);

  await t.test("the desktop file's clean action opens the clean tool, not the receive sheet", async () => {
    const app = await startWith(t, dirs, ["--clean", ...files]);
    const opened = await app.waitFor(() => {
      const box = document.querySelector(".clean-dialog");
      return box ? { sub: box.querySelector(".modal-sub").textContent, dialogs: document.querySelectorAll(".modal").length } : null;
    });
    assert.deepEqual(opened, { sub: "2 selected", dialogs: 1 });
    await closeAll(app);

    // Received without an intent: the sheet offers the tools that exist.
    await app.execAsync(async (p) => (await import(new URL("app.js", location.href).href)).received({ paths: p, intent: "" }), files);
    const rows = await app.waitFor(() => {
      const list = [...document.querySelectorAll(".modal .action-list .action-label")].map((el) => el.textContent);
      return list.length ? list : null;
    });
    assert.ok(rows.includes("Clean & Share"), rows.join());
    assert.ok(rows.includes("Erase Metadata"), rows.join());
    await closeAll(app);

    // The inspector of the two selected files lists the batch tools; Ctrl+E opens the export.
    const actions = await app.exec(() => [...document.querySelectorAll("#inspector .insp-multi .action-row")].map((b) => b.textContent));
    for (const label of ["Rename by Date…", "Copy Metadata…", "Restore from Google Takeout…", "Clean & Share…", "Export…", "Erase Metadata…"]) {
      assert.ok(actions.includes(label), `${label} in ${actions.join()}`);
    }
    await clickText(app, "#inspector .insp-multi .action-row", "Rename by Date…");
    assert.ok(await app.waitFor(() => !!document.querySelector(".rename-dialog")));
    await closeAll(app);
    await app.exec(() => document.activeElement?.blur?.());
    await keys(app, [[KEY.control, "e"]]);
    assert.equal(await app.waitFor(() => document.querySelector(".export-dialog .modal-title")?.textContent), "Export");
    await closeAll(app);

    // The tools menu lists every file tool, Remove Location with them.
    await app.click('#toolbar button[title="More"]');
    const menu = await app.exec(() => [...document.querySelectorAll(".menu.popup .menu-item .label")].map((l) => l.textContent));
    for (const label of ["Copy Metadata…", "Rename by Date…", "Restore from Google Takeout…", "Backups…", "Clean & Share…", "Export…", "Erase Metadata…", "Remove Location…"]) {
      assert.ok(menu.includes(label), `${label} in ${menu.join()}`);
    }
    await closeAll(app);
    assert.deepEqual(await app.errors(), []);
  });
});
