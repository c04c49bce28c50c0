// Shared page helpers. The command bridge is the global object the window's initialization
// script defines; nothing else in the page talks to the native side directly.

import { settings as store } from "./settings.js";
import { t } from "./i18n.js";

const bridge = window.__QUARLO__;

// The command call: resolves to the command's JSON result, rejects with its error string.
export function invoke(command, args = {}) {
  if (!bridge) return Promise.reject("no native bridge");
  return bridge.invoke(command, args);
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

export function appVersion() {
  return invoke("shell:app_version");
}

// ---- page helpers: dialogs, notices, menus, the element builder, settings ----
export { h, icon, modal, toast, confirmBox, popupMenu } from "./dom.js";
export { settings, writeOpts, DEFAULTS } from "./settings.js";

export function keyLabel(key, { shift = false, alt = false } = {}) {
  if (OS === "mac") return (alt ? "⌥" : "") + (shift ? "⇧" : "") + "⌘" + key;
  return "Ctrl+" + (alt ? "Alt+" : "") + (shift ? "Shift+" : "") + key;
}

export function accel(key, { shift = false, alt = false, ctrl = false } = {}) {
  return (ctrl ? "Ctrl+" : "") + "CmdOrCtrl+" + (alt ? "Alt+" : "") + (shift ? "Shift+" : "") + key;
}

export function revealKey() {
  return OS === "mac" ? "ui.revealMac" : OS === "windows" ? "ui.revealWin" : "ui.revealLinux";
}

export function applyScheme() {
  const theme = store.get("theme");
  const dark = theme === "dark" ||
    (theme !== "light" && !!window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
  document.documentElement.setAttribute("data-scheme", dark ? "dark" : "light");
  win.setTheme(theme === "dark" || theme === "light" ? theme : null).catch(() => {});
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
