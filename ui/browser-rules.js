// The browser's rules without the DOM: sources, sorting, camera names, selection, key steps,
// dates on screen. browser.js draws; these decide.

export const SOURCES = ['all', 'photos', 'videos', 'other', 'gps', 'nogps', 'nodate'];

export const SOURCE_LABELS = {
  all: 'ui.allFiles',
  photos: 'ui.photos',
  videos: 'ui.videos',
  other: 'ui.otherFiles',
  gps: 'map.withLocation',
  nogps: 'map.noLocation',
  nodate: 'map.noDate',
};

export const MEDIA_KINDS = new Set(['image', 'raw', 'video']);

// A folder opened from a Windows-style path uses "\" for its children.
export function folderPrefix(folder) {
  const sep = folder.includes('\\') ? '\\' : '/';
  return folder.endsWith(sep) ? folder : folder + sep;
}

export function inFolder(path, folder) {
  return path.startsWith(folderPrefix(folder));
}

export function folderName(folder) {
  const trimmed = folder.replace(/[\\/]+$/, '');
  const i = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return (i >= 0 ? trimmed.slice(i + 1) : trimmed) || folder;
}

export function baseName(path) {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i >= 0 ? path.slice(i + 1) : path;
}

export function inSource(r, source) {
  switch (source) {
    case 'all': return true;
    case 'photos': return r.kind === 'image' || r.kind === 'raw';
    case 'videos': return r.kind === 'video';
    case 'other': return r.kind !== 'image' && r.kind !== 'raw' && r.kind !== 'video';
    case 'gps': return r.lat != null;
    case 'nogps': return r.lat == null;
    case 'nodate': return !r.dateTaken;
    default:
      if (typeof source === 'string' && source.startsWith('folder:')) return inFolder(r.path, source.slice(7));
      return true;
  }
}

export function cameraName(make, model) {
  const mk = (make || '').trim();
  const md = (model || '').trim();
  if (!mk) return md;
  const first = mk.toLowerCase().split(/\s+/)[0];
  if (md && md.toLowerCase().startsWith(first)) return md;
  return [mk, md].filter(Boolean).join(' ');
}

export function kindText(name) {
  const i = name.lastIndexOf('.');
  return i >= 0 ? name.slice(i + 1).toUpperCase() : '';
}

export function sortValue(r, key) {
  switch (key) {
    case 'date': return r.dateTaken || '';
    case 'size': return Number(r.size) || 0;
    case 'kind': return kindText(r.name);
    case 'camera': return cameraName(r.make, r.model);
    default: return r.name;
  }
}

export function makeCollator(locale) {
  return new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
}

// Ties fall back to the name inside the comparison, so a descending sort reverses them too.
export function compareBy(sort, collator = makeCollator()) {
  const key = ['name', 'date', 'size', 'kind', 'camera'].includes(sort?.key) ? sort.key : 'name';
  const dir = sort?.dir === -1 ? -1 : 1;
  return (a, b) => {
    const va = sortValue(a, key);
    const vb = sortValue(b, key);
    let c = typeof va === 'number' && typeof vb === 'number' ? va - vb : collator.compare(String(va), String(vb));
    if (c === 0 && key !== 'name') c = collator.compare(a.name, b.name);
    return (c < 0 ? -1 : c > 0 ? 1 : 0) * dir;
  };
}

export function visibleItems(items, { source = 'all', filter = '', sort, collator } = {}) {
  const f = (filter || '').toLowerCase();
  const list = items.filter((r) => inSource(r, source) && (!f || r.name.toLowerCase().includes(f)));
  return list.sort(compareBy(sort, collator));
}

// What Quick Look pages through, starting at the given file: the shown files it can preview. A
// file it cannot preview (a PDF, a song) opens nothing rather than some other photo.
export function quickLookStart(shown, path) {
  const list = shown.filter((r) => MEDIA_KINDS.has(r.kind));
  const index = list.findIndex((r) => r.path === path);
  return index < 0 ? null : { list, index };
}

export function sidebarCounts(items, roots = []) {
  const c = { all: 0, photos: 0, videos: 0, other: 0, gps: 0, nogps: 0, nodate: 0, folders: {} };
  for (const root of roots) c.folders[root] = 0;
  for (const r of items) {
    c.all++;
    if (r.kind === 'image' || r.kind === 'raw') c.photos++;
    else if (r.kind === 'video') c.videos++;
    else c.other++;
    if (r.lat != null) c.gps++;
    else c.nogps++;
    if (!r.dateTaken) c.nodate++;
    for (const root of roots) if (inFolder(r.path, root)) c.folders[root]++;
  }
  return c;
}

function range(order, a, b) {
  const i = order.indexOf(a);
  const j = order.indexOf(b);
  if (i < 0 || j < 0) return [b];
  return order.slice(Math.min(i, j), Math.max(i, j) + 1);
}

// A click on `path` in the visible order `order`; returns the new selection, anchor and focus.
export function clickSelection({ selected, anchor }, path, { shift = false, toggle = false } = {}, order = []) {
  let sel;
  let anc = anchor;
  if (shift && anchor != null && order.includes(anchor)) {
    sel = new Set(toggle ? selected : []);
    for (const p of range(order, anchor, path)) sel.add(p);
  } else if (toggle) {
    sel = new Set(selected);
    if (sel.has(path)) sel.delete(path);
    else sel.add(path);
    anc = path;
  } else {
    sel = new Set([path]);
    anc = path;
  }
  let focus = null;
  if (sel.has(path)) focus = path;
  else focus = order.find((p) => sel.has(p)) ?? [...sel][0] ?? null;
  return { selected: sel, anchor: anc, focus };
}

export function keyTarget(key, from, count, columns = 1, rtl = false) {
  if (count <= 0) return -1;
  const i = from < 0 ? 0 : from;
  let target;
  switch (key) {
    case 'ArrowRight': target = i + (rtl ? -1 : 1); break;
    case 'ArrowLeft': target = i + (rtl ? 1 : -1); break;
    case 'ArrowDown': target = i + columns; break;
    case 'ArrowUp': target = i - columns; break;
    case 'Home': target = 0; break;
    case 'End': target = count - 1; break;
    default: return -1;
  }
  return Math.min(count - 1, Math.max(0, target));
}

export function keySelection({ anchor }, target, shift, order) {
  const path = order[target];
  if (shift && anchor != null && order.includes(anchor)) {
    return { selected: new Set(range(order, anchor, path)), anchor, focus: path };
  }
  return { selected: new Set([path]), anchor: path, focus: path };
}

const EXIF_DATE = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2})(?::(\d{2}))?/;

const dateFormats = new Map();

// The file's wall time is shown as it is written: it is formatted as a UTC instant, so this
// computer's zone (its offset, a daylight-saving gap) never moves the clock shown.
export function fmtDate(text, locale = 'en') {
  if (!text) return '';
  const m = EXIF_DATE.exec(text);
  if (!m) return String(text);
  const [y, mo, d, hh, mi] = m.slice(1, 6).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || hh > 23 || mi > 59) return String(text);
  const ms = Date.UTC(y, mo - 1, d, hh, mi);
  let f = dateFormats.get(locale);
  if (!f) {
    const opts = { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', timeZone: 'UTC' };
    try {
      f = new Intl.DateTimeFormat(locale, opts);
    } catch {
      f = new Intl.DateTimeFormat('en', opts);
    }
    dateFormats.set(locale, f);
  }
  return f.format(ms);
}

export function fmtLatLon(lat, lon) {
  return `${Number(lat).toFixed(5)}, ${Number(lon).toFixed(5)}`;
}

export function recentList(prev, given) {
  const first = given.slice(0, 3);
  return [...first, ...(prev || []).filter((p) => !first.includes(p))].slice(0, 10);
}

// Given paths under which something was found become sidebar folders.
export function newFolders(given, found, roots) {
  const out = [];
  for (const g of given) {
    const prefix = folderPrefix(g);
    if (roots.includes(g) || out.includes(g)) continue;
    if (found.some((r) => r.path.startsWith(prefix))) out.push(g);
  }
  return out;
}

export function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// "4032x3024", "4032 × 3024": a size that ExifTool composes when the quick read had none.
export function parseImageSize(value) {
  const m = /^\s*(\d+)\s*[x×]\s*(\d+)/.exec(String(value ?? ''));
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}

export function kindIconName(r) {
  switch (r.kind) {
    case 'video': return 'video';
    case 'audio': return 'music';
    case 'image':
    case 'raw': return 'image';
    default: return 'file';
  }
}
