// The watermark tool in the real window: every style drawn on a real photo and saved through the
// native command, the saved JPEGs decoded here and compared with the page's own drawing; the
// dialog's save with metadata kept or dropped, read back with ExifTool; the fill-in of a missing
// lens written into the original.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startApp, shot, clickPicked, keys } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const TOP = ".backdrop:last-child .modal";

function readTags(file, tags) {
  const out = execFileSync(EXIFTOOL, ["-j", "-n", ...tags.map((t) => `-${t}`), file]);
  const r = JSON.parse(out)[0];
  delete r.SourceFile;
  return r;
}

// A 480 by 320 photo with camera data, a position, XMP and IPTC, an embedded thumbnail and no
// lens.
function photo(dir, name) {
  fs.mkdirSync(dir, { recursive: true });
  const p = path.join(dir, name);
  execFileSync("convert", ["-size", "480x320", "gradient:#2060C0-#C08020", "-quality", "92", p]);
  const thumb = path.join(dir, `${name}.thumb.jpg`);
  execFileSync("convert", ["-size", "60x40", "xc:gray", thumb]);
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", "-Make=Canon", "-Model=EOS R5", "-FNumber=2.8", "-ExposureTime=0.004",
    "-ISO=200", "-FocalLength=35", "-DateTimeOriginal=2024:05:01 10:20:31", "-ExifImageWidth=480", "-ExifImageHeight=320",
    "-XMP-dc:Title=Harbour", "-IPTC:Keywords=boats", `-ThumbnailImage<=${thumb}`, p]);
  fs.unlinkSync(thumb);
  return p;
}

// The decoded pixels of a JPEG, by the system's own decoder.
function decode(file) {
  const ppm = execFileSync("djpeg", ["-pnm", file], { maxBuffer: 1 << 26 });
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString("latin1"));
  return { width: Number(head[1]), height: Number(head[2]), data: ppm.subarray(head[0].length) };
}

function meanOf(img, { x, y, w, h }) {
  const sum = [0, 0, 0];
  let n = 0;
  for (let j = Math.floor(y); j < Math.floor(y + h); j++) {
    for (let i = Math.floor(x); i < Math.floor(x + w); i++) {
      const at = (j * img.width + i) * 3;
      for (let c = 0; c < 3; c++) sum[c] += img.data[at + c];
      n++;
    }
  }
  return sum.map((s) => s / n);
}

async function closeAll(app) {
  await app.exec(() => {
    for (let i = 0; i < 10 && document.querySelector(".modal"); i++) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    }
    document.querySelectorAll("#toasts .toast").forEach((el) => el.remove());
  });
}

async function select(app, files) {
  await closeAll(app);
  await app.execAsync(async (files) => {
    const page = await import(new URL("app.js", location.href).href);
    await page.addPaths(files);
    page.setSelection(files, files[0]);
    page.renderToolbar();
  }, files);
}

function clickText(app, css, text) {
  return clickPicked(app, (c, x) => [...document.querySelectorAll(c)].find((b) => b.textContent.trim() === x || b.querySelector(".label")?.textContent === x), css, text);
}

async function waitResults(app) {
  return app.waitFor(() => {
    const s = [...document.querySelectorAll(".modal .result-summary")].pop();
    return s && !document.querySelector(".job-dialog") ? s.textContent : null;
  }, { timeout: 60000 });
}

const resultOutputs = () => [...document.querySelectorAll(".modal .result-list .result-row")].map((r) => r.title);

async function openWatermark(app) {
  await app.click('#toolbar button[title="More"]');
  await clickText(app, ".menu.popup .menu-item", "Watermark…");
  await app.waitFor((top) => !!document.querySelector(`${top}.watermark-dialog .wm-preview canvas`) && !!document.querySelector(`${top} .wm-card canvas`), { args: [TOP] });
}

test("watermarked copies", async (t) => {
  const dirs = freshDirs(t);
  const root = dirs.root;
  const home = path.join(root, "home");
  fs.mkdirSync(home);
  const app = await startApp(t, { dirs, env: { HOME: home } });
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);

  await t.test("every style saved at full size matches the page's drawing", async () => {
    const src = photo(path.join(root, "styles"), "p.jpg");
    const out = path.join(root, "styles-out");
    fs.mkdirSync(out);
    await select(app, [src]);
    const drawn = await app.execAsync(async (src, out) => {
      const base = location.href;
      const wm = await import(new URL("watermark.js", base).href);
      const lib = await import(new URL("lib.js", base).href);
      const img = new Image();
      img.crossOrigin = "anonymous";
      await new Promise((ok, bad) => {
        img.onload = ok;
        img.onerror = () => bad(new Error("no image"));
        img.src = lib.mediaUrl(src, "file");
      });
      const values = { brand: "Canon", cameraModel: "EOS R5", lensModel: "RF35", focalLength: "35mm", aperture: "f/2.8", shutterSpeed: "1/250",
        iso: "ISO 200", exposureCompensation: "0", whiteBalance: "Auto", filmSimulation: "Velvia", dateTime: "2024-05-01 10:20",
        location: "Harbour", gpsCoordinates: "48.100000, 2.200000", signature: null };
      const probe = document.createElement("canvas").getContext("2d");
      const measure = (text, font, spacing) => {
        probe.font = font;
        return probe.measureText(text).width + spacing * text.length;
      };
      const found = [];
      for (const tpl of wm.TEMPLATES) {
        const o = { ...wm.CONFIG_DEFAULTS, tpl: tpl.id, signature: "Ann", protect: tpl.id === "minimal", protectText: "COPY" };
        const plan = wm.makePlan(o, values);
        const canvas = wm.render(img, plan, 0);
        const g = wm.layout(plan, img.naturalWidth, img.naturalHeight, measure);
        const regions = {
          corner: { x: 2, y: 2, w: 6, h: 6 },
          photo: { x: g.photo.x + g.photo.w * 0.7, y: g.photo.y + g.photo.h * 0.2, w: 10, h: 10 },
          block: { x: g.block.x, y: g.block.y, w: Math.max(4, g.block.w), h: Math.max(4, g.block.h) },
        };
        const ctx = canvas.getContext("2d");
        const means = {};
        for (const [k, r] of Object.entries(regions)) {
          const d = ctx.getImageData(Math.floor(r.x), Math.floor(r.y), Math.floor(r.x + r.w) - Math.floor(r.x), Math.floor(r.y + r.h) - Math.floor(r.y)).data;
          const sum = [0, 0, 0];
          for (let i = 0; i < d.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += d[i + c];
          means[k] = sum.map((s) => s / (d.length / 4));
        }
        const url = canvas.toDataURL("image/jpeg", 0.92);
        const r = await window.__QUARLO__.invoke("save_rendered", { source: src, dest: `${out}/${tpl.id}_watermark.jpg`, jpegBase64: url.slice(url.indexOf(",") + 1), keepMetadata: false });
        found.push({ id: tpl.id, width: canvas.width, height: canvas.height, regions, means, output: r.output });
      }
      return found;
    }, src, out);
    assert.equal(drawn.length, 23);
    const sizes = new Set();
    for (const d of drawn) {
      assert.equal(d.output, path.join(out, `${d.id}_watermark.jpg`), d.id);
      const img = decode(d.output);
      assert.deepEqual([img.width, img.height], [d.width, d.height], d.id);
      sizes.add(`${img.width}x${img.height}`);
      for (const [k, r] of Object.entries(d.regions)) {
        const got = meanOf(img, r);
        for (let c = 0; c < 3; c++) assert.ok(Math.abs(got[c] - d.means[k][c]) < 8, `${d.id} ${k}: ${got} vs ${d.means[k]}`);
      }
    }
    // The frames make bigger canvases than the photo.
    assert.ok(sizes.has("480x320") && sizes.size >= 4, [...sizes].join(" "));
    for (const id of ["polaroid_classic", "film_strip", "bordered_pro", "photographer_signature"]) {
      if (process.env.QUARLO_SCREENSHOTS) fs.copyFileSync(path.join(out, `${id}_watermark.jpg`), path.join(process.env.QUARLO_SCREENSHOTS, `watermark-saved-${id}.jpg`));
    }
  });

  await t.test("the dialog saves copies next to the photo, with the metadata kept or dropped", async () => {
    const dir = path.join(root, "dialog");
    const src = photo(dir, "photo.jpg");
    const before = fs.readFileSync(src);
    await select(app, [src]);
    await openWatermark(app);
    await shot(app, "watermark-dialog.png");
    await clickPicked(app, () => document.querySelector('.wm-card[data-tpl="polaroid_classic"]'));
    await app.waitFor(() => document.querySelector(".wm-card.on")?.dataset.tpl === "polaroid_classic");
    // The preview shows the frame: a canvas wider than the photo scaled to 1,000 px at most.
    const previewWidth = await app.exec(() => document.querySelector(".wm-preview canvas").width);
    assert.equal(previewWidth, Math.round(480 * 1.1));
    await shot(app, "watermark-dialog-polaroid.png");
    await clickText(app, `${TOP} .modal-foot button`, "Save");
    assert.equal(await waitResults(app), "✓ 1 updated");
    const [first] = await app.exec(resultOutputs);
    assert.equal(first, path.join(dir, "photo_watermark.jpg"));
    assert.deepEqual(readTags(first, ["Make", "Model", "Orientation", "ThumbnailImage", "ExifImageWidth", "Title", "Keywords", "ImageWidth"]),
      { Make: "Canon", Model: "EOS R5", Orientation: 1, Title: "Harbour", Keywords: "boats", ImageWidth: 528 });
    assert.ok(!fs.existsSync(`${first}_original`));

    await select(app, [src]);
    await openWatermark(app);
    assert.equal(await app.exec(() => document.querySelector(".wm-card.on")?.dataset.tpl), "polaroid_classic", "the style chosen before is offered again");
    await clickText(app, `${TOP} .check span`, "Keep metadata");
    await clickText(app, `${TOP} .modal-foot button`, "Save");
    assert.equal(await waitResults(app), "✓ 1 updated");
    const [second] = await app.exec(resultOutputs);
    assert.equal(second, path.join(dir, "photo_watermark-1.jpg"));
    assert.deepEqual(readTags(second, ["Make", "Title", "Keywords"]), {});
    assert.ok(fs.readFileSync(src).equals(before), "the original is not touched");
  });

  await t.test("typing a signature redraws the preview and keeps the field's focus", async () => {
    const src = photo(path.join(root, "sign"), "s.jpg");
    await select(app, [src]);
    await openWatermark(app);
    await clickPicked(app, () => document.querySelector('.wm-card[data-tpl="photographer_signature"]'));
    await app.waitFor(() => !!document.querySelector('.wm-side input[placeholder="Your name"]'));
    await clickPicked(app, () => document.querySelector('.wm-side input[placeholder="Your name"]'));
    await app.exec(() => (document.querySelector(".wm-preview canvas").dataset.old = "1"));
    await keys(app, ["A", "n", "n"]);
    await app.waitFor(() => !document.querySelector(".wm-preview canvas")?.dataset.old);
    const state = await app.exec(() => ({ value: document.activeElement?.value, placeholder: document.activeElement?.placeholder }));
    assert.deepEqual(state, { value: "Ann", placeholder: "Your name" });
    await closeAll(app);
  });

  await t.test("a missing lens filled in is written into the original and drawn", async () => {
    const src = photo(path.join(root, "fill"), "f.jpg");
    await select(app, [src]);
    await openWatermark(app);
    await clickPicked(app, () => document.querySelector('.wm-card[data-tpl="leica_pure"]'));
    await app.waitFor(() => document.querySelector('.wm-missing input[data-field="lensModel"]'));
    const heading = await app.exec(() => document.querySelector(".wm-missing h4")?.textContent);
    assert.equal(heading, "Not in this file");
    await clickPicked(app, () => document.querySelector('.wm-missing input[data-field="lensModel"]'));
    await app.exec(() => {
      const input = document.querySelector('.wm-missing input[data-field="lensModel"]');
      input.value = "RF35mm F1.8";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await clickPicked(app, () => document.querySelector('.wm-missing input[data-field="lensModel"]')?.parentElement.querySelector("button"));
    await app.waitFor(() => !document.querySelector('.wm-missing input[data-field="lensModel"]'));
    assert.equal(readTags(src, ["LensModel"]).LensModel, "RF35mm F1.8");
    await closeAll(app);
  });

  assert.deepEqual(await app.errors(), []);
});
