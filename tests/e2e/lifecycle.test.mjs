import { test } from "node:test";
import assert from "node:assert/strict";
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
