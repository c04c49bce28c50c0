// The page in the real window: files opened from the command line, the sidebar, keyboard
// navigation, the tag pane, settings across a restart, drops. Fixtures are made here with the
// real encoder and the real ExifTool.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startApp, startWith, shot, keys, KEY } from "./harness.mjs";

const EXIFTOOL = process.env.QUARLO_EXIFTOOL || "exiftool";
const SHOTS = process.env.QUARLO_SCREENSHOTS;

function jpeg(file, colour, tags = []) {
  execFileSync("convert", ["-size", "160x120", `xc:${colour}`, file]);
  if (tags.length) execFileSync(EXIFTOOL, ["-q", "-overwrite_original", ...tags, file]);
}

// Three photos: two with a location, one read-only; one more in a second folder for drops.
function fixtures(dirs) {
  const dir = path.join(dirs.root, "photos");
  const more = path.join(dirs.root, "more");
  fs.mkdirSync(dir);
  fs.mkdirSync(more);
  jpeg(path.join(dir, "img1.jpg"), "red", ["-Artist=Fixture Artist", "-DateTimeOriginal=2024:05:01 10:00:00",
    "-GPSLatitude=48.1", "-GPSLatitudeRef=N", "-GPSLongitude=11.5", "-GPSLongitudeRef=E", "-Orientation#=6"]);
  jpeg(path.join(dir, "img2.jpg"), "green", ["-DateTimeOriginal=2024:05:02 10:00:00",
    "-GPSLatitude=40.7", "-GPSLatitudeRef=N", "-GPSLongitude=74", "-GPSLongitudeRef=W"]);
  jpeg(path.join(dir, "img10.jpg"), "blue", ["-Artist=Locked"]);
  fs.chmodSync(path.join(dir, "img10.jpg"), 0o444);
  jpeg(path.join(more, "dropped.jpg"), "gray");
  return { dir, more };
}


const selectedNames = () => [...document.querySelectorAll("#browser [role=option][aria-selected=true]")]
  .map((el) => el.dataset.path.split("/").pop());

test("files given on the command line", async (t) => {
  const dirs = freshDirs(t);
  const { dir } = fixtures(dirs);
  const app = await startWith(t, dirs, [dir]);
  await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 3);

  await t.test("show tiles in name order and select the first file", async () => {
    const names = await app.exec(() => [...document.querySelectorAll("#browser .tile .tname")].map((e) => e.textContent));
    assert.deepEqual(names, ["img1.jpg", "img2.jpg", "img10.jpg"]);
    assert.deepEqual(await app.exec(selectedNames), ["img1.jpg"]);
  });

  await t.test("the inspector shows the tag written at fixture time", async () => {
    const value = await app.waitFor(() => {
      const row = [...document.querySelectorAll("#tagList .tag-row")].find((r) => r.querySelector(".tg-name")?.textContent === "Artist");
      return row?.querySelector(".tvalue")?.textContent;
    });
    assert.equal(value, "Fixture Artist");
  });

  await t.test("the filter without a location counts and lists the right files", async () => {
    const count = await app.exec(() => document.querySelector('[data-source="nogps"] .side-count').textContent);
    assert.equal(count, "1");
    await app.click('[data-source="nogps"]');
    await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 1);
    assert.equal(await app.exec(() => document.querySelector("#browser .tile .tname").textContent), "img10.jpg");
    await app.click('[data-source="all"]');
    await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 3);
  });

  await t.test("arrow keys move the selection through the grid", async () => {
    await app.click("#it0");
    await keys(app, [KEY.right]);
    await app.waitFor(() => [...document.querySelectorAll("#browser [role=option][aria-selected=true]")].map((e) => e.querySelector(".tname")?.textContent).join() === "img2.jpg");
    assert.deepEqual(await app.exec(selectedNames), ["img2.jpg"]);
    await keys(app, [KEY.end]);
    await app.waitFor(() => document.querySelector("#browser [role=option][aria-selected=true] .tname")?.textContent === "img10.jpg");
    await keys(app, [KEY.home]);
    await app.waitFor(() => document.querySelector("#browser [role=option][aria-selected=true] .tname")?.textContent === "img1.jpg");
    assert.equal(await app.exec(() => document.getElementById("browser").getAttribute("aria-activedescendant")), "it0");
  });

  await t.test("a search in the tag pane unfolds folded groups", async () => {
    await app.waitFor(() => document.querySelector("#tagList .group-head"));
    await app.exec(() => {
      for (const head of document.querySelectorAll("#tagList .group-head:not(.folded)")) head.click();
    });
    await app.waitFor(() => document.querySelectorAll("#tagList .tag-row").length === 0);
    await app.session.sendKeys("#tagSearch", "artist");
    const rows = await app.waitFor(() => {
      const names = [...document.querySelectorAll("#tagList .tag-row .tg-name")].map((e) => e.textContent);
      return names.length ? names : null;
    });
    assert.ok(rows.includes("Artist"), rows.join(","));
    await app.exec(() => {
      const s = document.getElementById("tagSearch");
      s.value = "";
      s.dispatchEvent(new Event("input"));
      for (const head of document.querySelectorAll("#tagList .group-head.folded")) head.click();
    });
  });

  await t.test('"123" reads the file again with stored numbers', async () => {
    const orientation = () => [...document.querySelectorAll("#tagList .tag-row")]
      .find((r) => r.querySelector(".tg-name")?.textContent === "Orientation")?.querySelector(".tvalue")?.textContent;
    assert.match(await app.waitFor(orientation), /Rotate 90/);
    await app.click(".num-btn");
    assert.equal(await app.waitFor(() => {
      const v = [...document.querySelectorAll("#tagList .tag-row")]
        .find((r) => r.querySelector(".tg-name")?.textContent === "Orientation")?.querySelector(".tvalue")?.textContent;
      return v === "6" ? v : null;
    }), "6");
    await app.click(".num-btn");
    await app.waitFor(orientation);
  });

  await t.test("a real click on the centre of a row's delete button asks to delete that tag", async () => {
    await app.click("#it0");
    await app.waitFor(() => document.querySelector(".insp-single")?.dataset.path.endsWith("/img1.jpg")
      && document.querySelector("#tagList:not(.stale) .tag-row .tacts .danger"));
    const el = (id) => ({ "element-6066-11e4-a52e-4f735466cecf": id });
    const pointer = (actions) => app.session.req("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
    // The inspector draws its rows again when a read lands; a row that left the page is picked anew.
    let name;
    for (let tries = 0; ; tries++) {
      // A row low in the list, so that the list's scrollbar runs beside it.
      name = await app.exec(() => {
        const list = document.getElementById("tagList");
        const rows = [...list.querySelectorAll(".tag-row")].filter((r) => r.querySelector(".tacts .danger"));
        const row = rows[Math.floor(rows.length / 2)];
        row.id = "e2eRow";
        row.scrollIntoView({ block: "center" });
        return list.scrollHeight > list.clientHeight && row.querySelector(".tg-name").textContent;
      });
      assert.ok(name, "the tag list scrolls");
      try {
        await pointer([{ type: "pointerMove", origin: el(await app.session.find("#e2eRow")), x: 0, y: 0 }]);
        // What the pointer hits there is what a user's click hits: the button, not the scrollbar.
        assert.equal(await app.exec(() => {
          const b = document.querySelector("#e2eRow .tacts .danger").getBoundingClientRect();
          const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
          return hit?.closest(".danger") ? "the button" : hit?.id || hit?.className;
        }), "the button");
        const button = await app.session.find("#e2eRow .tacts .danger");
        await pointer([{ type: "pointerMove", origin: el(button), x: 0, y: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
        break;
      } catch (e) {
        if (!/stale element|no such element/.test(e.message) || tries > 20) throw e;
      } finally {
        await app.session.req("DELETE", "/actions");
      }
    }
    const asked = await app.waitFor(() => {
      const box = [...document.querySelectorAll(".backdrop")].pop();
      return box && [box.querySelector(".modal-title")?.textContent, box.querySelector("p")?.textContent];
    }).catch(() => null);
    assert.deepEqual(asked, ["Delete Tag", `Delete ${name} from this file?`]);
    await keys(app, [KEY.escape]);
    await app.waitFor(() => !document.querySelector(".backdrop"));
  });

  await t.test("a read-only file shows no way to edit", async () => {
    await app.click("#it2");
    await app.waitFor(() => document.querySelector("#tagList .locked"));
    const pens = await app.exec(() => document.querySelectorAll("#tagList .tpen button, #tagList .tacts .danger").length);
    assert.equal(pens, 0);
  });

  await t.test("a drop adds the files", async () => {
    const more = path.join(dirs.root, "more");
    await app.exec((p) => window.__quarloDrop([p]), more);
    await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 4);
    assert.equal(await app.exec(() => document.querySelector('[data-source^="folder:"][data-source$="/more"] .side-count')?.textContent), "1");
  });

  await t.test("the main window in light and dark", async () => {
    await app.exec(() => {
      localStorage.setItem("s.theme", JSON.stringify("light"));
      document.documentElement.dataset.scheme = "light";
    });
    await shot(app, "main-light.png");
    await app.exec(() => {
      localStorage.setItem("s.theme", JSON.stringify("dark"));
      document.documentElement.dataset.scheme = "dark";
    });
    await shot(app, "main-dark.png");
    assert.deepEqual(await app.errors(), []);
  });

  await t.test("Quick Look on a file it cannot preview opens nothing", async () => {
    const docs = path.join(dirs.root, "docs");
    fs.mkdirSync(docs);
    const pdf = path.join(docs, "a.pdf");
    fs.writeFileSync(pdf, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    await app.exec((p) => window.__quarloDrop([p]), docs);
    await app.waitFor(() => document.querySelectorAll("#browser .tile").length === 5);
    const tileId = (name) => app.exec((n) => [...document.querySelectorAll("#browser [role=option]")]
      .find((el) => el.dataset.path.endsWith(`/${n}`)).id, name);
    await app.click(`#${await tileId("a.pdf")}`);
    await app.waitFor(() => document.querySelector("#browser [role=option][aria-selected=true] .tname")?.textContent === "a.pdf");
    await keys(app, [" "]);
    // Opening is synchronous on the key: a photo opened by mistake would be in the document now.
    assert.equal(await app.exec(() => document.querySelectorAll(".lightbox").length), 0);
    await app.click(`#${await tileId("img2.jpg")}`);
    await keys(app, [" "]);
    await app.waitFor(() => document.querySelector(".lightbox .lb-name")?.textContent === "img2.jpg");
    await keys(app, [KEY.escape]);
    await app.waitFor(() => !document.querySelector(".lightbox"));
    assert.deepEqual(await app.errors(), []);
  });
});

test("theme and language survive a restart; Arabic lays out right to left", async (t) => {
  const dirs = freshDirs(t);
  const first = await startApp(t, { dirs });
  await first.waitFor(() => document.documentElement.dataset.ready === "1");
  assert.equal(await first.exec(() => document.documentElement.dir), "ltr");
  await first.exec(() => {
    localStorage.setItem("s.theme", JSON.stringify("dark"));
    localStorage.setItem("s.lang", JSON.stringify("ar"));
  });
  await first.quit();

  const second = await startApp(t, { dirs });
  await second.waitFor(() => document.documentElement.dataset.ready === "1");
  const root = await second.exec(() => [document.documentElement.dataset.scheme, document.documentElement.lang, document.documentElement.dir]);
  assert.deepEqual(root, ["dark", "ar", "rtl"]);
  // The sidebar sits at the right edge in a right-to-left window.
  const sides = await second.exec(() => [document.getElementById("sidebar").getBoundingClientRect().left, window.innerWidth / 2]);
  assert.ok(sides[0] > sides[1], `sidebar at ${sides[0]}`);
  await shot(second, "empty-dark-rtl.png");
  assert.deepEqual(await second.errors(), []);
});

test("the page's system language comes from the system's", async (t) => {
  const app = await startApp(t, { env: { LANGUAGE: "fr_FR", LANG: "fr_FR.UTF-8", LC_ALL: null } });
  await app.waitFor(() => document.documentElement.dataset.ready === "1");
  const [first, lang] = await app.exec(() => [navigator.languages[0], document.documentElement.lang]);
  assert.match(first, /^fr/);
  assert.equal(lang, "fr");
});
