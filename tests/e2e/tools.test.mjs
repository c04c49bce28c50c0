// The batch-tool job runner in the real window: a real run_batch behind the progress dialog, its
// results sheet, cancel in the middle of a job, saving a job's new files into a folder, failed
// jobs, and tools that have not landed staying out of the menus. Fixtures are made here with the
// real encoder and read back with the real ExifTool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { startApp, shot } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const SHOTS = process.env.QUARLO_SCREENSHOTS;


// `count` copies of one small JPEG, named f01.jpg, f02.jpg, ...
function photos(root, name, count) {
  const dir = path.join(root, name);
  fs.mkdirSync(dir);
  const first = path.join(dir, "f01.jpg");
  execFileSync("convert", ["-size", "96x64", "xc:teal", first]);
  const files = [first];
  for (let i = 2; i <= count; i++) {
    const p = path.join(dir, `f${String(i).padStart(2, "0")}.jpg`);
    fs.copyFileSync(first, p);
    files.push(p);
  }
  return files;
}

function readTags(files, tags) {
  const out = execFileSync(EXIFTOOL, ["-j", ...tags.map((t) => `-${t}`), ...files], { maxBuffer: 1 << 24 });
  const byPath = new Map(JSON.parse(out).map((r) => [r.SourceFile, r]));
  return files.map((f) => byPath.get(f) ?? {});
}

// Starts a job from the page as a tool would and keeps, in page globals, what the progress
// dialog showed at every change and the job's answer.
function startJob(app, { title, op, paths, opts, outputs, cancelAt, cancelBy, withAfter }) {
  return app.execAsync(async (title, op, paths, opts, outputs, cancelAt, cancelBy, withAfter) => {
    for (let i = 0; i < 10 && document.querySelector(".modal"); i++) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    }
    const base = location.href;
    const jobs = await import(new URL("jobs.js", base).href);
    const lib = await import(new URL("lib.js", base).href);
    const seen = [];
    window.__seen = seen;
    window.__cancelSeen = null;
    const record = () => {
      const dlg = document.querySelector(".job-dialog");
      if (!dlg) return;
      const entry = {
        title: dlg.querySelector(".modal-title")?.textContent,
        line: dlg.querySelector(".job-line")?.textContent,
        bar: dlg.querySelector("progress")?.value,
      };
      const last = seen[seen.length - 1];
      if (!last || last.line !== entry.line || last.bar !== entry.bar) seen.push(entry);
    };
    const watch = new MutationObserver(record);
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    if (cancelAt != null) {
      const off = lib.listen("progress", (p) => {
        if (p.done !== cancelAt) return;
        off();
        if (cancelBy === "escape") {
          window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        } else {
          [...document.querySelectorAll(".job-dialog .modal-foot button")].find((b) => b.textContent === "Cancel").click();
        }
        window.__cancelSeen = {
          stillOpen: !!document.querySelector(".job-dialog"),
          disabled: [...document.querySelectorAll(".job-dialog .modal-foot button")].every((b) => b.disabled),
        };
      });
    }
    window.__afterSaw = null;
    // The after step runs between the progress dialog and the results sheet, and is waited for.
    const after = withAfter
      ? async (results) => {
        await new Promise((r) => setTimeout(r, 50));
        window.__afterSaw = {
          count: results.length,
          progressOpen: !!document.querySelector(".job-dialog"),
          resultsOpen: !!document.querySelector(".result-list"),
        };
      }
      : undefined;
    window.__job = jobs.runJob(title, () => lib.invoke("run_batch", { op, paths, opts }), { outputs, after })
      .then((r) => {
        watch.disconnect();
        window.__jobDone = { results: r };
        return r;
      }, (e) => {
        window.__jobDone = { error: String(e) };
      });
    window.__jobDone = null;
    return true;
  }, title, op, paths, opts, outputs ?? false, cancelAt ?? null, cancelBy ?? "button", !!withAfter);
}

async function jobAnswer(app) {
  await app.waitFor(() => window.__jobDone !== null && window.__jobDone !== undefined, { timeout: 60000 });
  const done = await app.exec(() => window.__jobDone);
  assert.equal(done.error, undefined, done.error);
  return done.results;
}

const resultsSheet = () => {
  const box = [...document.querySelectorAll(".modal")].find((m) => m.querySelector(".result-list"));
  if (!box) return null;
  return {
    title: box.querySelector(".modal-title")?.textContent,
    sub: box.querySelector(".modal-sub")?.textContent,
    wide: box.classList.contains("wide"),
    hint: box.querySelector("p.hint")?.textContent ?? null,
    summary: box.querySelector(".result-summary")?.textContent,
    rows: [...box.querySelectorAll(".result-list .result-row")].map((r) => ({
      mark: r.querySelector(".result-mark").textContent,
      name: r.querySelector(".result-name").textContent,
      msg: r.querySelector(".result-msg").textContent,
      bad: r.querySelector(".result-msg").classList.contains("bad"),
      drag: r.draggable,
    })),
    dragAll: box.querySelector(".drag-all")?.textContent ?? null,
    buttons: [...box.querySelectorAll(".modal-foot button")].map((b) => b.textContent),
  };
};

const closeResults = () => {
  const box = [...document.querySelectorAll(".modal")].find((m) => m.querySelector(".result-list"));
  [...box.querySelectorAll(".modal-foot button")].find((b) => b.textContent === "Done").click();
  return true;
};

// Escape closes the topmost dialog; a failed scenario must not leave its sheet to the next one.
const closeAll = () => {
  for (let i = 0; i < 10 && document.querySelector(".modal"); i++) {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  }
  return !document.querySelector(".modal");
};

const toastTexts = () => [...document.querySelectorAll("#toasts .toast")].map((el) => ({ text: el.textContent, bad: el.classList.contains("bad") }));

test("batch jobs behind the progress dialog", async (t) => {
  const app = await startApp(t);
  await app.waitFor(() => !!document.getElementById("toolbar")?.childElementCount);
  const root = app.dirs.root;

  await t.test("a tool the page does not know is absent and opens nothing", async () => {
    const opened = await app.execAsync(async () => {
      const tools = await import(new URL("tools.js", location.href).href);
      return [tools.hasTool("nope"), await tools.openTool("nope", ["/nowhere.jpg"])];
    });
    assert.deepEqual(opened, [false, false]);
  });

  await t.test("opening a registered tool with nothing selected only says to select files", async () => {
    const r = await app.execAsync(async () => {
      const tools = await import(new URL("tools.js", location.href).href);
      window.__opened = null;
      tools.registerTool("takeout", (paths) => { window.__opened = paths; });
      return tools.openTool("takeout");
    });
    assert.equal(r, false);
    assert.equal(await app.exec(() => window.__opened), null);
    assert.equal(await app.exec(() => document.querySelectorAll(".modal").length), 0);
    assert.ok((await app.exec(toastTexts)).some((x) => x.bad && x.text === "Select files to use the tools"));
  });

  await t.test("a tool registered late shows in the tools menu and opens with the selection", async () => {
    const files = photos(root, "menu", 2);
    await app.execAsync(async (files) => {
      const page = await import(new URL("app.js", location.href).href);
      await page.addPaths(files);
      page.setSelection(files, files[0]);
      // Tool pages register while the page loads, before the chrome is built; this one came late.
      page.renderToolbar();
    }, files);
    await app.click('#toolbar button[title="More"]');
    const items = await app.exec(() => [...document.querySelectorAll(".menu.popup .menu-item")]
      .map((b) => ({ text: b.querySelector(".label").textContent, enabled: !b.disabled })));
    assert.deepEqual(items.find((it) => it.text === "Restore from Google Takeout…"), { text: "Restore from Google Takeout…", enabled: true });
    await app.exec(() => [...document.querySelectorAll(".menu.popup .menu-item")]
      .find((b) => b.querySelector(".label").textContent === "Restore from Google Takeout…").click());
    assert.deepEqual(await app.exec(() => window.__opened), files);
    await app.execAsync(async () => {
      const page = await import(new URL("app.js", location.href).href);
      page.setSelection([], null);
    });
  });

  await t.test("save a copy writes the bytes where the save dialog chose, replacing what is there", async () => {
    const [src] = photos(root, "copyme", 1);
    const target = path.join(root, "copy-target.jpg");
    for (const before of [null, "an older file"]) {
      if (before) fs.writeFileSync(target, before);
      await app.invoke("shell:dialog_answers", { answers: [target] });
      await app.execAsync(async (src) => {
        document.querySelectorAll("#toasts .toast").forEach((el) => el.remove());
        const page = await import(new URL("app.js", location.href).href);
        await page.saveCopyAs(src);
      }, src);
      assert.ok(fs.readFileSync(target).equals(fs.readFileSync(src)), `copy over ${before ?? "nothing"}`);
      assert.deepEqual(await app.exec(toastTexts), [{ text: `Saved to ${target}`, bad: false }]);
    }
    const asked = await app.invoke("shell:dialog_requests");
    assert.deepEqual(asked.map((a) => [a.kind, a.defaultPath]), [["save", "f01.jpg"], ["save", "f01.jpg"]]);
  });

  await t.test("a setMany over 30 files: progress, results, files written", async () => {
    const files = photos(root, "thirty", 30);
    await startJob(app, {
      title: "Edit Fields",
      op: { type: "setMany", fields: [["XMP-dc:Title", "Batch title"], ["Artist", "Batch Artist"]] },
      paths: files,
      opts: { keepBackup: false },
      withAfter: true,
    });
    const results = await jobAnswer(app);
    assert.equal(results.length, 30);
    assert.ok(results.every((r) => r.ok && r.changed), JSON.stringify(results.filter((r) => !r.ok)));

    const seen = await app.exec(() => window.__seen);
    assert.ok(seen.length > 0, "the progress dialog was shown");
    assert.equal(seen[0].title, "Edit Fields");
    const lines = seen.map((s) => s.line).filter((l) => l && l !== "…");
    assert.equal(seen[0].line, "…");
    assert.equal(lines[0], "1/30 · f01.jpg", "the first event reached the dialog: it listened before the command ran");
    assert.ok(lines.includes("30/30 · f30.jpg"), lines.join(" | "));
    const bars = seen.map((s) => s.bar);
    assert.deepEqual(bars, [...bars].sort((a, b) => a - b), "the bar only moves forward");
    assert.equal(await app.exec(() => !!document.querySelector(".job-dialog")), false, "the progress dialog closed");
    assert.deepEqual(await app.exec(() => window.__afterSaw), { count: 30, progressOpen: false, resultsOpen: false });

    await shot(app, "tools-results.png");
    const sheet = await app.exec(resultsSheet);
    assert.equal(sheet.title, "Edit Fields");
    assert.equal(sheet.sub, "Results");
    assert.equal(sheet.wide, false);
    assert.equal(sheet.summary, "✓ 30 updated");
    assert.equal(sheet.rows.length, 30);
    assert.deepEqual(sheet.rows[0], { mark: "✓", name: "f01.jpg", msg: "", bad: false, drag: false });
    assert.deepEqual(sheet.buttons, ["Done"]);
    assert.equal(sheet.hint, null);
    await app.exec(closeResults);

    for (const r of readTags(files, ["XMP-dc:Title", "Artist"])) {
      assert.equal(r.Title, "Batch title", r.SourceFile);
      assert.equal(r.Artist, "Batch Artist", r.SourceFile);
    }
  });

  // The Cancel button keeps the dialog up until the job answers; Escape closes it at once, and
  // must not leave the job running unseen.
  for (const [way, dialogAfterCancel] of [["button", { stillOpen: true, disabled: true }], ["escape", { stillOpen: false, disabled: true }]]) {
    await t.test(`cancel during a job (${way}): the files not yet started come back cancelled and untouched`, async () => {
      const files = photos(root, `many-${way}`, 80);
      await startJob(app, {
        title: "Edit Fields",
        op: { type: "setMany", fields: [["XMP-dc:Title", "Before cancel"]] },
        paths: files,
        opts: {},
        cancelAt: 3,
        cancelBy: way,
      });
      const results = await jobAnswer(app);
      assert.deepEqual(await app.exec(() => window.__cancelSeen), dialogAfterCancel);
      assert.equal(results.length, 80);
      const firstCancelled = results.findIndex((r) => r.message === "CANCELLED");
      assert.ok(firstCancelled >= 4, `the file being written when cancel came still finished (${firstCancelled})`);
      assert.ok(results.slice(0, firstCancelled).every((r) => r.ok && r.changed));
      assert.ok(results.slice(firstCancelled).every((r) => !r.ok && !r.changed && r.message === "CANCELLED"));
      const cancelled = 80 - firstCancelled;

      const sheet = await app.exec(resultsSheet);
      // Files the cancel left alone did not fail: they are counted and marked apart.
      assert.equal(sheet.summary, `✓ ${firstCancelled} updated · ${cancelled} not processed`);
      assert.deepEqual(sheet.rows[79], { mark: "–", name: "f80.jpg", msg: "Cancelled", bad: false, drag: false });
      await shot(app, `tools-cancelled-${way}.png`);
      await app.exec(closeResults);

      const tags = readTags(files, ["XMP-dc:Title"]);
      tags.forEach((r, i) => assert.equal(r.Title, i < firstCancelled ? "Before cancel" : undefined, r.SourceFile));
    });
  }

  await t.test("new files of a job can be saved into a folder", async () => {
    const files = photos(root, "sources", 3);
    const outDir = path.join(root, "written");
    const saveDir = path.join(root, "saved");
    fs.mkdirSync(saveDir);
    await startJob(app, {
      title: "Edit Fields",
      op: { type: "setMany", fields: [["Artist", "Copy Artist"]] },
      paths: files,
      opts: { outputDir: outDir },
      outputs: true,
    });
    const results = await jobAnswer(app);
    assert.deepEqual(results.map((r) => r.output), files.map((f) => path.join(outDir, path.basename(f))));

    const sheet = await app.exec(resultsSheet);
    assert.equal(sheet.wide, true);
    assert.equal(sheet.hint, "Drag files out to copy them to another app.");
    assert.equal(sheet.summary, "✓ 3 updated");
    assert.deepEqual(sheet.rows.map((r) => [r.name, r.drag]), [["f01.jpg", true], ["f02.jpg", true], ["f03.jpg", true]]);
    assert.ok(sheet.dragAll);
    assert.deepEqual(sheet.buttons, ["Reveal", "Save to Folder…", "Done"]);
    await shot(app, "tools-outputs.png");

    // GTK's folder chooser cannot be driven through WebDriver: the shell answers it instead.
    await app.invoke("shell:dialog_requests");
    await app.invoke("shell:dialog_answers", { answers: [saveDir] });
    const buttons = await app.session.req("POST", "/elements", { using: "css selector", value: ".modal.wide .modal-foot button" });
    const save = buttons[1][Object.keys(buttons[1])[0]];
    await app.session.req("POST", `/element/${save}/click`, {});
    await app.waitFor(() => ![...document.querySelectorAll(".modal")].some((m) => m.querySelector(".result-list")));
    const asked = await app.invoke("shell:dialog_requests");
    assert.deepEqual(asked.map((a) => [a.kind, a.directory, a.title]), [["open", true, "Save to Folder"]]);

    assert.deepEqual(fs.readdirSync(saveDir).sort(), ["f01.jpg", "f02.jpg", "f03.jpg"]);
    for (const f of ["f01.jpg", "f02.jpg", "f03.jpg"]) {
      assert.ok(fs.readFileSync(path.join(saveDir, f)).equals(fs.readFileSync(path.join(outDir, f))), f);
    }
    assert.ok((await app.exec(toastTexts)).some((x) => !x.bad && x.text === `Saved to ${saveDir}`));
    assert.deepEqual(readTags(files, ["Artist"]).map((r) => r.Artist), [undefined, undefined, undefined], "the sources are untouched");
  });

  await t.test("a job whose command fails closes its dialog and shows the error, no results", async () => {
    const cases = [
      [() => Promise.reject("EXIFTOOL_NOT_FOUND"), "ExifTool not found"],
      [null, /invalid args `op`/],
    ];
    assert.ok(await app.exec(closeAll));
    for (const [fake, want] of cases) {
      const answer = await app.execAsync(async (useFake) => {
        const jobs = await import(new URL("jobs.js", location.href).href);
        const lib = await import(new URL("lib.js", location.href).href);
        document.querySelectorAll("#toasts .toast").forEach((el) => el.remove());
        const job = useFake
          ? () => Promise.reject("EXIFTOOL_NOT_FOUND")
          : () => lib.invoke("run_batch", { op: { type: "noSuchOp" }, paths: ["/x.jpg"], opts: {} });
        return { results: await jobs.runJob("Edit Fields", job) };
      }, !!fake);
      assert.equal(answer.results, null);
      assert.equal(await app.exec(() => document.querySelectorAll(".modal").length), 0);
      const shown = await app.exec(toastTexts);
      assert.equal(shown.length, 1);
      assert.equal(shown[0].bad, true);
      if (typeof want === "string") assert.equal(shown[0].text, want);
      else assert.match(shown[0].text, want);
    }
  });

  assert.deepEqual(await app.errors(), []);
});
