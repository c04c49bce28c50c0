// Favourite tags and tag views: two lists in the settings that shape the inspector's tag table,
// with the view editor, the views manager and the JSON files both travel in. Nothing is cached
// here: every call reads the current settings, so the inspector and the dialogs never disagree.

import { settings } from './settings.js';
import { h, icon, modal, toast, confirmBox, popupMenu } from './dom.js';
import { t, fmtNumber, noDots, lang } from './i18n.js';
import { exportJson, importJson } from './lib.js';

// ---------------------------------------------------------------------------------------
// Rules without the DOM

const TAG_NAME = /^[A-Za-z0-9_-]+$/;
// A preset key: a tag name, optionally behind one group ("EXIF:Artist"), not ending in "-" (which
// ExifTool reads as an operator).
const PRESET_KEY = /^[A-Za-z][A-Za-z0-9_-]*(?::[A-Za-z0-9_-]+)?$/;
// ExifTool's file-system pseudo tags rename, move, link or re-date a file or geotag it from a
// track, and the first few names are options that read tags from another file: a preset applied
// to many files in one click names none of them. Compared without case, as ExifTool does.
const NOT_IN_PRESETS = new Set(['csv', 'j', 'json', 'tagsfromfile', 'alltagsfromfile', 'addtagsfromfile',
  'directory', 'filename', 'hardlink', 'symlink', 'testname', 'filemodifydate', 'filecreatedate',
  'filepermissions', 'fileuserid', 'filegroupid', 'geotag', 'geotime', 'geosync']);
const ID_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz';
export const NAME_LIMIT = 80;
export const VALUE_LIMIT = 2000;
export const VIEWS_FILE = 'Quarlo tag views.json';
export const PRESETS_FILE = 'Quarlo presets.json';

export function isPresetKey(key) {
  if (typeof key !== 'string' || !PRESET_KEY.test(key) || key.endsWith('-')) return false;
  return !NOT_IN_PRESETS.has(key.slice(key.lastIndexOf(':') + 1).toLowerCase());
}

export function isTagName(s) {
  return typeof s === 'string' && TAG_NAME.test(s);
}

// What a user types or pastes ("-EXIF:LensSerialNumber") names the tag after its group.
export function tagNameFrom(text) {
  let s = String(text ?? '').trim();
  if (s.startsWith('-')) s = s.slice(1);
  s = s.slice(s.lastIndexOf(':') + 1);
  return isTagName(s) ? s : null;
}

// Cut by characters, not UTF-16 units, so that a name never ends in half a character.
export function cut(text, limit) {
  const chars = Array.from(text);
  return chars.length > limit ? chars.slice(0, limit).join('') : text;
}

function randomIndexes(n) {
  const out = [];
  const bytes = new Uint8Array(n * 2);
  while (out.length < n) {
    globalThis.crypto.getRandomValues(bytes);
    // 252 is the largest multiple of 36 below 256: higher bytes would favour the first letters.
    for (const b of bytes) if (b < 252 && out.length < n) out.push(b % 36);
  }
  return out;
}

// Eight base-36 characters, none an id already taken.
export function newViewId(taken = [], random = randomIndexes) {
  const used = new Set(taken);
  for (;;) {
    const id = random(8).map((i) => ID_CHARS[i]).join('');
    if (!used.has(id)) return id;
  }
}

// The name itself when free, else the first free one with " 2", " 3" and so on.
export function uniqueName(name, taken) {
  const used = taken instanceof Set ? taken : new Set(taken);
  if (!used.has(name)) return name;
  for (let k = 2; ; k++) if (!used.has(`${name} ${k}`)) return `${name} ${k}`;
}

function stringList(v) {
  return Array.isArray(v) ? v : [];
}

// The saved lists as they are stored; anything that is not a view is left out of sight.
export function readViews(value) {
  return stringList(value).filter((v) => v && typeof v === 'object' && typeof v.id === 'string')
    .map((v) => ({ id: v.id, name: String(v.name ?? ''), tags: stringList(v.tags).filter((n) => typeof n === 'string') }));
}

export function readFavorites(value) {
  return [...new Set(stringList(value).filter((n) => typeof n === 'string'))];
}

// The editor's list: the file's names and the chosen names the file does not have; both
// sorted and filtered by the search (trimmed, any case, contained in the name).
export function editorTagList(fileNames, chosen, search = '', compare = (a, b) => a.localeCompare(b)) {
  const q = String(search).trim().toLowerCase();
  const keep = (n) => !q || n.toLowerCase().includes(q);
  const present = new Set(fileNames);
  const inFile = [...present].filter(keep).sort(compare);
  const other = [...new Set(chosen)].filter((n) => !present.has(n) && keep(n)).sort(compare);
  return { inFile, other };
}

// A view saved from the editor: an empty name falls back to the default one; the same id
// replaces the saved view where it stands, a new one goes last.
export function saveView(list, view, { name, tags }, fallbackName) {
  const saved = { id: view.id, name: String(name ?? '').trim() || fallbackName, tags: [...tags] };
  const out = list.slice();
  const at = out.findIndex((v) => v.id === view.id);
  if (at >= 0) out[at] = saved;
  else out.push(saved);
  return { list: out, saved };
}

export function duplicateView(list, view, makeId = newViewId) {
  const copy = { id: makeId(list.map((v) => v.id)), name: `${view.name} 2`, tags: [...view.tags] };
  return [...list, copy];
}

// Deleting the active view leaves no view active.
export function removeView(list, id, activeId) {
  return { list: list.filter((v) => v.id !== id), active: activeId === id ? '' : activeId };
}

export function viewsDocument(list, favs) {
  return { views: list.map((v) => ({ name: v.name, tags: [...v.tags] })), favorites: [...favs] };
}

// What a tag views file offers: every entry with a string name and a list of tags, and the
// favourites, keeping only names of the accepted form. An empty name gets the editor's default.
export function tagViewsFromJson(doc, fallbackName = 'Custom View') {
  const out = { views: [], favorites: [] };
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return out;
  for (const v of stringList(doc.views)) {
    if (!v || typeof v !== 'object' || typeof v.name !== 'string' || !Array.isArray(v.tags)) continue;
    const name = cut(v.name, NAME_LIMIT).trim() || fallbackName;
    out.views.push({ name, tags: [...new Set(v.tags.filter(isTagName))] });
  }
  out.favorites = [...new Set(stringList(doc.favorites).filter(isTagName))];
  return out;
}

// Imported views are always added (importing a file twice gives two copies); favourites join
// the set. `added` counts what the user got.
export function mergeTagViews(current, imported, makeId = newViewId) {
  const views = current.views.slice();
  for (const v of imported.views) views.push({ id: makeId(views.map((x) => x.id)), name: v.name, tags: [...v.tags] });
  const favorites = current.favorites.slice();
  const have = new Set(favorites);
  for (const n of imported.favorites) {
    if (have.has(n)) continue;
    have.add(n);
    favorites.push(n);
  }
  return { views, favorites, added: imported.views.length + (favorites.length - current.favorites.length) };
}

export function presetsDocument(list) {
  return { presets: list.map((p) => ({ name: p.name, fields: p.fields.map(([k, v]) => [k, v]) })) };
}

function presetPairs(entry) {
  if (Array.isArray(entry.fields)) return entry.fields;
  if (entry.fields && typeof entry.fields === 'object') return Object.entries(entry.fields);
  if (Array.isArray(entry.tags)) {
    return entry.tags.map((tag) => {
      if (!tag || typeof tag !== 'object' || typeof tag.name !== 'string') return null;
      const key = typeof tag.group === 'string' && tag.group ? `${tag.group}:${tag.name}` : tag.name;
      return [key, tag.value];
    });
  }
  return [];
}

// Presets from a file: its "presets" list or the document itself when that is a list; each
// with a non-blank name and at least one pair of a valid key and a string value. Names already
// taken (before or by an earlier entry of the same file) get the first free number.
export function presetsFromJson(doc, existingNames = []) {
  const list = Array.isArray(doc) ? doc : doc && typeof doc === 'object' && Array.isArray(doc.presets) ? doc.presets : [];
  const taken = new Set(existingNames);
  const out = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) continue;
    if (typeof entry.name !== 'string' || !entry.name.trim()) continue;
    const fields = [];
    for (const pair of presetPairs(entry)) {
      if (!Array.isArray(pair) || !isPresetKey(pair[0])) continue;
      // A list's items travel as an array, so that an item may hold ", ".
      const list = Array.isArray(pair[1]) && pair[1].every((x) => typeof x === 'string');
      if (typeof pair[1] !== 'string' && !list) continue;
      fields.push([pair[0], list ? pair[1].map((x) => cut(x, VALUE_LIMIT)) : cut(pair[1], VALUE_LIMIT)]);
    }
    if (!fields.length) continue;
    const name = uniqueName(cut(entry.name.trim(), NAME_LIMIT), taken);
    taken.add(name);
    out.push({ name, fields });
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The settings

export function views() {
  return readViews(settings.get('tagViews'));
}

function saveViews(list) {
  settings.set('tagViews', list);
}

export function activeView() {
  const id = settings.get('tagView');
  if (!id) return null;
  return views().find((v) => v.id === id) || null;
}

export function favorites() {
  return new Set(readFavorites(settings.get('favTags')));
}

export function toggleFavorite(name) {
  const list = readFavorites(settings.get('favTags'));
  const on = !list.includes(name);
  settings.set('favTags', on ? [...list, name] : list.filter((n) => n !== name));
  return on;
}

const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? e.message : String(e));

// ---------------------------------------------------------------------------------------
// The inspector's views button and menu

export function viewsButton(rerender, metadata) {
  const active = activeView();
  const btn = h('button.btn.small.views-btn', {
    type: 'button', title: noDots(t('ui.customViews')), 'aria-haspopup': 'menu',
    onclick: () => openViewsMenu(btn, metadata, rerender),
  }, icon('list'), h('span.views-label', active ? active.name : t('ui.allTags')), icon('chevronDown', 'chev'));
  return btn;
}

export function openViewsMenu(anchor, metadata, rerender) {
  const list = views();
  const active = activeView();
  const choose = (id) => {
    settings.set('tagView', id);
    rerender?.();
  };
  return popupMenu([
    { text: t('ui.allTags'), checked: !active, action: () => choose('') },
    ...list.map((v) => ({ text: `${v.name}  (${fmtNumber(v.tags.length)})`, checked: active?.id === v.id, action: () => choose(v.id) })),
    '-',
    { text: t('ui.newViewDots'), action: () => editView(freshView(list), metadata, (saved) => choose(saved.id)) },
    { text: t('ui.manageViews'), action: () => manageViews(metadata, rerender) },
  ], anchor);
}

function freshView(list) {
  return { id: newViewId(list.map((v) => v.id)), name: t('ui.viewN', { n: list.length + 1 }), tags: [] };
}

// ---------------------------------------------------------------------------------------
// The view editor

export function editView(view, metadata, onSave) {
  const saved = views().some((v) => v.id === view.id);
  const chosen = new Set(view.tags);
  const fileNames = (metadata?.tags || []).map((tag) => tag.name).filter((n) => typeof n === 'string');
  const collator = new Intl.Collator(lang || undefined);

  const nameField = h('input.view-input#viewName', { type: 'text', value: view.name, spellcheck: false, 'aria-label': t('ui.viewName') });
  const search = h('input.search.view-input#viewSearch', {
    type: 'search', placeholder: t('ui.searchTags'), 'aria-label': t('ui.searchTags'), spellcheck: false, oninput: () => draw(),
  });
  const listEl = h('div.view-tags#viewTags');
  const count = h('span.view-count.muted');
  const addField = h('input.view-input.ltr#viewAddName', {
    type: 'text', placeholder: 'LensSerialNumber', spellcheck: false, 'aria-label': t('ui.addTagByName'),
    onkeydown: (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      addByName();
    },
  });
  let shown = { inFile: [], other: [] };

  const addByName = () => {
    const name = tagNameFrom(addField.value);
    if (!name) {
      toast(t('ui.badTagName'), true);
      return;
    }
    chosen.add(name);
    addField.value = '';
    draw();
  };
  const setShown = (on) => {
    for (const n of [...shown.inFile, ...shown.other]) {
      if (on) chosen.add(n);
      else chosen.delete(n);
    }
    draw();
  };
  const row = (name, missing) => h('label.view-tag', { dataset: { tag: name } },
    h('input', {
      type: 'checkbox', checked: chosen.has(name),
      onchange: (e) => {
        if (e.target.checked) chosen.add(name);
        else chosen.delete(name);
        drawCount();
      },
    }),
    h('span.ltr', { title: name }, name), missing ? h('span.muted.not-in-file', t('ui.notInFile')) : null);

  let dlg = null;
  const buttons = () => [
    { label: t('app.cancel') },
    {
      label: t('app.save'), primary: true, disabled: !chosen.size,
      onClick: (close) => {
        const { list, saved: out } = saveView(views(), view, { name: nameField.value, tags: chosen }, t('ui.customView'));
        saveViews(list);
        close();
        onSave?.(out);
      },
    },
  ];
  const drawCount = () => {
    count.textContent = t('ui.tagsCount', { count: fmtNumber(chosen.size) });
    dlg?.setButtons(buttons());
  };
  const draw = () => {
    shown = editorTagList(fileNames, chosen, search.value, collator.compare);
    listEl.replaceChildren();
    // The chosen names the file lacks come first: they are the view's own choices and would
    // otherwise sit below hundreds of the file's names.
    if (shown.other.length) listEl.append(h('div.view-head', t('ui.otherTags')), ...shown.other.map((n) => row(n, true)));
    if (shown.inFile.length) listEl.append(h('div.view-head', t('ui.inThisFile')), ...shown.inFile.map((n) => row(n, false)));
    if (!shown.inFile.length && !shown.other.length) listEl.append(h('div.nothing', t('result.nothingFound')));
    drawCount();
  };

  dlg = modal({
    title: t(view.tags.length || saved ? 'ui.customView' : 'ui.newView'),
    wide: true,
    body: [
      h('label.view-field', h('span.view-label', t('ui.viewName')), nameField),
      h('div.view-search', search,
        h('button.btn.small', { type: 'button', onclick: () => setShown(true) }, t('ui.selectAll')),
        h('button.btn.small', { type: 'button', onclick: () => setShown(false) }, t('ui.selectNone'))),
      listEl,
      h('div.view-field', h('span.view-label', t('ui.addTagByName')),
        h('div.view-add', addField, h('button.btn.small#viewAddBtn', { type: 'button', onclick: addByName }, noDots(t('ui.addTag'))))),
      count,
    ],
    buttons: buttons(),
  });
  draw();
  return dlg;
}

// ---------------------------------------------------------------------------------------
// The views manager

// One row of a manager list (views here, presets in the edit tool).
export function mgrRow(name, detail, { rename, edit, duplicate, remove } = {}) {
  let current = name;
  const field = h('input.view-input.mgr-name', {
    type: 'text', value: name, spellcheck: false, title: t('ui.rename'), 'aria-label': t('ui.rename'),
    onchange: () => {
      const v = field.value.trim();
      if (!v) {
        field.value = current;
        return;
      }
      field.value = v;
      current = v;
      rename?.(v);
    },
    onkeydown: (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      field.blur();
    },
  });
  return h('div.mgr-row', field, h('span.mgr-detail.muted', detail),
    edit ? h('button.btn.small.mgr-edit', { type: 'button', onclick: edit }, t('ui.edit')) : null,
    h('button.icon-btn.tiny.mgr-dup', { type: 'button', title: t('ui.duplicate'), 'aria-label': t('ui.duplicate'), onclick: duplicate }, icon('copy')),
    h('button.icon-btn.tiny.danger.mgr-del', { type: 'button', title: t('terminal.delete'), 'aria-label': t('terminal.delete'), onclick: remove }, icon('trash')));
}

export function manageViews(metadata, rerender) {
  const body = h('div.mgr');
  const changed = () => {
    draw();
    rerender?.();
  };
  const draw = () => {
    const list = views();
    body.replaceChildren(h('p.hint', t('ui.pickViewHint')));
    if (!list.length) {
      body.append(h('div.mgr-empty', h('p', t('ui.noViews')), h('p.hint', t('ui.viewsHint'))));
    } else {
      body.append(h('div.mgr-list#viewRows', list.map((v) => {
        // A rename does not redraw the rows, so the actions read the view as it is saved now.
        const current = () => views().find((x) => x.id === v.id) || v;
        const el = mgrRow(v.name, t('ui.tagsCount', { count: fmtNumber(v.tags.length) }), {
          // The list is not redrawn: a click that ended the edit may be on the next field.
          rename: (name) => {
            saveViews(views().map((x) => (x.id === v.id ? { ...x, name } : x)));
            rerender?.();
          },
          edit: () => editView(current(), metadata, changed),
          duplicate: () => {
            saveViews(duplicateView(views(), current()));
            changed();
          },
          remove: async () => {
            if (!(await confirmBox(t('ui.deleteNamed', { name: current().name }), '', t('terminal.delete'), true))) return;
            const out = removeView(views(), v.id, settings.get('tagView'));
            saveViews(out.list);
            settings.set('tagView', out.active);
            changed();
          },
        });
        el.dataset.id = v.id;
        return el;
      })));
    }
    body.append(h('p.hint.mgr-favs', t('ui.favoritesCount', { count: fmtNumber(favorites().size) })));
  };
  draw();
  return modal({
    title: noDots(t('ui.customViews')),
    wide: true,
    body,
    buttons: [
      { label: t('ui.newView'), onClick: () => editView(freshView(views()), metadata, changed) },
      { label: t('ui.importDots'), onClick: () => importViews().then((n) => n && changed()) },
      { label: t('ui.exportDots'), onClick: () => exportViews() },
      'spacer',
      { label: t('result.done'), primary: true },
    ],
  });
}

// ---------------------------------------------------------------------------------------
// Files

// Resolves with the number of views and favourites added (0 when nothing was).
export async function importViews() {
  let doc;
  try {
    doc = await importJson();
  } catch (e) {
    toast(`${t('ui.importNothing')} ${errorText(e)}`, true);
    return 0;
  }
  if (doc == null) return 0;
  const got = tagViewsFromJson(doc, t('ui.customView'));
  if (!got.views.length && !got.favorites.length) {
    toast(t('ui.importNothing'), true);
    return 0;
  }
  const merged = mergeTagViews({ views: views(), favorites: [...favorites()] }, got);
  saveViews(merged.views);
  settings.set('favTags', merged.favorites);
  toast(t('ui.imported', { count: fmtNumber(merged.added) }));
  return merged.added;
}

export async function exportViews() {
  try {
    const path = await exportJson(VIEWS_FILE, 'tagViews', viewsDocument(views(), favorites()));
    if (path) toast(t('app.savedTo', { path }));
    return path;
  } catch (e) {
    toast(errorText(e), true);
    return false;
  }
}

// Presets are the edit tool's; these carry them to and from their file.
export async function exportPresets(list = settings.get('editPresets')) {
  const presets = stringList(list).filter((p) => p && typeof p.name === 'string' && Array.isArray(p.fields));
  if (!presets.length) {
    toast(t('ui.noPresetsYet'), true);
    return false;
  }
  try {
    const path = await exportJson(PRESETS_FILE, 'presets', presetsDocument(presets));
    if (path) toast(t('app.savedTo', { path }));
    return path;
  } catch (e) {
    toast(errorText(e), true);
    return false;
  }
}

// Appends the usable presets of a file to the saved ones; resolves with those added.
export async function importPresets() {
  let doc;
  try {
    doc = await importJson();
  } catch (e) {
    toast(`${t('ui.importNothing')} ${errorText(e)}`, true);
    return [];
  }
  if (doc == null) return [];
  const current = stringList(settings.get('editPresets'));
  const got = presetsFromJson(doc, current.map((p) => p?.name));
  if (!got.length) {
    toast(t('ui.importNothing'), true);
    return [];
  }
  settings.set('editPresets', [...current, ...got]);
  toast(t('ui.imported', { count: fmtNumber(got.length) }));
  return got;
}
