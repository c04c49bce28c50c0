import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { freshDirs, processGone, startApp, until } from "./harness.mjs";

test("quitting ends ExifTool and page settings survive a restart", async (t) => {
  const dirs = freshDirs(t);
  const first = await startApp(t, { dirs });
  const status = await first.invoke("engine_status");
  assert.equal(status.found, true);
  const pid = await first.invoke("shell:engine_pid");
  assert.ok(pid > 0);
  assert.equal(processGone(pid), false);
  await first.exec(() => localStorage.setItem("s.e2eProbe", JSON.stringify({ kept: 42 })));

  await first.quit();
  assert.ok(await until(() => processGone(pid)), `ExifTool ${pid} still runs after quitting`);

  const second = await startApp(t, { dirs });
  assert.equal(await second.exec(() => localStorage.getItem("s.e2eProbe")), '{"kept":42}');
  assert.deepEqual(await second.errors(), []);
});

test("quitting removes the app's private folders from the temporary directory", async (t) => {
  const dirs = freshDirs(t);
  const tmp = path.join(dirs.root, "tmp");
  fs.mkdirSync(tmp);
  // A name ExifTool would read otherwise is handed over through a link in the private folder,
  // and a copy into an output folder is written there first.
  const photo = path.join(dirs.root, "a$b\tc.jpg");
  execFileSync("convert", ["-size", "8x8", "xc:red", path.join(dirs.root, "plain.jpg")]);
  fs.renameSync(path.join(dirs.root, "plain.jpg"), photo);
  const app = await startApp(t, { dirs, env: { TMPDIR: tmp } });
  const meta = await app.invoke("read_metadata", { path: photo });
  assert.equal(meta.path, photo);
  const out = path.join(dirs.root, "out");
  const written = await app.invoke("write_tag", {
    paths: [photo], key: "EXIF:Artist", value: "Ann", raw: false, isList: false,
    opts: { outputDir: out },
  });
  assert.equal(written[0].ok, true, written[0].message);
  const ours = () => fs.readdirSync(tmp).filter((n) => n.startsWith("quarlo-"));
  assert.notDeepEqual(ours(), []);

  await app.quit();
  assert.ok(await until(() => ours().length === 0), `left behind: ${ours().join(", ")}`);
  assert.ok(fs.existsSync(path.join(out, "a$b\tc.jpg")));
});
