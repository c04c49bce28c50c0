// Favourites and tag views in the real window: a view made in the editor shapes the tag pane,
// goes out to a JSON file, is deleted, and comes back from the file. The file chooser is
// answered through the automation-only dialog seam; the file on disk is read back here.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { Driver } from "./webdriver.mjs";
import { App, APP_BINARY, appEnv, freshDirs, shot } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const SHOTS = process.env.QUARLO_SCREENSHOTS;


// Marks the element of `css` whose text contains `text`, so that the driver clicks it for real.
async function clickText(app, css, text) {
  await app.waitFor((c, s) => {
    document.querySelector("[data-e2e-hit]")?.removeAttribute("data-e2e-hit");
    const el = [...document.querySelectorAll(c)].find((e) => e.textContent.includes(s));
    if (!el) return false;
    el.setAttribute("data-e2e-hit", "");
    return true;
  }, { args: [css, text] });
  await app.click("[data-e2e-hit]");
}

// The names in the tag pane, the favourites group apart from the rest.
const pane = () => {
  const out = { favorites: [], tags: [], nothing: !!document.querySelector("#tagList .nothing") };
  let inFav = false;
  for (const el of document.querySelectorAll("#tagList .group-head, #tagList .tag-row")) {
    if (el.classList.contains("group-head")) inFav = el.textContent.includes("★");
    else (inFav ? out.favorites : out.tags).push(el.querySelector(".tg-name").firstChild.textContent);
  }
  return out;
};

const top = ".backdrop:last-child";
const textOf = (app, css) => app.exec((c) => document.querySelector(c)?.textContent ?? null, css);

test("tag views: make one, export it, delete it, import it back", async (t) => {
  const dirs = freshDirs(t);
  const dir = path.join(dirs.root, "photos");
  const out = path.join(dirs.root, "out");
  fs.mkdirSync(dir);
  fs.mkdirSync(out);
  const photo = path.join(dir, "camera.jpg");
  execFileSync("convert", ["-size", "64x48", "xc:orange", photo]);
  execFileSync(EXIFTOOL, ["-q", "-overwrite_original", "-Artist=Ann Example", "-Make=Acme", "-Model=Box One", photo]);

  const driver = await Driver.start({ env: appEnv(dirs) });
  const app = new App(driver, await driver.newSession(APP_BINARY, ["--automation", dir]));
  t.after(() => app.quit());
  await app.waitFor(() => document.documentElement.dataset.ready === "1");
  await app.waitFor(() => document.querySelector("#tagList .tag-row") && document.querySelector(".views-btn"));
  const shown = () => app.exec(pane);

  await t.test("the star pins a tag in the favourites group", async () => {
    await app.exec(() => [...document.querySelectorAll("#tagList .tag-row")]
      .find((r) => r.querySelector(".tg-name").textContent === "Artist").querySelector(".star").click());
    await app.waitFor(() => document.querySelector("#tagList .group-head")?.textContent.includes("★"));
    const p = await shown();
    assert.deepEqual(p.favorites, ["Artist"]);
    assert.ok(p.tags.includes("Artist") && p.tags.includes("FileName"), "favourites stay in their own groups too");
  });

  await t.test("a new view from the views menu lists only its tags, favourites on top", async () => {
    assert.equal(await textOf(app, ".views-btn"), "All Tags");
    await app.click(".views-btn");
    await clickText(app, ".menu.popup .menu-item", "New View…");
    await app.waitFor(() => document.querySelector("#viewTags .view-tag"));
    assert.equal(await app.exec(() => document.getElementById("viewName").value), "View 1");
    assert.equal(await textOf(app, `${top} .modal-title`), "New View");
    assert.equal(await app.exec(() => document.querySelector(`.backdrop:last-child .modal-foot .btn.primary`).disabled), true,
      "nothing chosen: nothing to save");

    await app.exec(() => { document.getElementById("viewName").value = ""; });
    await app.session.sendKeys("#viewName", "Camera");
    await app.session.sendKeys("#viewSearch", "mo");
    await app.waitFor(() => [...document.querySelectorAll("#viewTags .view-tag")].every((e) => e.dataset.tag.toLowerCase().includes("mo")));
    await app.click('#viewTags [data-tag="Model"] input');
    await app.exec(() => {
      const s = document.getElementById("viewSearch");
      s.value = "";
      s.dispatchEvent(new Event("input"));
    });
    await app.click('#viewTags [data-tag="Make"] input');

    await app.session.sendKeys("#viewAddName", "Lens Serial\uE007");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast.bad")].some((e) => e.textContent.includes("Tag names use")));
    await app.exec(() => { document.getElementById("viewAddName").value = ""; });
    await app.session.sendKeys("#viewAddName", "-EXIF:LensSerialNumber\uE007");
    await app.waitFor(() => document.querySelector('#viewTags [data-tag="LensSerialNumber"] .not-in-file'));
    assert.equal(await app.exec(() => document.getElementById("viewAddName").value), "");
    assert.equal(await textOf(app, ".view-count"), "3 tags");
    await shot(app, "views-editor.png");
    await app.click(`${top} .modal-foot .btn.primary`);

    await app.waitFor(() => document.querySelector(".views-btn")?.textContent === "Camera");
    const p = await shown();
    assert.deepEqual(p.favorites, ["Artist"]);
    assert.deepEqual(p.tags.sort(), ["Make", "Model"]);
    assert.equal(await app.exec(() => !!document.querySelector(".tagpane .seg")), false, "no Basic/Full switch while a view is active");
    await shot(app, "views-inspector.png");
  });

  const file = path.join(out, "my views.json");

  await t.test("the manager exports the views and favourites to the file chosen", async () => {
    await app.click(".views-btn");
    await clickText(app, ".menu.popup .menu-item", "Manage Views…");
    await app.waitFor(() => document.querySelector("#viewRows .mgr-row"));
    await app.invoke("shell:dialog_answers", { answers: [path.join(out, "my views")] });
    await clickText(app, `${top} .modal-foot .btn`, "Export…");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast")].some((e) => e.textContent.includes("Saved to")));
    const asked = await app.invoke("shell:dialog_requests");
    assert.equal(asked.length, 1);
    assert.equal(asked[0].kind, "save");
    assert.equal(asked[0].defaultPath, "Quarlo tag views.json");
    assert.deepEqual(asked[0].filters, [{ name: "JSON", extensions: ["json"] }]);

    const text = fs.readFileSync(file, "utf8");
    assert.deepEqual(Object.keys(JSON.parse(text)), ["app", "kind", "version", "views", "favorites"]);
    assert.deepEqual(JSON.parse(text), {
      app: "Quarlo", kind: "tagViews", version: 1,
      views: [{ name: "Camera", tags: ["Model", "Make", "LensSerialNumber"] }],
      favorites: ["Artist"],
    });
    assert.match(text, /^\{\n {2}"app": "Quarlo",\n/);
    await shot(app, "views-manager.png");
  });

  await t.test("deleting the active view falls back to all tags", async () => {
    await app.click("#viewRows .mgr-del");
    await app.waitFor(() => document.querySelector(".backdrop:last-child .modal-title")?.textContent === "Delete “Camera”?");
    await app.click(`${top} .modal-foot .btn.danger`);
    await app.waitFor(() => document.querySelector(".mgr-empty"));
    await app.waitFor(() => document.querySelector(".views-btn")?.textContent === "All Tags");
    assert.ok((await shown()).tags.includes("FileName"));
    assert.equal(await app.exec(() => localStorage.getItem("s.tagView")), '""');
  });

  await t.test("an unusable file imports nothing and keeps what is there", async () => {
    const bad = path.join(out, "presets.json");
    fs.writeFileSync(bad, JSON.stringify({ app: "Quarlo", kind: "presets", version: 1, presets: [{ name: "P", fields: [["Artist", "x"]] }] }));
    const broken = path.join(out, "broken.json");
    fs.writeFileSync(broken, '{"views": [');
    await app.invoke("shell:dialog_answers", { answers: [bad, broken] });
    await clickText(app, `${top} .modal-foot .btn`, "Import…");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast.bad")].some((e) => e.textContent === "Nothing to import."));
    await clickText(app, `${top} .modal-foot .btn`, "Import…");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast.bad")].some((e) => e.textContent.startsWith("Nothing to import. ") && e.textContent.length > 20));
    assert.equal(await app.exec(() => localStorage.getItem("s.tagViews")), "[]");
    assert.equal(await app.exec(() => localStorage.getItem("s.favTags")), '["Artist"]');
  });

  await t.test("importing the file brings the view back under a new id", async () => {
    // Unstarred first, so that the import visibly brings the favourite back too.
    await app.exec(() => [...document.querySelectorAll("#tagList .tag-row")]
      .find((r) => r.querySelector(".tg-name").textContent === "Artist").querySelector(".star").click());
    await app.waitFor(() => localStorage.getItem("s.favTags") === "[]");
    await app.invoke("shell:dialog_answers", { answers: [[file]] });
    await clickText(app, `${top} .modal-foot .btn`, "Import…");
    await app.waitFor(() => [...document.querySelectorAll("#toasts .toast")].some((e) => e.textContent === "2 imported"));
    await app.waitFor(() => document.querySelector("#viewRows .mgr-row"));
    assert.equal(await app.exec(() => document.querySelector("#viewRows .mgr-name").value), "Camera");
    assert.equal(await textOf(app, "#viewRows .mgr-detail"), "3 tags");
    const asked = await app.invoke("shell:dialog_requests");
    assert.deepEqual(asked.map((a) => a.kind), ["open", "open", "open"]);
    const saved = await app.exec(() => JSON.parse(localStorage.getItem("s.tagViews")));
    assert.equal(saved.length, 1);
    assert.match(saved[0].id, /^[0-9a-z]{8}$/);
    await clickText(app, `${top} .modal-foot .btn`, "Done");
  });

  await t.test("choosing the imported view shapes the inspector again", async () => {
    await app.click(".views-btn");
    await clickText(app, ".menu.popup .menu-item", "Camera");
    await app.waitFor(() => document.querySelector(".views-btn")?.textContent === "Camera");
    const p = await shown();
    assert.deepEqual(p.favorites, ["Artist"]);
    assert.deepEqual(p.tags.sort(), ["Make", "Model"]);
  });

  await t.test("renaming in the manager renames the active view; duplicating copies it", async () => {
    await app.click(".views-btn");
    await clickText(app, ".menu.popup .menu-item", "Manage Views…");
    await app.waitFor(() => document.querySelector("#viewRows .mgr-name"));
    await app.exec(() => { document.querySelector("#viewRows .mgr-name").value = ""; });
    await app.session.sendKeys("#viewRows .mgr-name", "  Gear \uE007");
    await app.waitFor(() => document.querySelector(".views-btn")?.textContent === "Gear");
    assert.equal(await app.exec(() => document.querySelector("#viewRows .mgr-name").value), "Gear");
    await app.click("#viewRows .mgr-dup");
    await app.waitFor(() => document.querySelectorAll("#viewRows .mgr-row").length === 2);
    const rows = await app.exec(() => [...document.querySelectorAll("#viewRows .mgr-name")].map((e) => e.value));
    assert.deepEqual(rows, ["Gear", "Gear 2"]);
    const saved = await app.exec(() => JSON.parse(localStorage.getItem("s.tagViews")));
    assert.notEqual(saved[0].id, saved[1].id);
    assert.deepEqual(saved[1].tags, saved[0].tags);
  });

  await t.test("a view of tags the file lacks shows nothing found under the favourites", async () => {
    await app.click("#viewRows .mgr-edit");
    await app.waitFor(() => document.querySelector(".backdrop:last-child #viewTags"));
    assert.equal(await textOf(app, `${top} .modal-title`), "Custom View");
    assert.equal(await app.exec(() => document.getElementById("viewName").value), "Gear", "the editor has the new name");
    await app.click('#viewTags [data-tag="Make"] input');
    await app.click('#viewTags [data-tag="Model"] input');
    await app.click(`${top} .modal-foot .btn.primary`);
    await app.waitFor(() => document.querySelector("#viewRows .mgr-detail")?.textContent === "1 tags");
    assert.equal(await app.exec(() => document.querySelector("#viewRows .mgr-name").value), "Gear");
    await clickText(app, `${top} .modal-foot .btn`, "Done");
    await app.waitFor(() => document.querySelector("#tagList .nothing"));
    const p = await shown();
    assert.deepEqual(p, { favorites: ["Artist"], tags: [], nothing: true });
    assert.deepEqual(await app.errors(), []);
  });
});
