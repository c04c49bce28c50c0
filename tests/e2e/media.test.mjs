import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startApp, appEnv, until } from "./harness.mjs";

function makeFiles(dir) {
  execFileSync("convert", ["-size", "1600x1200", "gradient:red-blue", path.join(dir, "photo one.jpg")]);
  execFileSync("convert", ["-size", "300x200", "xc:green", path.join(dir, "b.png")]);
  execFileSync("convert", ["-size", "30x20", "xc:gray", path.join(dir, "never opened.png")]);
  execFileSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
    "-t", "2", "-c:v", "libvpx", "-b:v", "300k", path.join(dir, "clip.webm")]);
}

// The allow-list is filled by opening files.
function openFiles(app, paths) {
  return app.invoke("open_paths", { paths, recursive: false });
}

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

  await t.test("a short video from the media scheme plays", async () => {
    await openFiles(app, [path.join(files, "clip.webm")]);
    const played = await app.execAsync(async (p) => {
      const { mediaUrl } = await import("./lib.js");
      const v = document.createElement("video");
      v.muted = true;
      v.src = mediaUrl(p, "file");
      document.body.append(v);
      await new Promise((resolve, reject) => {
        v.addEventListener("timeupdate", () => v.currentTime > 0.2 && resolve(), { once: false });
        v.addEventListener("error", () => reject(new Error("media error " + v.error?.code)));
        const start = () => v.play().catch(reject);
        if (v.src.startsWith("blob:")) start();
        else new MutationObserver(() => v.src.startsWith("blob:") && start()).observe(v, { attributes: true });
      });
      const ok = v.src.startsWith("blob:") && v.currentTime > 0;
      v.remove();
      return ok;
    }, path.join(files, "clip.webm"));
    assert.equal(played, true);
  });

  assert.deepEqual(await app.errors(), []);
});
