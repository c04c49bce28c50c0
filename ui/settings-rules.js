// The Settings dialog's rules without the DOM: how folders show, how a chosen save or backup
// folder is stored with its bookmark, and going back to the automatic ExifTool. The dialogs (the
// folder picker, the bookmark command) are passed in.

import { settings } from './settings.js';

// The home folder shown as "~": /Users/name, /home/name or X:\Users\name at the start or after
// white space, followed by a separator (a longer name such as /home/annex is left alone).
export function homeShort(text) {
  return String(text ?? '').replace(/(^|\s)(?:\/Users\/[^/\s]+|\/home\/[^/\s]+|[A-Za-z]:\\Users\\[^\\\s]+)(?=[/\\])/g, '$1~');
}

// The folder settings and the mode that sends each of them.
export const FOLDERS = {
  outputDir: { mode: 'saveMode', on: 'folder', off: 'inPlace' },
  backupDir: { mode: 'backupMode', on: 'folder', off: 'next' },
  importDir: null,
};

// pick(): the folder dialog's answer (a path, or null when cancelled); bookmark(paths): the
// bookmark command. A chosen folder is stored with its bookmark; a bookmark that cannot be made
// leaves the folder stored without one. Answers the folder, or null when nothing changed.
export async function chooseFolder(name, { pick, bookmark }) {
  if (!Object.prototype.hasOwnProperty.call(FOLDERS, name)) throw new Error(`not a folder setting: ${name}`);
  let path = null;
  try {
    path = await pick();
  } catch {
    path = null;
  }
  if (Array.isArray(path)) path = path[0] ?? null;
  if (typeof path !== 'string' || !path) return null;
  settings.set(name, path);
  try {
    const marks = await bookmark([path]);
    const mark = Array.isArray(marks) ? marks[0] : null;
    if (mark != null) settings.set('folderMarks', { ...(settings.get('folderMarks') || {}), [name]: mark });
  } catch {
    // the folder is used without a bookmark
  }
  return path;
}

// Switching a save or backup place: the folder mode without a folder asks for one first, and
// cancelling that leaves the mode as it was. Answers the mode now stored.
export async function setPlaceMode(name, mode, deps) {
  const f = FOLDERS[name];
  if (!f) throw new Error(`not a place setting: ${name}`);
  if (mode !== f.on) {
    settings.set(f.mode, f.off);
    return f.off;
  }
  if (!settings.get(name) && !(await chooseFolder(name, deps))) return settings.get(f.mode);
  settings.set(f.mode, f.on);
  return f.on;
}

// "Use Automatic": the stored program and the native side's custom path are both cleared.
export async function resetEngine(invoke) {
  settings.set('exiftoolPath', '');
  try {
    return await invoke('set_exiftool_path', { path: null });
  } catch {
    return null;
  }
}
