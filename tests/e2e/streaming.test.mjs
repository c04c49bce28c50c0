import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { startApp } from "./harness.mjs";

// Whole-file answers come from the file as the web view reads them: a slice asked for with a
// Range header arrives as that slice, and a sparse 64 GiB video answers without being read.
test("whole files stream through the media scheme", async (t) => {
  const app = await startApp(t);
  const files = path.join(app.dirs.root, "files");
  fs.mkdirSync(files);
  const clip = path.join(files, "clip.mov");
  const bytes = crypto.randomBytes(3 * 1024 * 1024 + 17);
  fs.writeFileSync(clip, bytes);
  const huge = path.join(files, "huge.mov");
  execFileSync("truncate", ["-s", "64G", huge]);
  const photo = path.join(files, "photo.jpg");
  execFileSync("convert", ["-size", "900x600", "xc:teal", photo]);
  await app.waitFor(() => document.documentElement.dataset.ready === "1");
  await app.invoke("open_paths", { paths: [clip, huge, photo], recursive: false });

  const get = (p, range) =>
    app.execAsync(async (p, range) => {
      const { mediaUrl } = await import("./lib.js");
      const res = await fetch(mediaUrl(p, "file"), range ? { headers: { Range: range } } : {});
      const body = new Uint8Array(await res.arrayBuffer());
      let hash = 0;
      for (const b of body) hash = (hash * 31 + b) >>> 0;
      return { status: res.status, type: res.headers.get("Content-Type"), length: body.length, hash };
    }, p, range);
  const hashOf = (buf) => {
    let hash = 0;
    for (const b of buf) hash = (hash * 31 + b) >>> 0;
    return hash;
  };

  await t.test("a whole file arrives byte for byte", async () => {
    const r = await get(clip);
    assert.deepEqual(r, { status: 200, type: "video/quicktime", length: bytes.length, hash: hashOf(bytes) });
  });

  await t.test("a byte range arrives as that slice", async () => {
    const r = await get(clip, "bytes=1000000-1999999");
    assert.equal(r.status, 206);
    assert.equal(r.length, 1000000);
    assert.equal(r.hash, hashOf(bytes.subarray(1000000, 2000000)));
  });

  await t.test("the start of a sparse 64 GiB video answers at once", async () => {
    const r = await get(huge, "bytes=0-65535");
    assert.equal(r.status, 206);
    assert.equal(r.length, 65536);
    assert.equal(r.hash, hashOf(Buffer.alloc(65536)));
  });

  await t.test("thumbnails still load afterwards", async () => {
    const size = await app.execAsync(async (p) => {
      const { mediaUrl } = await import("./lib.js");
      const img = new Image();
      img.src = mediaUrl(p, "thumb");
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, photo);
    assert.deepEqual(size, [448, 299]);
  });

  assert.deepEqual(await app.errors(), []);
});
