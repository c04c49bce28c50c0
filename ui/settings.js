// The settings store: one local-storage entry per setting ("s." + name, JSON text).
// Values are read each time they are needed, so a change takes effect at the next use.

export const DEFAULTS = {
  lang: '',
  theme: 'system',
  view: 'grid',
  keepBackup: true,
  preserveDate: false,
  recursive: true,
  exiftoolPath: '',
  basic: false,
  editableOnly: false,
  numericValues: false,
  saveMode: 'inPlace',
  outputDir: '',
  backupMode: 'next',
  backupDir: '',
  importDir: '',
  folderMarks: {},
  sidebar: true,
  inspector: true,
  inspectorW: 320,
  thumb: 144,
  sort: { key: 'name', dir: 1 },
  closedSections: [],
  pinPreview: false,
  mapsKey: '',
  mapsMapId: '',
  mapsDevMode: false,
  mapType: 'roadmap',
  recentPlaces: [],
  tagCol: 42,
  sidebarW: 0,
  recent: [],
  editPresets: [],
  renamePattern: '',
  favTags: [],
  tagViews: [],
  tagView: '',
};

let storage = null;

// Tests (and a page whose storage is unavailable) use an in-memory store.
export function useStorage(s) {
  storage = s;
}

function store() {
  if (storage) return storage;
  try {
    if (globalThis.localStorage) return globalThis.localStorage;
  } catch {
    // storage refused (private mode, sandbox): fall through to memory
  }
  const mem = new Map();
  storage = {
    getItem: (k) => (mem.has(k) ? mem.get(k) : null),
    setItem: (k, v) => mem.set(k, String(v)),
    removeItem: (k) => mem.delete(k),
  };
  return storage;
}

// A copy, so that a caller changing an object or list never changes the default itself.
function fallback(name) {
  if (!Object.prototype.hasOwnProperty.call(DEFAULTS, name)) return undefined;
  const v = DEFAULTS[name];
  return v && typeof v === 'object' ? structuredClone(v) : v;
}

export const settings = {
  get(name) {
    let raw = null;
    try {
      raw = store().getItem(`s.${name}`);
    } catch {
      raw = null;
    }
    if (raw == null) return fallback(name);
    try {
      return JSON.parse(raw);
    } catch {
      return fallback(name);
    }
  },
  set(name, value) {
    try {
      if (value === undefined) store().removeItem(`s.${name}`);
      else store().setItem(`s.${name}`, JSON.stringify(value));
    } catch (e) {
      console.error('settings:', name, e);
    }
  },
};

export function writeOpts() {
  const outputDir = settings.get('outputDir');
  const backupDir = settings.get('backupDir');
  const keep = !!settings.get('keepBackup');
  return {
    keepBackup: keep,
    preserveFileDate: !!settings.get('preserveDate'),
    outputDir: settings.get('saveMode') === 'folder' && outputDir ? outputDir : null,
    // Without a backup there is nothing to put in the backup folder: it stays stored, unsent.
    backupDir: keep && settings.get('backupMode') === 'folder' && backupDir ? backupDir : null,
  };
}

// ---- the Settings dialog's rules; the dialogs themselves need the document and load on use ----

export async function openSettings(focus) {
  return (await import('./settings-dialog.js')).openSettings(focus);
}

export async function openShortcuts(opts) {
  return (await import('./keys.js')).openShortcuts(opts);
}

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
