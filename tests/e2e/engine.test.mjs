import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { freshDirs, startApp } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "/usr/bin/exiftool";

// An unset PATH searches nothing at all (an empty one would still search the fixed folders).
test("without any search path ExifTool is not found until the user chooses one", async (t) => {
  const dirs = freshDirs(t);
  const app = await startApp(t, { dirs, env: { PATH: null, EXIFTOOL_PATH: null } });

  const badge = await app.waitFor(() => {
    const el = document.getElementById("engineBadge");
    return el && el.classList.contains("bad") && el.textContent.trim() ? el.textContent.trim() : null;
  });
  assert.equal(badge, "ExifTool not found");
  assert.deepEqual(await app.invoke("engine_status"), {
    found: false, version: null, source: null, program: null, error: "EXIFTOOL_NOT_FOUND",
  });

  const chosen = path.join(dirs.root, "chosen exiftool");
  fs.writeFileSync(chosen, `#!/bin/sh\nexec ${EXIFTOOL} "$@"\n`, { mode: 0o755 });
  const status = await app.invoke("set_exiftool_path", { path: chosen });
  assert.equal(status.found, true);
  assert.equal(status.source, "custom");
  assert.equal(status.program, chosen);
  assert.match(status.version, /^\d+\.\d+/);

  const cleared = await app.invoke("set_exiftool_path", { path: "" });
  assert.equal(cleared.error, "EXIFTOOL_NOT_FOUND");
  assert.deepEqual(await app.errors(), []);
});
