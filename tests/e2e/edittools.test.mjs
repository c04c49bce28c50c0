// The edit-fields, dates and presets tools in the real window: forms filled with real keys and
// clicks, one run_batch behind the progress dialog, and the files read back with the real
// ExifTool. Fixtures are made here with the real encoder.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startWith, shot, clickPicked, closeAll, select, waitResults, photos } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const TOP = ".backdrop:last-child .modal";

function exif(...args) {
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", ...args]);
}

function readTags(files, tags) {
  const out = execFileSync(EXIFTOOL, ["-j", ...tags.map((t) => `-${t}`), ...files], { maxBuffer: 1 << 24 });
  const byPath = new Map(JSON.parse(out).map((r) => [r.SourceFile, r]));
  return files.map((f) => byPath.get(f) ?? {});
}

// The driver drops a typed "\n": a line break is the Enter key.
const typed = (text) => text.replace(/\n/g, "\uE007");

function clickText(app, css, text) {
  return clickPicked(app, (c, x) => [...document.querySelectorAll(c)].find((b) => b.textContent.trim() === x || b.querySelector(".label")?.textContent === x), css, text);
}

async function openFromMore(app, label) {
  await app.click('#toolbar button[title="More"]');
  await clickText(app, ".menu.popup .menu-item", label);
}

test("edit fields, dates and presets", async (t) => {
  const dirs = freshDirs(t);
  const root = dirs.root;
  const edited = photos(path.join(root, "edit"), ["e1.jpg", "e2.jpg", "e3.jpg"]);
  exif("-Artist=Ann", "-Title=Old", edited[0]);
  exif("-Artist=Bob", "-Title=Old", edited[1]);
  exif("-Title=Old", edited[2]);
  const shifted = photos(path.join(root, "shift"), ["s1.jpg", "s2.jpg"]);
  exif("-AllDates=2024:03:31 01:30:00", ...shifted);
  const named = photos(path.join(root, "named"), ["IMG_20240115_123456.jpg", "IMG_20240715.jpg", "notes.jpg"]);
  const stamped = photos(path.join(root, "stamped"), ["p1.jpg", "p2.jpg"]);

  const app = await startWith(t, dirs, []);
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);

  await t.test("edit fields writes what was typed to all three files and leaves the mixed artist alone", async () => {
    await select(app, edited);
    await openFromMore(app, "Edit Fields…");
    await app.waitFor((c) => document.querySelector(`${c}.edit-dialog`)?.dataset.ready === "1", { args: [TOP] });
    const artist = await app.exec(() => {
      const el = document.querySelector('.edit-dialog .edit-input[data-field="Artist"]');
      return { value: el.value, placeholder: el.placeholder, title: el.title };
    });
    assert.deepEqual(artist, { value: "", placeholder: "Mixed", title: "Ann\nBob" });
    assert.equal(await app.exec(() => document.querySelector('.edit-dialog .edit-input[data-field="Title"]').value), "Old");

    await app.exec(() => { document.querySelector('.edit-dialog .edit-input[data-field="Title"]').value = ""; });
    await app.session.sendKeys('.edit-dialog .edit-input[data-field="Title"]', "Harbour");
    await app.session.sendKeys('.edit-dialog .edit-input[data-field="Keywords"]', typed("sea\nsky"));
    await clickText(app, ".edit-dialog .edit-add", "Add a Tag");
    await app.session.sendKeys(".edit-dialog .edit-row.custom .edit-key", "-XMP-dc:Source");
    await app.session.sendKeys(".edit-dialog .edit-row.custom .edit-input", "roll 7");
    await shot(app, "edit-fields.png");
    await clickText(app, ".edit-dialog .modal-foot button", "Apply");
    assert.match(await waitResults(app), /^✓ 3 updated/);

    const got = readTags(edited, ["Title", "Artist", "Keywords", "XMP-dc:Subject", "XMP-dc:Source"]);
    assert.deepEqual(got.map((r) => r.Title), ["Harbour", "Harbour", "Harbour"]);
    assert.deepEqual(got.map((r) => r.Artist), ["Ann", "Bob", undefined]);
    for (const r of got) {
      assert.deepEqual(r.Keywords, ["sea", "sky"]);
      assert.deepEqual(r.Subject, ["sea", "sky"]);
      assert.equal(r.Source, "roll 7");
    }
    await closeAll(app);
  });

  await t.test("applying without any change says there is nothing to do and keeps the dialog", async () => {
    await openFromMore(app, "Edit Fields…");
    await app.waitFor(() => document.querySelector(".edit-dialog")?.dataset.ready === "1");
    await clickText(app, ".edit-dialog .modal-foot button", "Apply");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast.bad")].some((e) => e.textContent === "Nothing to do"));
    assert.ok(await app.exec(() => !!document.querySelector(".edit-dialog")));
    await closeAll(app);
  });

  await t.test("a shift of one hour later moves both files across the spring change by exactly one hour", async () => {
    await select(app, shifted);
    await openFromMore(app, "Dates…");
    await app.waitFor(() => document.querySelectorAll(".dates-dialog .date-preview tbody tr").length === 2);
    const rows = await app.exec(() => [...document.querySelectorAll(".dates-dialog .date-preview tbody tr")]
      .map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ["s1.jpg", "2024-03-31 01:30:00", "2024-03-31 02:30:00"],
      ["s2.jpg", "2024-03-31 01:30:00", "2024-03-31 02:30:00"],
    ]);
    await shot(app, "dates-shift.png");
    await clickText(app, ".dates-dialog .modal-foot button", "Apply");
    assert.match(await waitResults(app), /^✓ 2 updated/);
    for (const r of readTags(shifted, ["DateTimeOriginal", "CreateDate", "ModifyDate"])) {
      assert.deepEqual([r.DateTimeOriginal, r.CreateDate, r.ModifyDate], Array(3).fill("2024:03:31 02:30:00"));
    }
    await closeAll(app);
  });

  await t.test("setting a date with a zone writes it and its offset; a zero shift does nothing", async () => {
    await select(app, shifted);
    await openFromMore(app, "Dates…");
    await app.waitFor(() => document.querySelector(".dates-dialog"));
    await app.exec(() => document.querySelectorAll(".dates-dialog .date-amount").forEach((x) => {
      x.value = "0";
      x.dispatchEvent(new Event("input"));
    }));
    await clickText(app, ".dates-dialog .modal-foot button", "Apply");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast.bad")].some((e) => e.textContent === "Nothing to do"));
    assert.ok(await app.exec(() => !!document.querySelector(".dates-dialog")));

    await clickText(app, ".dates-dialog .seg-btn", "Set");
    // The zone starts at the offset in force today, whichever season the test runs in.
    const start = await app.execAsync(async () => ({
      picker: document.querySelector(".dates-dialog .date-picker").value,
      zone: document.querySelector(".dates-dialog .date-zone").value,
      today: (await import(new URL("datetime.js", location.href).href)).localOffset(new Date()),
    }));
    // The picker may drop seconds of zero; the date it holds is the first file's.
    assert.match(start.picker, /^2024-03-31T02:30(:00)?$/);
    assert.equal(start.zone, start.today);
    assert.match(start.zone, /^\+0[12]:00$/);
    await app.exec(() => {
      const p = document.querySelector(".dates-dialog .date-picker");
      p.value = "2023-08-09T10:11:12";
      p.dispatchEvent(new Event("input"));
      document.querySelector(".dates-dialog .date-zone").value = "+05:45";
    });
    await app.waitFor(() => [...document.querySelectorAll(".dates-dialog .date-preview tbody tr td:last-child")]
      .every((td) => td.textContent === "2023-08-09 10:11:12"));
    await clickText(app, ".dates-dialog .modal-foot button", "Apply");
    assert.match(await waitResults(app), /^✓ 2 updated/);
    for (const r of readTags(shifted, ["DateTimeOriginal", "OffsetTimeOriginal"])) {
      assert.deepEqual([r.DateTimeOriginal, r.OffsetTimeOriginal], ["2023:08:09 10:11:12", "+05:45"]);
    }
    await closeAll(app);
  });

  await t.test("dates from file names: the name's time or noon, with the offset of that day", async () => {
    await select(app, named);
    await openFromMore(app, "Dates…");
    await clickText(app, ".dates-dialog .seg-btn", "From File Name");
    await app.waitFor(() => document.querySelectorAll(".dates-dialog [data-mode=name] tbody tr").length === 3);
    const rows = await app.exec(() => [...document.querySelectorAll(".dates-dialog [data-mode=name] tbody tr")]
      .map((tr) => [...tr.children].map((td) => td.textContent)));
    assert.deepEqual(rows, [
      ["IMG_20240115_123456.jpg", "2024-01-15 12:34:56"],
      ["IMG_20240715.jpg", "2024-07-15"],
      ["notes.jpg", "none"],
    ]);
    await shot(app, "dates-names.png");
    await clickText(app, ".dates-dialog .modal-foot button", "Apply");
    assert.match(await waitResults(app), /^✓ 2 updated/);
    const got = readTags(named, ["DateTimeOriginal", "OffsetTimeOriginal"]);
    assert.deepEqual(got.map((r) => [r.DateTimeOriginal, r.OffsetTimeOriginal]), [
      ["2024:01:15 12:34:56", "+01:00"],
      ["2024:07:15 12:00:00", "+02:00"],
      [undefined, undefined],
    ]);
    await closeAll(app);
  });

  await t.test("a preset saved from edit fields is applied from the toolbar to two files", async () => {
    await select(app, [stamped[0]]);
    await openFromMore(app, "Edit Fields…");
    await app.waitFor(() => document.querySelector(".edit-dialog")?.dataset.ready === "1");
    await app.session.sendKeys('.edit-dialog .edit-input[data-field="Copyright"]', "© Quarlo Test");
    await app.session.sendKeys('.edit-dialog .edit-input[data-field="Make"]', "Nope");
    await clickText(app, ".edit-dialog .edit-presets", "Presets");
    await clickText(app, ".menu.popup .menu-item", "Save as Preset…");
    await app.waitFor(() => document.querySelector(".preset-name")?.value === "© Quarlo Test");
    await clickText(app, `${TOP} .modal-foot button`, "Save");
    await app.waitFor(() => localStorage.getItem("s.editPresets")?.includes("Quarlo"));
    assert.deepEqual(await app.exec(() => JSON.parse(localStorage.getItem("s.editPresets"))),
      [{ name: "© Quarlo Test", fields: [["Copyright", "© Quarlo Test"]] }]);
    await closeAll(app);

    await select(app, stamped);
    await app.click('#toolbar button[title="Presets"]');
    await clickText(app, ".menu.popup .menu-item", "© Quarlo Test");
    await app.waitFor(() => document.querySelector(".modal .preset-pairs"));
    assert.equal(await app.exec(() => document.querySelector(".modal .modal-body p").textContent), "These tags will be written to 2 files:");
    await shot(app, "preset-apply.png");
    await clickText(app, `${TOP} .modal-foot button`, "Apply");
    assert.match(await waitResults(app), /^✓ 2 updated/);
    const got = readTags(stamped, ["Copyright", "Make"]);
    assert.deepEqual(got.map((r) => [r.Copyright, r.Make]), [["© Quarlo Test", undefined], ["© Quarlo Test", undefined]]);
    await closeAll(app);
  });

  await t.test("presets manager: an imported grouped key is written by the preset but not filled into edit fields", async () => {
    const file = path.join(root, "in.json");
    fs.writeFileSync(file, JSON.stringify({
      app: "Quarlo", kind: "presets", version: 1,
      presets: [
        { name: "© Quarlo Test", fields: [["EXIF:Artist", "Imported Ann"], ["Copyright", "© Imported"], ["1Bad", "x"], ["Rating", 5]] },
        { name: "Empty", fields: [["9x", "y"]] },
      ],
    }));
    await closeAll(app);
    await app.execAsync(async () => (await import(new URL("tools/presets.js", location.href).href)).managePresets());
    await app.waitFor(() => document.querySelector("#presetRows .mgr-row"));
    await app.invoke("shell:dialog_answers", { answers: [[file]] });
    await clickText(app, `${TOP} .modal-foot .btn`, "Import…");
    await app.waitFor(() => document.querySelectorAll("#presetRows .mgr-row").length === 2);
    const rows = await app.exec(() => [...document.querySelectorAll("#presetRows .mgr-row")]
      .map((r) => [r.querySelector(".mgr-name").value, r.querySelector(".mgr-detail").textContent]));
    assert.deepEqual(rows, [["© Quarlo Test", "Copyright"], ["© Quarlo Test 2", "EXIF:Artist, Copyright"]]);

    // Duplicate, then delete the copy after confirming.
    await clickPicked(app, () => document.querySelectorAll("#presetRows .mgr-dup")[0]);
    await app.waitFor(() => document.querySelectorAll("#presetRows .mgr-row").length === 3);
    assert.equal(await app.exec(() => document.querySelectorAll("#presetRows .mgr-name")[2].value), "© Quarlo Test 3");
    await clickPicked(app, () => document.querySelectorAll("#presetRows .mgr-del")[2]);
    await app.waitFor((c) => document.querySelector(`${c} .modal-title`)?.textContent === "Delete “© Quarlo Test 3”?", { args: [TOP] });
    await app.click(`${TOP} .modal-foot .btn.danger`);
    await app.waitFor(() => document.querySelectorAll("#presetRows .mgr-row").length === 2);

    const out = path.join(root, "exported");
    await app.invoke("shell:dialog_answers", { answers: [out] });
    await clickText(app, `${TOP} .modal-foot .btn`, "Export…");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast")].some((e) => e.textContent.includes("Saved to")));
    assert.deepEqual(JSON.parse(fs.readFileSync(`${out}.json`, "utf8")).presets.map((p) => p.name), ["© Quarlo Test", "© Quarlo Test 2"]);

    // The editor keeps the pairs it has no field for, after its own fields, in place.
    await clickPicked(app, () => document.querySelectorAll("#presetRows .mgr-edit")[1]);
    await app.waitFor(() => document.querySelector(".preset-more"));
    assert.equal(await app.exec(() => document.querySelector(".preset-more").textContent), "More Tags: EXIF:Artist=Imported Ann");
    await app.exec(() => {
      const title = [...document.querySelectorAll(".backdrop:last-child .edit-row")].find((r) => r.textContent.startsWith("Title"));
      title.querySelector(".edit-input").value = "Night";
    });
    await clickText(app, `${TOP} .modal-foot button`, "Save");
    await app.waitFor(() => !document.querySelector(".preset-more"));
    assert.deepEqual(await app.exec(() => JSON.parse(localStorage.getItem("s.editPresets"))[1]), {
      name: "© Quarlo Test 2",
      fields: [["Title", "Night"], ["Copyright", "© Imported"], ["EXIF:Artist", "Imported Ann"]],
    });
    await closeAll(app);

    // Inside edit fields only the keys that name a field fill it.
    await select(app, [stamped[0]]);
    await openFromMore(app, "Edit Fields…");
    await app.waitFor(() => document.querySelector(".edit-dialog")?.dataset.ready === "1");
    await clickText(app, ".edit-dialog .edit-presets", "Presets");
    await clickText(app, ".menu.popup .menu-item", "© Quarlo Test 2");
    const filled = await app.exec(() => Object.fromEntries(["Artist", "Copyright"]
      .map((f) => [f, document.querySelector(`.edit-dialog .edit-input[data-field="${f}"]`).value])));
    assert.deepEqual(filled, { Artist: "", Copyright: "© Imported" });
    await closeAll(app);

    await select(app, stamped);
    await app.execAsync(async () => {
      const presets = await import(new URL("tools/presets.js", location.href).href);
      const saved = JSON.parse(localStorage.getItem("s.editPresets"));
      await presets.applyPreset(saved[1]);
    });
    await app.waitFor(() => document.querySelector(".modal .preset-pairs"));
    await clickText(app, `${TOP} .modal-foot button`, "Apply");
    assert.match(await waitResults(app), /^✓ 2 updated/);
    const got = readTags(stamped, ["EXIF:Artist", "Copyright"]);
    assert.deepEqual(got.map((r) => [r.Artist, r.Copyright]), [["Imported Ann", "© Imported"], ["Imported Ann", "© Imported"]]);
    await closeAll(app);
    assert.deepEqual(await app.errors(), []);
  });
});
