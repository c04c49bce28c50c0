// The page in languages of other scripts and directions, switched to while files are open: the
// main window and a dialog are captured for a look at line breaks and clipping, and what a
// half-applied table or a clipped label would show is checked.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { Driver } from "./webdriver.mjs";
import { App, APP_BINARY, appEnv, freshDirs, shot } from "./harness.mjs";

const I18N = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui", "i18n");
// Right to left, CJK, a script without spaces, Cyrillic, and long compound words.
const LANGS = ["ar", "ja", "th", "ru", "de"];
const table = (code) => JSON.parse(fs.readFileSync(path.join(I18N, `${code}.json`), "utf8"));


function photos(root) {
  const dir = path.join(root, "photos");
  fs.mkdirSync(dir);
  for (const [name, colour] of [["beach.jpg", "skyblue"], ["forest.jpg", "forestgreen"], ["city.jpg", "gray"]]) {
    execFileSync("convert", ["-size", "160x120", `xc:${colour}`, path.join(dir, name)]);
  }
  return dir;
}

// Labels whose text is cut off at the default window and sidebar size. File and folder names may
// fade out with an ellipsis; the page's own words (buttons, entries, headings) must fit.
const clipped = () => {
  const out = [];
  const sel = [".tb-btn", ".side-head", ".side-label", ".seg-btn", ".btn", ".check", ".insp-empty *", ".empty-inner *",
    ".views-label", ".modal-title", ".action-label", ".action-hint"].join(", ");
  for (const el of document.querySelectorAll(sel)) {
    if (!el.offsetParent || el.closest('[data-source^="folder"]')) continue;
    if (el.scrollWidth > el.clientWidth + 1) out.push(`${el.className}: ${el.textContent.trim()}`);
  }
  return out;
};

test("the page in other scripts", async (t) => {
  const dirs = freshDirs(t);
  const dir = photos(dirs.root);
  const driver = await Driver.start({ env: appEnv(dirs) });
  const app = new App(driver, await driver.newSession(APP_BINARY, ["--automation", dir]));
  t.after(() => app.quit());
  await app.waitFor(() => document.documentElement.dataset.ready === "1");
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 3);
  const files = fs.readdirSync(dir).map((f) => path.join(dir, f)).sort();

  for (const code of LANGS) {
    await t.test(code, async () => {
      const words = table(code);
      await app.click("#it0");
      // The way a user switches: the language menu of Settings, which reopens in the new language.
      await app.execAsync(async () => (await import("./settings-dialog.js")).openSettings());
      try {
        await app.waitFor(() => document.getElementById("setLang"));
        await app.exec((c) => {
          const select = document.getElementById("setLang");
          select.value = c;
          select.dispatchEvent(new Event("change"));
        }, code);
        await app.waitFor((title) => document.querySelector(".settings-dialog .modal-title")?.textContent === title,
          { args: [words["app.settings"]] });
        await shot(app, `lang-${code}-settings.png`);
        assert.deepEqual(await app.exec(clipped), []);
      } finally {
        await app.exec(() => document.querySelectorAll(".modal .modal-foot .btn:last-child").forEach((b) => b.click()));
        await app.waitFor(() => !document.querySelector(".modal"));
      }
      const root = await app.exec(() => [document.documentElement.lang, document.documentElement.dir]);
      assert.deepEqual(root, [code, code === "ar" ? "rtl" : "ltr"]);
      await shot(app, `lang-${code}-main.png`);
      assert.deepEqual(await app.exec(clipped), []);

      await app.execAsync(async (p) => (await import("./app.js")).received({ paths: p, intent: "" }), files);
      try {
        await app.waitFor(() => document.querySelector(".modal .modal-title"));
        await shot(app, `lang-${code}-receive.png`);
        const [title, three] = await app.execAsync(async () =>
          [document.querySelector(".modal .modal-title").textContent, (await import("./i18n.js")).fmtNumber(3)]);
        assert.equal(title, words["recv.title"].replace("{count}", three));
        assert.deepEqual(await app.exec(clipped), []);
      } finally {
        // A sheet left open would answer for the next language.
        await app.exec(() => document.querySelectorAll(".modal .modal-foot .btn:last-child").forEach((b) => b.click()));
        await app.waitFor(() => !document.querySelector(".modal"));
      }
    });
  }
  assert.deepEqual(await app.errors(), []);
});
