// Files coming in and going out: paths opened, dropped or handed over by the system, the open and
// save dialogs, the recent list and its bookmarks, and the small file actions of the menus
// (reveal, copy the path). The list itself lives in state.js; the tools are passed in.

import * as lib from './lib.js';
import { h, toast, modal, topModal } from './dom.js';
import { t, fmtNumber, noDots } from './i18n.js';
import { settings } from './settings.js';
import { recentList, newFolders, baseName } from './browser-rules.js';
import { app, addRecords, updateRecord, setSelection, changed } from './state.js';

const { invoke } = lib;
const $ = (id) => document.getElementById(id);

// hasTool(id), openTool(id, paths), showInspector(): from the page's wiring.
let page = { hasTool: () => false, openTool: () => {}, showInspector: () => {} };
export function bindIntake(deps) {
  page = { ...page, ...deps };
}

let dropHandler = null;

export async function addPaths(paths) {
  if (!paths?.length) return [];
  const marks = settings.get('bookmarks') || {};
  const known = paths.filter((p) => marks[p]);
  if (known.length) await invoke('bookmark_resolve', { bookmarks: known.map((p) => marks[p]) }).catch(() => {});
  let found;
  try {
    found = await invoke('open_paths', { paths, recursive: !!settings.get('recursive') });
  } catch (e) {
    toast(String(e), true);
    return [];
  }
  if (!Array.isArray(found)) found = [];
  if (found.length) rememberRecent(paths);
  for (const f of newFolders(paths, found, app.roots)) app.roots.push(f);
  const added = addRecords(found);
  if (!found.length) toast(t('app.nothingAdded'), true);
  else if (added) toast(t('app.added', { count: fmtNumber(added) }));
  if (!app.selected.size && found.length) setSelection([found[0].path], found[0].path, { quiet: true });
  changed('items');
  fillMissing(found.filter((r) => !r.native).map((r) => r.path));
  return found;
}

function rememberRecent(paths) {
  const list = recentList(settings.get('recent') || [], paths);
  settings.set('recent', list);
  const first = paths.slice(0, 3);
  invoke('bookmark_create', { paths: first }).then((marks) => {
    const stored = { ...(settings.get('bookmarks') || {}) };
    (marks || []).forEach((m, i) => {
      if (m != null) stored[first[i]] = m;
    });
    for (const p of Object.keys(stored)) if (!list.includes(p)) delete stored[p];
    settings.set('bookmarks', stored);
  }).catch(() => {});
}

// Records read natively lack what only ExifTool knows; complete them in small calls so the
// browser fills in as answers come.
async function fillMissing(paths) {
  for (let i = 0; i < paths.length; i += 40) {
    let recs;
    try {
      recs = await invoke('fill_info', { paths: paths.slice(i, i + 40) });
    } catch {
      return;
    }
    for (const r of recs || []) updateRecord(r);
    changed('records');
  }
}

export async function received(payload) {
  const paths = payload?.paths || [];
  const found = await addPaths(paths);
  const given = new Set(paths);
  const files = found.map((r) => r.path).filter((p) => given.has(p));
  if (!files.length) return;
  setSelection(files, files[0]);
  if (!settings.get('inspector')) page.showInspector();
  if (payload.intent === 'edit') return;
  if (payload.intent === 'clean' && page.hasTool('clean')) {
    page.openTool('clean', files);
    return;
  }
  receiveSheet(files);
}

function receiveSheet(files) {
  const { hasTool, openTool } = page;
  const names = files.map(baseName);
  const sub = names.length === 1 ? names[0] : names.slice(0, 3).join(', ') + (names.length > 3 ? '…' : '');
  const row = (label, hint, action, danger) => h(`button.action-row${danger ? '.danger' : ''}`, {
    type: 'button', onclick: () => { m.close(); action?.(); },
  }, h('span.action-label', label), hint ? h('span.action-hint', hint) : null);
  const rows = [row(t('recv.edit'), t('recv.editHint'))];
  if (hasTool('location')) rows.push(row(noDots(t('app.toolLocation')), null, () => openTool('location', files)));
  if (hasTool('clean')) rows.push(row(noDots(t('app.toolClean')), t('recv.cleanHint'), () => openTool('clean', files)));
  if (hasTool('watermark')) rows.push(row(noDots(t('app.toolWatermark')), null, () => openTool('watermark', files)));
  if (hasTool('erase')) rows.push(row(noDots(t('ui.eraseMetadata')), t('recv.eraseHint'), () => openTool('erase', files), true));
  const m = modal({
    title: t('recv.title', { count: fmtNumber(files.length) }),
    sub,
    help: 'receive',
    body: [h('p.hint', t('recv.hint')), h('div.action-list', rows)],
    buttons: [{ label: t('recv.justOpen') }],
  });
}

async function pick(options) {
  try {
    const picked = await lib.dialog?.open?.(options);
    if (picked) await addPaths([picked].flat().filter(Boolean));
  } catch (e) {
    toast(String(e), true);
  }
}
export function openFiles() {
  return pick({ title: noDots(t('ui.openFiles')), multiple: true });
}
export function openFolder() {
  return pick({ title: noDots(t('ui.openFolder')), multiple: true, directory: true });
}

export async function saveCopyAs(path) {
  try {
    const dest = await lib.dialog?.save?.({ title: noDots(t('app.saveCopy')), defaultPath: baseName(path) });
    if (!dest) return;
    await invoke('copy_file_to', { path, dest });
    toast(t('app.savedTo', { path: dest }));
  } catch (e) {
    toast(String(e), true);
  }
}

export function revealFile(path) {
  Promise.resolve(lib.reveal?.(path)).catch((e) => toast(String(e), true));
}

export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const ta = h('textarea', { value: text });
    document.body.appendChild(ta);
    ta.select();
    document.execCommand('copy');
    ta.remove();
  }
  toast(t('result.copied'));
}

// ---------------------------------------------------------------------------------------
// Drops

// Tools register a handler while they are open (the GPS track tool takes a dropped track).
export function setDropHandler(fn) {
  dropHandler = fn || null;
}

export async function handleDrop(paths) {
  $('dropOverlay').hidden = true;
  if (!paths?.length) return;
  if (dropHandler) {
    try {
      if (await dropHandler(paths)) return;
    } catch (e) {
      console.error('drop handler:', e);
    }
  }
  await addPaths(paths);
}

function fileUrlToPath(u) {
  try {
    const url = new URL(u.trim());
    if (url.protocol !== 'file:') return null;
    return decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
}

export function bindDrops() {
  let depth = 0;
  const overlay = $('dropOverlay');
  const isFiles = (e) => [...(e.dataTransfer?.types || [])].some((x) => x === 'Files' || x === 'text/uri-list');
  window.addEventListener('dragenter', (e) => {
    if (!isFiles(e)) return;
    e.preventDefault();
    depth++;
    if (!topModal()) overlay.hidden = false;
  });
  window.addEventListener('dragover', (e) => {
    if (!isFiles(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (!depth) overlay.hidden = true;
  });
  window.addEventListener('drop', (e) => {
    if (!isFiles(e)) return;
    e.preventDefault();
    depth = 0;
    overlay.hidden = true;
    const list = (e.dataTransfer.getData('text/uri-list') || '').split(/\r?\n/).filter((l) => l && !l.startsWith('#'));
    const paths = list.map(fileUrlToPath).filter(Boolean);
    if (paths.length) handleDrop(paths);
  });
  // The web view does not give a page the paths of dropped files: the window catches file
  // drops natively and hands their paths here.
  window.__quarloDrop = (paths) => handleDrop(Array.isArray(paths) ? paths.map(String) : []);
  window.__quarloDragOver = (on) => {
    overlay.hidden = !on || !!topModal();
  };
}
