// The browser with 20,000 files in the real window: from `open_paths`' answer to the first
// painted grid, a selection change, a scroll to the end, and the web process's memory. Each
// time is printed with its ratio to the goal (first grid 1 s, selection 50 ms).
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { freshDirs, startApp } from "../tests/e2e/harness.mjs";

const COUNT = Number(process.env.QUARLO_BENCH_FILES || 20000);
const t = { after: (fn) => process.on("exit", fn), skip: () => {} };

function makeFolder(dirs) {
  const dir = path.join(dirs.root, "many");
  fs.mkdirSync(dir);
  const seed = path.join(dirs.root, "seed.jpg");
  execFileSync("convert", ["-size", "64x48", "gradient:steelblue-white", seed]);
  execFileSync(process.env.QUARLO_EXIFTOOL || "exiftool", ["-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:00:00", seed]);
  const bytes = fs.readFileSync(seed);
  for (let i = 0; i < COUNT; i++) fs.writeFileSync(path.join(dir, `img${String(i).padStart(5, "0")}.jpg`), bytes);
  return dir;
}

function webProcessRss() {
  let total = 0;
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!comm.startsWith("WebKitWebProces")) continue;
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      if (m) total = Math.max(total, Number(m[1]) * 1024);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const report = (name, ms, goal) => console.log(`${name.padEnd(34)} ${ms.toFixed(1).padStart(9)} ms${goal ? `  (${(ms / goal).toFixed(2)} × goal ${goal} ms)` : ""}`);

const dirs = freshDirs();
const dir = makeFolder(dirs);
const app = await startApp(t, { dirs });
await app.waitFor(() => document.documentElement.dataset.ready === "1");
try {
  const first = await app.execAsync(async (folder) => {
    const { invoke } = await import("./lib.js");
    const m = await import("./app.js");
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    // The folder is read once so the timed run measures the page, not the disk. The bridge is
    // frozen, so the answer's arrival cannot be caught inside addPaths: a second timed read
    // stands for the one addPaths makes, and the grid's time is what addPaths adds to it.
    await invoke("open_paths", { paths: [folder], recursive: true });
    const r0 = performance.now();
    await invoke("open_paths", { paths: [folder], recursive: true });
    const read = performance.now() - r0;
    const t0 = performance.now();
    await m.addPaths([folder]);
    await frames();
    const total = performance.now() - t0;
    return { read, grid: total - read, tiles: document.querySelectorAll("#browser .tile").length };
  }, dir);
  if (first.tiles !== COUNT) throw new Error(`${first.tiles} tiles for ${COUNT} files`);
  report(`open_paths answer (${COUNT} files)`, first.read);
  report(`first grid after the answer`, first.grid, 1000);

  const sel = await app.execAsync(async () => {
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const out = [];
    for (const id of ["it3", "it10", "it25", "it40", "it7"]) {
      const t0 = performance.now();
      document.getElementById(id).click();
      await frames();
      out.push(performance.now() - t0);
    }
    return out.sort((a, b) => a - b)[2];
  });
  report("selection change (median of 5)", sel, 50);

  const scroll = await app.execAsync(async () => {
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const b = document.getElementById("browser");
    const t0 = performance.now();
    b.scrollTop = b.scrollHeight;
    await frames();
    return performance.now() - t0;
  });
  report("scroll to the end", scroll);
  console.log(`${"web process memory".padEnd(34)} ${(webProcessRss() / 1e6).toFixed(1).padStart(9)} MB`);
} finally {
  await app.quit();
  fs.rmSync(dirs.root, { recursive: true, force: true });
}
