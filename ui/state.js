// The page's model: the files in the list and their folders, what the browser shows, the
// selection and focus, the focused file's tags and the ExifTool status. Views read it and redraw
// on its change signal; nothing here touches the document.

import { invoke, mediaUrl } from './lib.js';
import { settings } from './settings.js';
import { visibleItems as pickVisible, makeCollator, inFolder, baseName, parseImageSize } from './browser-rules.js';

export const app = {
  items: [],
  byPath: new Map(),
  roots: [],
  selected: new Set(),
  focus: null,
  anchor: null,
  view: 'grid',
  source: 'all',
  filter: '',
  sort: { key: 'name', dir: 1 },
  meta: null,
  metaPath: null,
  metaError: null,
  engine: null,
  version: null,
};

// ---------------------------------------------------------------------------------------
// The change signal

// Topics, each with what changed:
//   items      files joined or left the list, or the source changed (detail.removed: paths gone)
//   shown      the filter or the sort order changed
//   records    fields of listed files changed (read in full, written, renamed)
//   selection  the selection or the focus changed
//   meta       the focused file's tags were read, or everything shown of files must be drawn again
//   view       grid, list or map
//   engine     the ExifTool status
const subscribers = new Map();

export function onChange(topic, fn) {
  let set = subscribers.get(topic);
  if (!set) subscribers.set(topic, (set = new Set()));
  set.add(fn);
  return () => set.delete(fn);
}

export function changed(topic, detail) {
  for (const fn of [...(subscribers.get(topic) ?? [])]) fn(detail);
}

// ---------------------------------------------------------------------------------------
// What is shown

// Thumbnails made again after a write get a new address, so the web view does not show its copy.
let bust = 0;
export const thumbGeneration = () => bust;

export function thumbUrl(path) {
  return mediaUrl(path, 'thumb') + (bust ? `&v=${bust}` : '');
}
export function fileUrl(path, withBust) {
  return mediaUrl(path, 'file') + (withBust && bust ? `&v=${bust}` : '');
}

let collator = makeCollator();
export function setLocale(code) {
  collator = makeCollator(code);
}

export function visibleItems() {
  return pickVisible(app.items, { source: app.source, filter: app.filter, sort: app.sort, collator });
}
export function selectedPaths() {
  return app.items.filter((r) => app.selected.has(r.path)).map((r) => r.path);
}

export function setSource(source) {
  app.source = source;
  changed('items');
}

export function setFilter(text) {
  app.filter = text.toLowerCase();
  changed('shown');
}

export function setSort(sort) {
  app.sort = sort;
  settings.set('sort', sort);
  changed('shown');
}

export function setView(view, { quiet } = {}) {
  app.view = view;
  if (!quiet) settings.set('view', view);
  changed('view');
}

// ---------------------------------------------------------------------------------------
// Records

// Merges what a read found into the list; answers how many files are new.
export function addRecords(found) {
  let added = 0;
  for (const r of found) {
    const cur = app.byPath.get(r.path);
    if (cur) Object.assign(cur, r);
    else {
      app.items.push(r);
      app.byPath.set(r.path, r);
      added++;
    }
  }
  return added;
}

export function updateRecord(r) {
  const cur = app.byPath.get(r.path);
  if (cur) Object.assign(cur, r);
}

export function updateItem(r) {
  updateRecord(r);
  changed('records');
}

export function removeFromList(paths) {
  const gone = new Set(paths);
  app.items = app.items.filter((r) => !gone.has(r.path));
  for (const p of gone) {
    app.byPath.delete(p);
    app.selected.delete(p);
    metaCache.delete(p);
  }
  app.roots = app.roots.filter((f) => app.items.some((r) => inFolder(r.path, f)));
  if (app.source.startsWith('folder:') && !app.roots.includes(app.source.slice(7))) app.source = 'all';
  if (gone.has(app.focus)) {
    app.focus = null;
    app.meta = null;
    app.metaPath = null;
  }
  if (gone.has(app.anchor)) app.anchor = null;
  changed('items', { removed: paths });
  changed('meta');
}

// After a write: the files' records and thumbnails are read again.
export async function refreshItems(paths) {
  if (!paths?.length) return;
  try {
    const recs = await invoke('quick_info', { paths });
    for (const r of recs || []) updateRecord(r);
    const slow = (recs || []).filter((r) => !r.native).map((r) => r.path);
    if (slow.length) {
      try {
        for (const r of (await invoke('fill_info', { paths: slow })) || []) updateRecord(r);
      } catch {
        // the quick records stay
      }
    }
  } catch (e) {
    console.error('quick_info:', e);
  }
  bust = Date.now();
  invalidateMeta(paths);
  changed('records');
  if (paths.includes(app.focus)) loadMeta();
  changed('meta');
}

export function renameItems(pairs) {
  for (const [from, to] of pairs) {
    const r = app.byPath.get(from);
    if (!r) continue;
    app.byPath.delete(from);
    r.path = to;
    r.name = baseName(to);
    app.byPath.set(to, r);
    if (app.selected.delete(from)) app.selected.add(to);
    if (app.focus === from) app.focus = to;
    if (app.anchor === from) app.anchor = to;
    if (app.metaPath === from) app.metaPath = to;
    if (metaCache.has(from)) {
      const m = metaCache.get(from);
      metaCache.delete(from);
      metaCache.set(to, { ...m, path: to });
    }
  }
  changed('records');
  changed('meta');
}

// ---------------------------------------------------------------------------------------
// Selection and focus

function setFocus(path) {
  app.focus = path;
  if (!path) return;
  if (metaCache.has(path)) {
    app.meta = metaCache.get(path);
    app.metaPath = path;
    app.metaError = null;
  } else loadMeta();
}

// quiet: the caller announces the change with others (files joining the list).
export function setSelection(paths, focus, { quiet } = {}) {
  app.selected = new Set(paths);
  app.anchor = focus ?? paths[0] ?? null;
  setFocus(focus ?? paths[0] ?? null);
  if (!quiet) changed('selection');
}

// A selection worked out by the browser's rules: { selected, anchor, focus }.
export function applySelection(s) {
  app.selected = s.selected;
  app.anchor = s.anchor;
  if (s.focus !== app.focus) setFocus(s.focus);
  changed('selection');
}

// ---------------------------------------------------------------------------------------
// The focused file's tags

const metaCache = new Map();
let metaTimer = null;

export function invalidateMeta(paths) {
  for (const p of paths) metaCache.delete(p);
}

// The stored-numbers switch reads every file again.
export function forgetMeta() {
  metaCache.clear();
}

// Holding an arrow key would queue a read per file; only the file where the key pauses is read.
export function loadMeta() {
  if (!app.focus) return;
  clearTimeout(metaTimer);
  metaTimer = setTimeout(async () => {
    const path = app.focus;
    if (!path) return;
    try {
      const meta = await invoke('read_metadata', { path, numeric: !!settings.get('numericValues') });
      metaCache.set(path, meta);
      if (app.focus !== path) return;
      app.meta = meta;
      app.metaPath = path;
      app.metaError = null;
    } catch (e) {
      if (app.focus !== path) return;
      app.meta = null;
      app.metaPath = path;
      app.metaError = String(e);
    }
    const r = app.byPath.get(path);
    if (r && !r.width && app.meta?.path === path) {
      const size = parseImageSize(app.meta.tags?.find((x) => x.name === 'ImageSize')?.value);
      if (size) Object.assign(r, size);
    }
    changed('meta');
  }, 40);
}

// ---------------------------------------------------------------------------------------
// The engine

export async function checkEngine() {
  const custom = settings.get('exiftoolPath');
  try {
    app.engine = custom ? await invoke('set_exiftool_path', { path: custom }) : await invoke('engine_status', {});
  } catch (e) {
    app.engine = { found: false, version: null, source: null, program: null, error: String(e) };
  }
  changed('engine');
}
