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
