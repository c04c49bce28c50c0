// The tag pane's rules without the DOM: which tags are listed, how they are grouped, the
// redraw key.

// No ExifTool group can carry a star, so this label never collides with a real one.
export const FAVORITES = '\u2605 favorites';

export function groupLabel(tag) {
  return tag.group0 === tag.group1 ? tag.group0 : `${tag.group0} · ${tag.group1}`;
}

export function isEditable(tag, meta) {
  return !!tag.writable && !meta.readOnly;
}

export function passesSearch(tag, meta, { search = '', editableOnly = false } = {}) {
  if (editableOnly && !isEditable(tag, meta)) return false;
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [tag.name, tag.value, tag.group1].some((v) => v != null && String(v).toLowerCase().includes(q));
}

// Groups in the order the tags arrive; favourites (if any) first, as a copy.
export function buildGroups(meta, { search = '', editableOnly = false, basic = false, view = null, favorites = [] } = {}) {
  const tags = meta?.tags || [];
  const opts = { search, editableOnly };
  const viewNames = view ? new Set(view.tags || []) : null;
  const favSet = new Set(favorites);
  const groups = [];
  const byLabel = new Map();
  let count = 0;
  const fav = [];
  for (const tag of tags) {
    if (!passesSearch(tag, meta, opts)) continue;
    if (favSet.has(tag.name)) fav.push(tag);
    if (viewNames ? !viewNames.has(tag.name) : basic && !tag.basic) continue;
    const label = groupLabel(tag);
    let g = byLabel.get(label);
    if (!g) {
      g = { label, tags: [] };
      byLabel.set(label, g);
      groups.push(g);
    }
    g.tags.push(tag);
    count++;
  }
  if (fav.length) {
    const seen = new Map();
    for (const tag of fav) seen.set(tag.name, (seen.get(tag.name) || 0) + 1);
    groups.unshift({
      label: FAVORITES,
      tags: fav,
      // The same tag from EXIF and Composite needs its group to tell the two apart.
      marks: fav.map((tag) => (seen.get(tag.name) > 1 ? tag.group1 : null)),
    });
  }
  return { groups, count };
}

export function valueText(tag, fmtBytes) {
  if (tag.binary != null) return `(${tag.binaryLabel ?? 'binary'}, ${fmtBytes(tag.binary)})`;
  return tag.value == null ? '' : String(tag.value);
}

export function redrawKey({ selected, focus, metaPath, bust, count }) {
  if (selected.length > 1) return `multi:${selected.join('|')}:${bust}`;
  if (focus) return `one:${focus}:${metaPath ?? ''}:${bust}`;
  return `none:${count}`;
}

// The group whose header is at or above the list's top (1 px tolerance).
export function groupAtTop(headerTops, listTop) {
  let idx = -1;
  for (let i = 0; i < headerTops.length; i++) if (headerTops[i] <= listTop + 1) idx = i;
  return idx;
}

export function groupJump(labels, current, { index, step } = {}) {
  if (!labels.length) return null;
  let i;
  if (index != null) i = index;
  else {
    const at = labels.indexOf(current);
    i = at < 0 ? 0 : at + (step || 0);
  }
  return labels[Math.min(labels.length - 1, Math.max(0, i))];
}
