// The page's start-up. The frame here is what the shell needs to come alive; the page modules
// build the rest of the window on it.
import { invoke } from "./lib.js";

export const app = {
  items: [],
  byPath: new Map(),
  roots: [],
  selected: new Set(),
  focus: null,
  anchor: null,
  view: "grid",
  source: "all",
  filter: "",
  sort: { key: "name", dir: 1 },
  meta: null,
  metaPath: null,
  metaError: null,
  engine: null,
  version: null,
};

function setting(name, fallback) {
  try {
    const raw = localStorage.getItem("s." + name);
    return raw === null ? fallback : JSON.parse(raw);
  } catch (e) {
    return fallback;
  }
}

export async function checkEngine() {
  const path = setting("exiftoolPath", "");
  let status;
  try {
    status = path ? await invoke("set_exiftool_path", { path }) : await invoke("engine_status");
  } catch (e) {
    status = { found: false, version: null, source: null, program: null, error: String(e) };
  }
  app.engine = status;
  renderEngineBadge();
  return status;
}

function renderEngineBadge() {
  const badge = document.getElementById("engineBadge");
  if (!badge) return;
  const s = app.engine;
  if (s && s.found) {
    badge.textContent = "ExifTool " + s.version;
    badge.classList.remove("bad");
    badge.onclick = null;
  } else {
    badge.textContent = "ExifTool not found";
    badge.setAttribute("data-i18n", "app.engineMissing");
    badge.classList.add("bad");
  }
}

async function init() {
  invoke("shell:app_version").then((v) => { app.version = v; }, () => {});
  invoke("set_local_offset", { minutes: -new Date().getTimezoneOffset() }).catch(() => {});
  checkEngine();
}

init();
