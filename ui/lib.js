// The bridge to the native side: commands and events, the media scheme's addresses, the shell's
// own facilities (dialogs, reveal, links, drags, the window) and the texts of result codes. The
// bridge is the global object the window's initialization script defines; nothing else in the
// page talks to the native side directly.

import { t } from "./i18n.js";

const bridge = window.__QUARLO__;

// The command call: resolves to the command's JSON result, rejects with its error string.
export function invoke(command, args = {}) {
  if (!bridge) return Promise.reject("no native bridge");
  const why = unpassable(args);
  if (why) return Promise.reject(`cannot pass the arguments of ${command}: ${why}`);
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (e) {
    return Promise.reject(`cannot pass the arguments of ${command}: ${e?.message ?? e}`);
  }
}

// The web view drops a message it cannot copy to the native side without a word (a function or a
// symbol anywhere in it, nesting thousands of levels deep), so its promise would never settle; a
// big integer vanishes from the arguments instead. Such arguments are refused here. Commands
// take records a few levels deep, far below the limit.
export const BRIDGE_DEPTH = 1000;

export function unpassable(args) {
  const open = new Set();
  const stack = [{ value: args, depth: 0, at: "args" }];
  while (stack.length) {
    const e = stack.pop();
    if (e.leave) {
      open.delete(e.leave);
      continue;
    }
    const { value, depth, at } = e;
    const type = typeof value;
    if (type === "function" || type === "symbol" || type === "bigint") return `${at} is a ${type}`;
    if (value === null || type !== "object") continue;
    if (open.has(value)) return `${at} contains itself`;
    if (depth >= BRIDGE_DEPTH) return `${at} is nested more than ${BRIDGE_DEPTH} levels deep`;
    open.add(value);
    stack.push({ leave: value });
    const list = Array.isArray(value);
    for (const [k, v] of Object.entries(value)) stack.push({ value: v, depth: depth + 1, at: list ? `${at}[${k}]` : `${at}.${k}` });
  }
  return null;
}

// Subscribes to a native event; the returned function unsubscribes.
export function listen(event, handler) {
  if (!bridge) return () => {};
  return bridge.listen(event, handler);
}

// The address of a file's thumbnail ("thumb") or bytes ("file") in the media scheme.
export function mediaUrl(path, kind = "thumb") {
  const base = ((bridge && bridge.mediaBase) || "media://localhost/").replace(/\/+$/, "");
  return base + "/" + kind + "?p=" + encodeURIComponent(path);
}

export const OS = document.documentElement.getAttribute("data-os") || "mac";

// The shell's own facilities.
export const dialog = {
  // options: title, multiple, directory, defaultPath, filters [{name, extensions}]
  open: (options = {}) => invoke("shell:dialog_open", options),
  save: (options = {}) => invoke("shell:dialog_save", options),
  message: (text, options = {}) => invoke("shell:dialog_message", { ...options, text }),
};

export async function reveal(path) {
  try {
    await invoke("shell:reveal", { paths: [path] });
  } catch (e) {
    await invoke("shell:reveal", { path });
  }
}

export function openUrl(url) {
  return invoke("shell:open_url", { url });
}

export function startDrag(paths) {
  if (!paths || !paths.length) return;
  invoke("shell:start_drag", { paths, icon: dragIcon(paths.length) }).catch(() => {});
}

function dragIcon(count) {
  const c = document.createElement("canvas");
  c.width = 64;
  c.height = 64;
  const g = c.getContext("2d");
  if (!g) return null;
  g.fillStyle = "#d81b60";
  g.beginPath();
  g.roundRect(4, 4, 56, 56, 12);
  g.fill();
  g.fillStyle = "#fff";
  g.font = "bold 22px sans-serif";
  g.textAlign = "center";
  g.textBaseline = "middle";
  g.fillText(count > 99 ? "99+" : String(count), 32, 33);
  return c.toDataURL("image/png");
}

export const win = {
  minimize: () => invoke("shell:window", { action: "minimize" }),
  toggleMaximize: () => invoke("shell:window", { action: "toggle_maximize" }),
  close: () => invoke("shell:window", { action: "close" }),
  startDragging: () => invoke("shell:window", { action: "start_dragging" }),
  setTheme: (theme) => invoke("shell:window", { action: "set_theme", theme }),
};

// The page's own small documents (tag views, presets) travel in one envelope; reading them back
// looks only at the document's own keys.
const JSON_FILTERS = [{ name: "JSON", extensions: ["json"] }];

export function jsonEnvelope(kind, data) {
  const doc = { app: "Quarlo", kind, version: 1 };
  for (const [k, v] of Object.entries(data ?? {})) if (!(k in doc)) doc[k] = v;
  return doc;
}

export function withJsonExtension(path) {
  return /\.json$/i.test(path) ? path : `${path}.json`;
}

// The written path, or false when the user cancelled; rejects with the command's error.
export async function exportJson(defaultName, kind, data) {
  const chosen = await dialog.save({ defaultPath: defaultName, filters: JSON_FILTERS });
  const picked = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!picked) return false;
  const path = withJsonExtension(picked);
  await invoke("write_json_file", { path, text: JSON.stringify(jsonEnvelope(kind, data), null, 2) });
  return path;
}

// The parsed document, or null when the user cancelled; rejects when the read or the parse fails.
export async function importJson() {
  const chosen = await dialog.open({ multiple: false, filters: JSON_FILTERS });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return null;
  const doc = JSON.parse(await invoke("read_json_file", { path }));
  // A file holding just `null` is a document with nothing in it, not a cancelled dialog.
  return doc === null ? {} : doc;
}

export function appVersion() {
  return invoke("shell:app_version");
}

export function revealKey() {
  return OS === "mac" ? "ui.revealMac" : OS === "windows" ? "ui.revealWin" : "ui.revealLinux";
}

const RESULT_KEYS = {
  UNCHANGED: "app.unchanged",
  CANCELLED: "app.cancelled",
  NO_MATCH: "gpx.noMatch",
  NO_DATE: "rename.noDate",
  EXISTS: "app.exists",
  EXIFTOOL_NOT_FOUND: "app.engineMissing",
  READ_ONLY: "ui.readOnlyFile",
};

// A per-file result code as text; anything else (an ExifTool or I/O message) as it is.
export function resultMessage(message) {
  const key = RESULT_KEYS[message];
  return key ? t(key) : String(message ?? "");
}

// WebKitGTK's media player (GStreamer) has no source for custom schemes, so a <video> or <audio>
// pointing at the media scheme never plays. Such elements get the same bytes as a blob: URL,
// fetched through the scheme; the blob is released when the element leaves the page.
const mediaBlobs = new Map();

function isMediaScheme(url) {
  const base = ((bridge && bridge.mediaBase) || "media://localhost/").replace(/\/+$/, "");
  return typeof url === "string" && url.startsWith(base + "/");
}

async function playThroughBlob(el) {
  const src = el.getAttribute("src");
  if (!isMediaScheme(src)) return;
  const res = await fetch(src);
  if (!res.ok) throw new Error(`media ${res.status}`);
  const blob = await res.blob();
  if (el.getAttribute("src") !== src) return;
  const url = URL.createObjectURL(blob);
  const old = mediaBlobs.get(el);
  if (old) URL.revokeObjectURL(old);
  mediaBlobs.set(el, url);
  el.dataset.mediaSrc = src;
  el.setAttribute("src", url);
  watchHeader(el, url);
  // WebKitGTK does not start an autoplay element whose source was swapped for the blob: it waits
  // paused with the data at hand.
  if (el.autoplay) el.play().catch(() => {});
}

// WebKitGTK now and then loses the error of a file it cannot read while another player is being
// torn down: the element then waits for data forever, showing an empty player. Every byte is in
// the blob by now, so a video that has read no header for this long while nothing arrives never
// will.
const HEADER_WAIT_MS = 8000;

function watchHeader(el, url) {
  let timer = 0;
  const stop = () => {
    clearTimeout(timer);
    el.removeEventListener("progress", arm);
  };
  function arm() {
    clearTimeout(timer);
    timer = setTimeout(() => {
      stop();
      const waiting = el.getAttribute("src") === url && el.readyState === HTMLMediaElement.HAVE_NOTHING;
      if (waiting && !el.error) showUnplayable(el);
    }, HEADER_WAIT_MS);
  }
  el.addEventListener("progress", arm);
  el.addEventListener("loadedmetadata", stop, { once: true });
  el.addEventListener("error", stop, { once: true });
  arm();
}

// A video the web view cannot decode (a codec the system lacks, a damaged file) or whose bytes
// never arrive gets a line of text in its place instead of the player's broken-video icon, which
// says nothing.
function showUnplayable(el) {
  if (el.tagName !== "VIDEO" || !el.isConnected) return;
  const note = document.createElement("div");
  note.className = "media-error";
  note.setAttribute("role", "status");
  note.textContent = t("ui.videoUnplayable");
  el.replaceWith(note);
}

function scanMedia(node) {
  if (!(node instanceof Element)) return;
  const els = node.matches("video, audio") ? [node] : node.querySelectorAll("video, audio");
  for (const el of els) playThroughBlob(el).catch(() => showUnplayable(el));
}

function releaseMedia(node) {
  if (!(node instanceof Element)) return;
  const els = node.matches("video, audio") ? [node] : node.querySelectorAll("video, audio");
  for (const el of els) {
    const url = mediaBlobs.get(el);
    if (url && !el.isConnected) {
      URL.revokeObjectURL(url);
      mediaBlobs.delete(el);
    }
  }
}

if (typeof MutationObserver !== "undefined" && typeof document !== "undefined") {
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes") scanMedia(r.target);
      for (const n of r.addedNodes) scanMedia(n);
      for (const n of r.removedNodes) releaseMedia(n);
    }
  }).observe(document.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["src"],
  });
  // Media errors do not bubble; the capture phase sees them all. While the element still points
  // at the media scheme its blob is on the way, and a failure of that fetch is reported above.
  document.addEventListener(
    "error",
    (e) => {
      const el = e.target;
      if (el instanceof HTMLMediaElement && !isMediaScheme(el.getAttribute("src"))) showUnplayable(el);
    },
    true,
  );
}
