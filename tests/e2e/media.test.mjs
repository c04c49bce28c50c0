import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startApp, startWith, appEnv, freshDirs, keys, clickPicked, KEY } from "./harness.mjs";

const UI = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui");
const EN = JSON.parse(fs.readFileSync(path.join(UI, "i18n", "en.json"), "utf8"));

// Two seconds of a test picture, with a tone where the container takes sound, in the codecs that
// phones write: VP8 WebM, H.264 with AAC in MP4 (most phones) and HEVC with AAC in MOV (newer iPhones).
const CLIPS = [
  ["clip.webm", ["-c:v", "libvpx", "-b:v", "300k"]],
  ["phone.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"]],
  ["iphone.mov", ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-c:a", "aac", "-x265-params", "log-level=error"]],
];

function makeClip(file, codec) {
  const tone = file.endsWith(".webm") ? [] : ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"];
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", ...tone,
    "-t", "2", ...codec, file]);
}

function makeFiles(dir) {
  execFileSync("convert", ["-size", "1600x1200", "gradient:red-blue", path.join(dir, "photo one.jpg")]);
  execFileSync("convert", ["-size", "300x200", "xc:green", path.join(dir, "b.png")]);
  execFileSync("convert", ["-size", "30x20", "xc:gray", path.join(dir, "never opened.png")]);
  for (const [name, codec] of CLIPS) makeClip(path.join(dir, name), codec);
}

// The allow-list is filled by opening files.
async function openFiles(app, paths) {
  await app.invoke("open_paths", { paths, recursive: false });
}

// Plays a video element of the page (muted, from where it stands) until its clock passes half a
// second; answers the media error instead when there is one. The element's source may still be
// on its way through a blob.
const playFor = (sel) => new Promise((resolve) => {
  const v = document.querySelector(sel);
  if (!v) return resolve("no video");
  v.muted = true;
  const check = () => {
    if (v.error) resolve(`media error ${v.error.code} ${v.error.message}`);
    else if (v.currentTime > 0.5) resolve("played");
  };
  v.addEventListener("timeupdate", check);
  v.addEventListener("error", check);
  const start = () => v.play().catch((e) => resolve(`play: ${e}`));
  if (v.src.startsWith("blob:")) start();
  else new MutationObserver(() => v.src.startsWith("blob:") && start()).observe(v, { attributes: true });
  check();
});

test("media scheme and desktop intake", async (t) => {
  const env = { QUARLO_TEST_SINGLE_INSTANCE: "1" };
  const app = await startApp(t, { env });
  const files = path.join(app.dirs.root, "files");
  fs.mkdirSync(files);
  makeFiles(files);
  await app.waitFor(() => document.documentElement.dataset.ready === "1");

  await t.test("a second launch hands its files and intent to the running window", async () => {
    await app.exec(() => {
      window.__intents = [];
      window.__QUARLO__.listen("open-intent", (ev) => window.__intents.push(ev?.payload ?? ev));
    });
    // Relative paths, in the second launch's own folder: they arrive absolute.
    const second = spawn(process.env.QUARLO_BIN, ["--edit", "photo one.jpg", "b.png", "missing.jpg"], {
      cwd: files,
      env: appEnv(app.dirs, env),
      stdio: "ignore",
    });
    const code = await new Promise((resolve) => second.on("exit", resolve));
    assert.equal(code, 0);
    const got = await app.waitFor(() => window.__intents.length && window.__intents);
    assert.deepEqual(got, [{ paths: [path.join(files, "photo one.jpg"), path.join(files, "b.png")], intent: "edit" }]);
  });

  await t.test("a path outside the allow-list answers 403", async () => {
    const status = await app.execAsync(async (p) => {
      const { mediaUrl } = await import("./lib.js");
      return (await fetch(mediaUrl(p, "file"))).status;
    }, path.join(files, "never opened.png"));
    assert.equal(status, 403);
  });

  await t.test("a thumbnail loads in an img within the bound", async () => {
    await openFiles(app, [path.join(files, "photo one.jpg")]);
    const size = await app.execAsync(async (p) => {
      const { mediaUrl } = await import("./lib.js");
      const img = new Image();
      img.src = mediaUrl(p, "thumb") + "&v=1";
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, path.join(files, "photo one.jpg"));
    assert.deepEqual(size, [448, 336]);
    assert.ok(fs.readdirSync(path.join(app.dirs.XDG_CACHE_HOME, "com.quarlo.desktop", "thumbnails"))
      .some((f) => f.endsWith(".thumb")));
  });

  for (const [name] of CLIPS) {
    await t.test(`${name} from the media scheme plays`, async () => {
      await openFiles(app, [path.join(files, name)]);
      await app.execAsync(async (p) => {
        const { mediaUrl } = await import("./lib.js");
        const v = document.createElement("video");
        v.id = "e2eClip";
        v.src = mediaUrl(p, "file");
        document.body.append(v);
      }, path.join(files, name));
      const played = await app.execAsync(playFor, "#e2eClip");
      const src = await app.exec(() => {
        const v = document.getElementById("e2eClip");
        v?.remove();
        return v?.src;
      });
      assert.equal(played, "played");
      assert.match(src, /^blob:/);
    });
  }

  assert.deepEqual(await app.errors(), []);
});

const tileOf = (name) => [...document.querySelectorAll("#browser .tile")].find((el) => el.dataset.path.endsWith("/" + name));

test("a phone video plays in Quick Look and the pinned preview; one that cannot play says so", async (t) => {
  const dirs = freshDirs(t);
  const dir = path.join(dirs.root, "videos");
  fs.mkdirSync(dir);
  makeClip(path.join(dir, "phone.mp4"), CLIPS[1][1]);
  // A download cut short: the start of an MP4 whose index (at its end) never arrived.
  const whole = path.join(dirs.root, "whole.mp4");
  makeClip(whole, ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"]);
  fs.writeFileSync(path.join(dir, "cut short.mp4"), fs.readFileSync(whole).subarray(0, 8192));
  const app = await startWith(t, dirs, [dir]);
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 2);
  const unplayable = () => document.querySelector(".lightbox .media-error, .insp-preview .media-error")?.textContent;

  await t.test("Quick Look plays the H.264 video by itself", async () => {
    await clickPicked(app, tileOf, "phone.mp4");
    await keys(app, [" "]);
    const clock = await app.waitFor(() => {
      const v = document.querySelector(".lightbox video.lb-media");
      return (v?.error || v?.currentTime > 0.5) && [v.src.slice(0, 5), v.error?.code ?? null, v.currentTime > 0.5];
    });
    assert.deepEqual(clock, ["blob:", null, true]);
  });

  await t.test("Quick Look shows why the cut-short video does not play", async () => {
    await keys(app, [KEY.right]);
    assert.equal(await app.waitFor(unplayable), EN["ui.videoUnplayable"]);
    assert.equal(await app.exec(() => document.querySelector(".lightbox video")), null);
    await keys(app, [KEY.escape]);
    await app.waitFor(() => !document.querySelector(".lightbox"));
  });

  await t.test("the pinned preview says so too, and plays the H.264 video", async () => {
    await app.waitFor(() => document.querySelector(".insp-single")?.dataset.path.endsWith("/cut short.mp4"));
    await app.click(".insp-head-btns button[aria-pressed=false]");
    assert.equal(await app.waitFor(unplayable), EN["ui.videoUnplayable"]);
    await clickPicked(app, tileOf, "phone.mp4");
    await app.waitFor(() => document.querySelector(".insp-preview video"));
    assert.equal(await app.execAsync(playFor, ".insp-preview video"), "played");
  });

  assert.deepEqual(await app.errors(), []);
});
