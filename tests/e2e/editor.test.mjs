// The tag editor in the real window: edits, additions and deletions made through the inspector's
// dialogs land in the files, read back with the real ExifTool. Fixtures are made here with the
// real encoder and the real ExifTool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, until, startWith, shot, clickPicked } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const SHOTS = process.env.QUARLO_SCREENSHOTS;

function exif(...args) {
  return execFileSync(EXIFTOOL, args);
}
function readTags(file, ...tags) {
  return JSON.parse(exif("-j", ...tags, file).toString())[0];
}

// photo.jpg carries an EXIF thumbnail, an artist, an orientation and one keyword; other.jpg is
// the second file of a selection.
function fixtures(dirs) {
  const dir = path.join(dirs.root, "photos");
  fs.mkdirSync(dir);
  const photo = path.join(dir, "photo.jpg");
  const other = path.join(dir, "other.jpg");
  const thumb = path.join(dirs.root, "thumb.jpg");
  execFileSync("convert", ["-size", "320x240", "gradient:red-blue", photo]);
  execFileSync("convert", ["-size", "160x120", "xc:green", other]);
  execFileSync("convert", ["-size", "64x48", "xc:yellow", thumb]);
  exif("-q", "-overwrite_original", "-Artist=Fixture Artist", "-Orientation#=6", "-IPTC:Keywords=sun",
    "-DateTimeOriginal=2024:05:01 10:20:30", "-GPSDateStamp=2024:05:01", "-GPSTimeStamp=10:20:30",
    "-IPTC:TimeCreated=10:20:30+05:00", "-XMP-photoshop:DateCreated=2024:05:01 10:20:30+02:00",
    "-GPSLatitude=48.1", "-GPSLatitudeRef=N",
    `-ThumbnailImage<=${thumb}`, photo);
  return { dir, photo, other };
}




// Opens the editor on the inspector's row of a tag (by name and, when given, group1).
async function openRow(app, name, group1) {
  await clickPicked(app, (n, g) => [...document.querySelectorAll("#tagList .tag-row")].find((r) =>
    r.querySelector(".tg-name")?.firstChild?.textContent === n && (!g || r.title.startsWith(`${g}:`))), name, group1 ?? null);
  await app.waitFor(() => !!document.querySelector(".modal.ted-dialog"));
}

// The value the inspector shows for a tag once the file has been read again.
function rowValue(app, name, want) {
  return app.waitFor((n, w) => {
    const row = [...document.querySelectorAll("#tagList .tag-row")].find((r) => r.querySelector(".tg-name")?.firstChild?.textContent === n);
    const v = row ? row.querySelector(".tvalue").textContent : null;
    return w === null ? row === undefined : v === w;
  }, { args: [name, want] });
}

const buttonLabels = () => [...document.querySelectorAll(".modal.ted-dialog .modal-foot button")]
  .map((b) => `${b.textContent}${b.classList.contains("primary") ? "*" : ""}${b.classList.contains("danger") ? "!" : ""}`);

function clickButton(app, label) {
  return clickPicked(app, (l) => [...document.querySelectorAll(".modal.ted-dialog .modal-foot button")].find((x) => x.textContent === l), label);
}

// The driver drops a typed "\n": a line break is the Enter key.
const typed = (text) => text.replace(/\n/g, "\uE007");

async function setField(app, css, text) {
  await app.exec((c) => {
    document.querySelector(c).value = "";
  }, css);
  await app.session.sendKeys(css, typed(text));
}

function clickTile(app, name) {
  return clickPicked(app, (n) => [...document.querySelectorAll("#browser .tile")].find((x) => x.dataset.path.endsWith(`/${n}`)), name);
}

async function openAddTag(app) {
  await clickPicked(app, () => [...document.querySelectorAll(".insp-actions button")].find((x) => x.textContent === "Add Tag"));
  await app.waitFor(() => !!document.querySelector("#addTagName"));
}

// The dialogs the page asked for since the last call, once there are `count` of them.
async function requests(app, count) {
  let asked = [];
  await until(async () => {
    asked = asked.concat(await app.invoke("shell:dialog_requests"));
    return asked.length >= count;
  });
  assert.equal(asked.length, count);
  return asked;
}

const toasts = () => [...document.querySelectorAll("#toasts .toast")].map((e) => e.textContent);

test("the tag editor writes through the real ExifTool", async (t) => {
  const dirs = freshDirs(t);
  const { dir, photo, other } = fixtures(dirs);
  const app = await startWith(t, dirs, [dir]);
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 2);
  await clickTile(app, "photo.jpg");
  await rowValue(app, "Artist", "Fixture Artist");

  await t.test("a text tag edited in the inspector is in the file", async () => {
    await openRow(app, "Artist");
    assert.deepEqual(await app.exec(buttonLabels), ["Delete!", "Cancel", "Save*"]);
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .modal-sub").textContent), "EXIF · IFD0");
    await setField(app, ".ted-dialog textarea", "Ann Example");
    await shot(app, "editor-text.png");
    await clickButton(app, "Save");
    await rowValue(app, "Artist", "Ann Example");
    assert.equal(readTags(photo, "-Artist").Artist, "Ann Example");
    assert.ok((await app.exec(toasts)).includes("Saved"));
  });

  await t.test("a single-choice tag starts at the file's raw value and writes the raw choice", async () => {
    await openRow(app, "Orientation", "IFD0");
    await app.waitFor(() => document.querySelector(".ted-dialog select")?.value === "6");
    await app.exec(() => {
      const s = document.querySelector(".ted-dialog select");
      s.value = "1";
      s.dispatchEvent(new Event("change"));
    });
    await clickButton(app, "Save");
    await app.waitFor(() => !document.querySelector(".modal.ted-dialog"));
    await rowValue(app, "Orientation", "Horizontal (normal)");
    assert.equal(readTags(photo, "-n", "-Orientation").Orientation, 1);
  });

  await t.test("the date-time picker fills the text field, which is what is written", async () => {
    await openRow(app, "DateTimeOriginal", "ExifIFD");
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .ted-picker").value), "2024-05-01T10:20:30");
    await setField(app, ".ted-dialog .ted-input", "2024:05:01 10:20:30.45+02:00");
    await app.exec(() => {
      const p = document.querySelector(".ted-dialog .ted-picker");
      p.value = "2024-06-02T11:00:05";
      p.dispatchEvent(new Event("input"));
    });
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .ted-input").value), "2024:06:02 11:00:05.45+02:00");
    await setField(app, ".ted-dialog .ted-input", "2024:06:02 11:00:05\uE007");
    await app.waitFor(() => !document.querySelector(".modal.ted-dialog"));
    await rowValue(app, "DateTimeOriginal", "2024:06:02 11:00:05");
    assert.equal(readTags(photo, "-DateTimeOriginal").DateTimeOriginal, "2024:06:02 11:00:05");
  });

  await t.test("a date ExifTool refuses keeps the editor open with its reason and the text", async () => {
    await openRow(app, "DateTimeOriginal", "ExifIFD");
    await setField(app, ".ted-dialog .ted-input", "next tuesday");
    await clickButton(app, "Save");
    await app.waitFor(() => document.querySelector("#toasts .toast.bad")?.textContent.includes("Invalid date/time"));
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .ted-input")?.value), "next tuesday");
    assert.equal(readTags(photo, "-DateTimeOriginal").DateTimeOriginal, "2024:06:02 11:00:05");
    await clickButton(app, "Cancel");
    await app.waitFor(() => !document.querySelector(".modal.ted-dialog"));
  });

  await t.test("date and time pickers write the EXIF layout; a cleared picker writes nothing", async () => {
    const setPicker = (v) => app.exec((x) => {
      const p = document.querySelector(".ted-dialog .ted-picker");
      p.value = x;
      p.dispatchEvent(new Event("input"));
    }, v);
    await openRow(app, "GPSDateStamp");
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .ted-picker").value), "2024-05-01");
    await setPicker("");
    await clickButton(app, "Save");
    assert.equal(await app.exec(() => !!document.querySelector(".modal.ted-dialog")), true);
    await setPicker("2024-06-03");
    await clickButton(app, "Save");
    await rowValue(app, "GPSDateStamp", "2024:06:03");
    assert.equal(readTags(photo, "-GPSDateStamp").GPSDateStamp, "2024:06:03");

    await openRow(app, "GPSTimeStamp");
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .ted-picker").value), "10:20:30");
    await setPicker("09:05");
    await clickButton(app, "Save");
    await rowValue(app, "GPSTimeStamp", "09:05:00");
    assert.equal(readTags(photo, "-GPSTimeStamp").GPSTimeStamp, "09:05:00");

    // A date that carries a time keeps it, and a time with a zone keeps that: the pickers have
    // no place for either.
    await openRow(app, "DateCreated", "XMP-photoshop");
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog .ted-picker").value), "2024-05-01");
    await setPicker("2024-05-09");
    await clickButton(app, "Save");
    await rowValue(app, "DateCreated", "2024:05:09 10:20:30+02:00");
    assert.equal(readTags(photo, "-XMP-photoshop:DateCreated").DateCreated, "2024:05:09 10:20:30+02:00");

    await openRow(app, "TimeCreated");
    await setPicker("11:30:00");
    await clickButton(app, "Save");
    await rowValue(app, "TimeCreated", "11:30:00+05:00");
    assert.equal(readTags(photo, "-IPTC:TimeCreated").TimeCreated, "11:30:00+05:00");
  });

  await t.test("a keyword list gets one item per line and is written as a list", async () => {
    await openRow(app, "Keywords");
    assert.equal(await app.exec(() => document.querySelector(".ted-dialog textarea").value), "sun");
    await setField(app, ".ted-dialog textarea", "sun\nsea\n\nsand\n");
    await clickButton(app, "Save");
    await rowValue(app, "Keywords", "sun, sea, sand");
    assert.deepEqual(readTags(photo, "-Keywords").Keywords, ["sun", "sea", "sand"]);
  });

  await t.test("Add Tag finds a tag in the catalogue and writes it", async () => {
    await openAddTag(app);
    await app.waitFor(() => document.querySelectorAll(".ted-dialog .ted-chip").length > 10);
    // The common tags mark the ones the file already has.
    assert.equal(await app.exec(() => document.querySelector('.ted-chip[data-key="EXIF:Artist"]').classList.contains("has")), true);
    assert.equal(await app.exec(() => document.querySelector('.ted-chip[data-key="EXIF:Copyright"]').classList.contains("has")), false);
    await app.session.sendKeys("#addTagName", "E");
    await app.waitFor(() => document.querySelectorAll(".ted-suggest > *").length === 0);
    await app.session.sendKeys("#addTagName", "XIF:Copyri");
    await app.waitFor(() => !!document.querySelector('.ted-suggest .ted-chip[data-key="EXIF:Copyright"]') &&
      !document.querySelector(".ted-suggest .hint"));
    assert.equal(await app.exec(() => document.querySelector('.ted-suggest .ted-chip[data-key="EXIF:Copyright"]').textContent), "EXIF:Copyright");
    await clickPicked(app, () => document.querySelector('.ted-suggest .ted-chip[data-key="EXIF:Copyright"]'));
    assert.equal(await app.exec(() => document.activeElement?.id), "addTagValue");
    await app.session.sendKeys("#addTagValue", "Example Rights");
    await clickButton(app, "Save");
    await rowValue(app, "Copyright", "Example Rights");
    assert.equal(readTags(photo, "-Copyright").Copyright, "Example Rights");
  });

  await t.test("Add Tag with a keyword key writes a list", async () => {
    await openAddTag(app);
    await app.session.sendKeys("#addTagName", "XMP-dc:Subject");
    await app.session.sendKeys("#addTagValue", typed("alpha\nbeta"));
    await clickButton(app, "Save");
    await app.waitFor(() => !document.querySelector(".modal.ted-dialog"));
    await rowValue(app, "Subject", "alpha, beta");
    assert.deepEqual(readTags(photo, "-XMP-dc:Subject").Subject, ["alpha", "beta"]);
  });

  await t.test("the embedded thumbnail saves byte for byte and is replaced from a JPEG", async () => {
    const meta = await app.invoke("read_metadata", { path: photo });
    const thumbTag = meta.tags.find((x) => x.name === "ThumbnailImage");
    await app.invoke("shell:dialog_requests");
    await openRow(app, "ThumbnailImage");
    // Saving is the main action unless the tag can be replaced.
    assert.deepEqual(await app.exec(buttonLabels),
      thumbTag.writable ? ["Cancel", "Save to File…", "Replace*"] : ["Cancel", "Save to File…*"]);
    assert.equal(await app.exec(() => document.querySelector(".ted-binary").textContent), `binary data · ${thumbTag.binary} B`);
    await shot(app, "editor-binary.png");

    // A cancelled save dialog leaves the binary dialog open. The dialog proposes the file's name
    // with the tag's beside the file.
    await app.invoke("shell:dialog_answers", { answers: [null] });
    await clickButton(app, "Save to File…");
    const asked = await requests(app, 1);
    assert.equal(asked[0].kind, "save");
    assert.equal(asked[0].defaultPath, path.join(dir, "photo_ThumbnailImage.jpg"));
    assert.equal(await app.exec(() => !!document.querySelector(".modal.ted-dialog")), true);

    const dest = path.join(dirs.root, "saved.jpg");
    fs.writeFileSync(dest, "an older file the user chose to replace");
    await app.invoke("shell:dialog_answers", { answers: [dest] });
    await clickButton(app, "Save to File…");
    await app.waitFor((d) => [...document.querySelectorAll("#toasts .toast")].some((e) => e.textContent === `Saved to ${d}`), { args: [dest] });
    assert.equal(await app.exec(() => !!document.querySelector(".modal.ted-dialog")), false);
    assert.deepEqual(fs.readFileSync(dest), exif("-b", "-ThumbnailImage", photo));
    await requests(app, 1);

    // A tag the file does not have fails, and nothing is created.
    const missing = path.join(dirs.root, "missing.bin");
    const failed = await app.execAsync((p, d) => import("./editor.js").then((m) => m.saveBinary(p, "IFD1:NoSuchTag", d)), photo, missing);
    assert.equal(failed, false);
    assert.equal(fs.existsSync(missing), false);

    if (!thumbTag.writable) return;
    const image = path.join(dirs.root, "new-thumb.jpg");
    execFileSync("convert", ["-size", "40x30", "xc:purple", image]);
    await app.invoke("shell:dialog_answers", { answers: [image] });
    await openRow(app, "ThumbnailImage");
    await clickButton(app, "Replace");
    const [open] = await requests(app, 1);
    assert.equal(open.kind, "open");
    assert.deepEqual(open.filters, [{ name: "JPEG", extensions: ["jpg", "jpeg"] }]);
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast")].filter((e) => e.textContent === "Saved").length > 0 &&
      !document.querySelector(".modal.ted-dialog"));
    await until(() => Buffer.compare(exif("-b", "-ThumbnailImage", photo), fs.readFileSync(image)) === 0);
    assert.deepEqual(exif("-b", "-ThumbnailImage", photo), fs.readFileSync(image));
  });

  await t.test("with other files selected, the box writes them too", async () => {
    const paths = await app.execAsync((a, b) => import("./app.js").then(async (m) => {
      m.setSelection([a, b], a);
      const meta = await window.__QUARLO__.invoke("read_metadata", { path: a });
      const tag = meta.tags.find((x) => x.name === "Artist");
      (await import("./editor.js")).openTagEditor(meta, tag, { writable: true });
      return m.selectedPaths();
    }), photo, other);
    assert.equal(paths.length, 2);
    await app.waitFor(() => !!document.querySelector(".ted-dialog .ted-apply input"));
    await clickPicked(app, () => document.querySelector(".ted-dialog .ted-apply input"));
    await setField(app, ".ted-dialog textarea", "Both Files");
    await clickButton(app, "Save");
    await app.waitFor(() => !document.querySelector(".modal.ted-dialog"));
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast")].some((e) => e.textContent === "Saved"));
    await until(() => readTags(other, "-Artist").Artist === "Both Files");
    assert.equal(readTags(photo, "-Artist").Artist, "Both Files");
    assert.equal(readTags(other, "-Artist").Artist, "Both Files");
    await clickTile(app, "photo.jpg");
  });

  await t.test("a map tag opens the location dialog, which writes the whole position", async () => {
    await app.waitFor(() => [...document.querySelectorAll("#tagList .tag-row")].some((x) => x.title.startsWith("GPS:GPSLatitude\n")));
    await clickPicked(app, () => [...document.querySelectorAll("#tagList .tag-row")].find((x) => x.title.startsWith("GPS:GPSLatitude\n"))?.querySelector(".tvalue"));
    await app.waitFor(() => !!document.querySelector(".modal.geotag-dialog .location-picker"));
    assert.equal(await app.exec(() => document.querySelector(".modal.geotag-dialog .modal-title").textContent), "Location");
    await app.session.sendKeys(".modal.geotag-dialog input.place-input", "-33.8568, 151.2153\uE007");
    await app.waitFor(() => document.querySelector(".modal.geotag-dialog .picker-coords")?.textContent === "-33.856800, 151.215300");
    await clickPicked(app, () => [...document.querySelectorAll(".modal.geotag-dialog .modal-foot button")].find((x) => x.textContent === "Save"));
    await app.waitFor(() => !document.querySelector(".modal.geotag-dialog"));
    const want = { GPSLatitude: 33.8568, GPSLatitudeRef: "S", GPSLongitude: 151.2153, GPSLongitudeRef: "E" };
    await until(() => readTags(photo, "-GPSLatitudeRef#", "-GPSLongitudeRef#").GPSLongitudeRef === "E");
    // The EXIF values themselves: the numbers without sign, the hemisphere in the references.
    const got = readTags(photo, "-EXIF:GPSLatitude#", "-EXIF:GPSLatitudeRef#", "-EXIF:GPSLongitude#", "-EXIF:GPSLongitudeRef#");
    delete got.SourceFile;
    assert.deepEqual(got, want);
  });

  await t.test("Delete in the editor removes the tag from the file", async () => {
    await rowValue(app, "Artist", "Both Files");
    await openRow(app, "Artist");
    await clickButton(app, "Delete");
    await rowValue(app, "Artist", null);
    assert.equal(readTags(photo, "-Artist").Artist, undefined);
    assert.equal(readTags(other, "-Artist").Artist, "Both Files");
  });

  assert.deepEqual(await app.errors(), []);
});
