// List tags in the real window: an item that holds ", " stays one item when the tag editor adds
// another, read back with the real ExifTool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startWith, clickPicked } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";

function exif(...args) {
  return execFileSync(EXIFTOOL, args);
}

test("the tag editor keeps list items that hold a comma", async (t) => {
  const dirs = freshDirs(t);
  const dir = path.join(dirs.root, "photos");
  fs.mkdirSync(dir);
  const photo = path.join(dir, "waco.jpg");
  execFileSync("convert", ["-size", "64x48", "xc:orange", photo]);
  exif("-q", "-overwrite_original", "-XMP-dc:Subject=Waco, Texas", "-XMP-dc:Subject=dog", photo);

  const app = await startWith(t, dirs, [dir]);
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 1);
  await clickPicked(app, () => document.querySelector("#browser .tile"));
  const subjectRow = () => [...document.querySelectorAll("#tagList .tag-row")]
    .find((r) => r.querySelector(".tg-name")?.firstChild?.textContent === "Subject");
  await app.waitFor(subjectRow);
  await clickPicked(app, subjectRow);
  await app.waitFor(() => !!document.querySelector(".modal.ted-dialog textarea"));

  assert.equal(await app.exec(() => document.querySelector(".ted-dialog textarea").value), "Waco, Texas\ndog",
    "one item per line, the comma inside its item");
  // The driver drops a typed "\n": a line break is the Enter key.
  await app.exec(() => {
    const area = document.querySelector(".ted-dialog textarea");
    area.setSelectionRange(area.value.length, area.value.length);
  });
  await app.session.sendKeys(".ted-dialog textarea", "\uE007Barney");
  await clickPicked(app, () => [...document.querySelectorAll(".modal.ted-dialog .modal-foot button")].find((b) => b.textContent === "Save"));
  await app.waitFor(() => !document.querySelector(".modal.ted-dialog"));
  await app.waitFor(() => [...document.querySelectorAll("#tagList .tag-row")]
    .some((r) => r.querySelector(".tvalue")?.textContent === "Waco, Texas, dog, Barney"));

  assert.deepEqual(JSON.parse(exif("-j", "-XMP-dc:Subject", photo).toString())[0].Subject, ["Waco, Texas", "dog", "Barney"]);
  assert.deepEqual(await app.errors(), []);
});
