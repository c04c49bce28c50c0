// Keyboard shortcuts and the Settings dialog in the real window: real key presses open the
// dialogs, the Settings dialog's saving choice decides where the next edit in the tag editor
// lands (checked with the real ExifTool), and the account section follows the account state.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Driver } from "./webdriver.mjs";
import { App, APP_BINARY, appEnv, freshDirs, until, shot, clickPicked } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const SHOTS = process.env.QUARLO_SCREENSHOTS;
const CTRL = "\uE009";
const SHIFT = "\uE008";
const ESCAPE = "\uE00C";
const DELETE = "\uE017";

function exif(file, tag) {
  return execFileSync(EXIFTOOL, ["-s3", `-${tag}`, file], { encoding: "utf8" }).trim();
}

// One chord: the modifiers held while the key goes down and up.
function chord(app, mods, key) {
  const actions = [
    ...mods.map((m) => ({ type: "keyDown", value: m })),
    { type: "keyDown", value: key }, { type: "keyUp", value: key },
    ...mods.reverse().map((m) => ({ type: "keyUp", value: m })),
  ];
  return app.session.req("POST", "/actions", { actions: [{ type: "key", id: "kb", actions }] });
}


const dialogTitles = () => [...document.querySelectorAll("#modalRoot .modal .modal-title")].map((e) => e.textContent);

// GTK's folder chooser cannot be driven through WebDriver: under automation the shell answers
// the next dialog with the queued folder (null plays a cancelled dialog).
function answerFolderDialog(app, folder) {
  return app.invoke("shell:dialog_answers", { answers: [folder] });
}
async function askedDialogs(app) {
  return app.invoke("shell:dialog_requests");
}


// Chooses an option of a select as the user's pick does: value, then the change event.
function choose(app, css, value) {
  return app.exec((c, v) => {
    const el = document.querySelector(c);
    el.value = v;
    el.dispatchEvent(new Event("change"));
  }, css, value);
}

test("shortcuts and settings", async (t) => {
  const dirs = freshDirs(t);
  const photos = path.join(dirs.root, "photos");
  const out = path.join(dirs.root, "edited");
  fs.mkdirSync(photos);
  const photo = path.join(photos, "photo.jpg");
  execFileSync("convert", ["-size", "64x48", "xc:teal", photo]);
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", "-Artist=Before", photo]);

  const driver = await Driver.start({ env: appEnv(dirs) });
  const session = await driver.newSession(APP_BINARY, ["--automation", photos]);
  const app = new App(driver, session);
  t.after(() => app.quit());
  await app.waitFor(() => document.documentElement.dataset.ready === "1" && document.querySelectorAll("#browser .tile").length === 1);
  const setting = (name) => app.execAsync(async (n) => (await import("./settings.js")).settings.get(n), name);

  await t.test("Ctrl+/ opens the shortcuts dialog and Escape closes it", async () => {
    await app.click("#it0");
    await chord(app, [CTRL], "/");
    await app.waitFor(() => document.querySelector("#modalRoot table.shortcuts"));
    assert.deepEqual(await app.exec(dialogTitles), ["Keyboard Shortcuts"]);
    const rows = await app.exec(() => [...document.querySelectorAll("table.shortcuts tr")]
      .map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows[0], ["Open Files", "Ctrl+O"]);
    assert.ok(rows.some(([label, keys]) => label === "Show Sidebar" && keys === "Ctrl+Shift+L"), JSON.stringify(rows));
    // The map view is not in this page, so neither is its shortcut.
    assert.ok(!rows.some(([label]) => label === "as Map"), JSON.stringify(rows));
    await shot(app, "shortcuts.png");
    // While the dialog is open the browser's keys do nothing.
    await chord(app, [], DELETE);
    assert.equal(await app.exec(() => document.querySelectorAll("#browser .tile").length), 1);
    await chord(app, [], ESCAPE);
    await app.waitFor(() => !document.querySelector("#modalRoot .modal"));
  });

  await t.test("Ctrl+Shift+L hides the sidebar, Ctrl+L alone does nothing", async () => {
    assert.equal(await app.exec(() => document.getElementById("app").classList.contains("no-sidebar")), false);
    await chord(app, [CTRL], "l");
    assert.equal(await app.exec(() => document.getElementById("app").classList.contains("no-sidebar")), false);
    await chord(app, [CTRL, SHIFT], "l");
    await app.waitFor(() => document.getElementById("app").classList.contains("no-sidebar"));
    await chord(app, [CTRL, SHIFT], "l");
    await app.waitFor(() => !document.getElementById("app").classList.contains("no-sidebar"));
  });

  await t.test("Ctrl+, opens Settings; cancelling the folder dialog keeps editing in place", async () => {
    await chord(app, [CTRL], ",");
    await app.waitFor(() => document.querySelector(".settings-dialog #setSaveMode"));
    assert.deepEqual(await app.exec(dialogTitles), ["Settings"]);
    await app.waitFor(() => document.querySelector(".set-engine-name")?.textContent.startsWith("ExifTool "));
    await shot(app, "settings.png");

    await askedDialogs(app);
    await answerFolderDialog(app, null);
    await choose(app, "#setSaveMode", "folder");
    await app.waitFor(() => document.querySelector("#setSaveMode")?.value === "inPlace" && !document.querySelector("#setSaveMode").disabled);
    const asked = await askedDialogs(app);
    assert.equal(asked.length, 1, JSON.stringify(asked));
    assert.equal(asked[0].kind, "open");
    assert.equal(asked[0].directory, true);
    assert.equal(await setting("saveMode"), "inPlace");
    assert.equal(await app.exec(() => document.querySelector(".folder-row[data-setting=outputDir]")), null);
  });

  await t.test("a chosen ExifTool program is used until Use Automatic", async () => {
    const program = fs.realpathSync(path.isAbsolute(EXIFTOOL) ? EXIFTOOL : execFileSync("which", [EXIFTOOL], { encoding: "utf8" }).trim());
    const line = () => document.querySelector(".set-engine-name")?.textContent;
    await app.invoke("shell:dialog_answers", { answers: [program] });
    await app.click("#setEngineChoose");
    await app.waitFor(() => document.querySelector(".set-engine-name")?.textContent.endsWith("· custom"));
    assert.equal(await setting("exiftoolPath"), program);
    assert.equal((await askedDialogs(app))[0].title, "exiftool");
    assert.equal((await app.invoke("engine_status")).source, "custom");

    await app.click("#setEngineReset");
    await app.waitFor(() => !document.querySelector(".set-engine-name")?.textContent.endsWith("· custom"));
    assert.equal(await setting("exiftoolPath"), "");
    assert.notEqual((await app.invoke("engine_status")).source, "custom");
    assert.match(await app.exec(line), /^ExifTool \d/);
  });

  await t.test("turning the backup off hides where backups go", async () => {
    assert.ok(await app.exec(() => document.querySelector("#setBackupMode")));
    await app.click("#setKeepBackup");
    await app.waitFor(() => !document.querySelector("#setBackupMode"));
    assert.equal(await setting("keepBackup"), false);
    await app.click("#setKeepBackup");
    await app.waitFor(() => document.querySelector("#setBackupMode"));
    assert.equal(await setting("keepBackup"), true);
  });

  await t.test("an output folder chosen in Settings receives the next edit", async () => {
    await answerFolderDialog(app, out);
    await choose(app, "#setSaveMode", "folder");
    await app.waitFor(() => document.querySelector(".folder-row[data-setting=outputDir] .folder-path")?.title);
    assert.equal(await app.exec(() => document.querySelector(".folder-row[data-setting=outputDir] .folder-path").title), out);
    assert.equal(await setting("saveMode"), "folder");
    assert.equal(await setting("outputDir"), out);
    await shot(app, "settings-folder.png");
    await app.click(".settings-dialog .modal-foot .btn.primary");
    await app.waitFor(() => !document.querySelector("#modalRoot .modal"));

    // The next edit, made in the inspector's tag editor, lands in the folder; the original stays.
    await clickPicked(app, () => [...document.querySelectorAll("#tagList .tag-row")]
      .find((r) => r.querySelector(".tg-name")?.firstChild?.textContent === "Artist"));
    await app.waitFor(() => !!document.querySelector(".modal.ted-dialog textarea"));
    await app.exec(() => {
      document.querySelector(".ted-dialog textarea").value = "";
    });
    await app.session.sendKeys(".ted-dialog textarea", "After");
    await clickPicked(app, () => [...document.querySelectorAll(".modal.ted-dialog .modal-foot button")].find((b) => b.textContent === "Save"));
    const output = path.join(out, "photo.jpg");
    assert.ok(await until(() => fs.existsSync(output) && exif(output, "Artist") === "After"), "no edited copy in the output folder");
    assert.equal(exif(photo, "Artist"), "Before");
    assert.deepEqual(fs.readdirSync(photos), ["photo.jpg"]);
    assert.deepEqual(fs.readdirSync(out), ["photo.jpg"]);
    await app.waitFor(() => !document.querySelector("#modalRoot .modal"));
  });

  await t.test("a language chosen in Settings relabels the window and reopens the dialog", async () => {
    await chord(app, [CTRL], ",");
    await app.waitFor(() => document.querySelector(".settings-dialog #setLang"));
    await app.exec(() => { document.querySelector(".settings-dialog").dataset.mark = "first"; });
    for (const [code, lang, dir] of [["ar", "ar", "rtl"], ["", "en", "ltr"]]) {
      await choose(app, "#setLang", code);
      await app.waitFor((c) => {
        const d = document.querySelector(".settings-dialog");
        return d && !d.dataset.mark && document.querySelector("#setLang").value === c;
      }, { args: [code] });
      assert.deepEqual(await app.exec(() => [document.documentElement.lang, document.documentElement.dir]), [lang, dir]);
      assert.equal(await setting("lang"), code);
      assert.equal(await app.exec(() => document.querySelectorAll("#modalRoot .modal").length), 1);
      await app.exec(() => { document.querySelector(".settings-dialog").dataset.mark = "seen"; });
    }
    await chord(app, [], ESCAPE);
    await app.waitFor(() => !document.querySelector("#modalRoot .modal"));
  });

  await t.test("the account section of Settings follows the account state", async () => {
    await chord(app, [CTRL], ",");
    await app.waitFor(() => document.querySelector(".settings-dialog"));
    const state = await app.execAsync(async () => {
      const account = await import("./account.js");
      return { user: account.currentAccount.user, drawn: !!account.accountSettings(() => {}) };
    });
    // This build has no sign-in service, so nobody is signed in and the section is empty.
    assert.equal(state.user, null);
    assert.equal(state.drawn, false);
    assert.equal(await app.exec(() => document.querySelector(".settings-dialog .set-account").hidden), true);
    assert.equal(await app.exec(() => document.querySelector(".settings-dialog .set-account").firstChild), null);
    await chord(app, [], ESCAPE);
    await app.waitFor(() => !document.querySelector("#modalRoot .modal"));
    assert.deepEqual(await app.errors(), []);
  });
});
