// The page: state, start-up, chrome, sidebar, browser, inspector, Quick Look, intake of files.
// Rules that need no DOM live in browse.js and inspect.js; this module draws and wires.

import * as lib from './lib.js';
import { h, icon, modal, toast, confirmBox, popupMenu, closeMenu, topModal } from './dom.js';
import { t, setLanguage, systemLanguage, applyStatic, fmtBytes, fmtNumber, noDots, dots, lang, isRtl } from './i18n.js';
import { guideUrl, screenTopic, GUIDE_MENU } from './help.js';
import * as settingsModule from './settings.js';
import * as keys from './keys.js';
import {
  visibleItems as pickVisible, sidebarCounts, SOURCE_LABELS, MEDIA_KINDS, folderName, baseName, inFolder,
  cameraName, kindText, clickSelection, keyTarget, keySelection, fmtDate as fmtDateText,
  fmtLatLon, recentList, newFolders, clamp, parseImageSize, kindIconName, makeCollator, quickLookStart,
} from './browse.js';
import { buildGroups, FAVORITES, isEditable, valueText, redrawKey, groupAtTop, groupJump } from './inspect.js';

const { settings, writeOpts } = settingsModule;
const { invoke, listen, mediaUrl } = lib;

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

// Subsystems that land later plug in here; until a module exists its features stay absent.
const mods = {};
const OPTIONAL = ['editor', 'tools', 'views', 'map', 'account', 'watermark'];
async function loadOptional() {
  await Promise.all(OPTIONAL.map(async (name) => {
    try {
      mods[name] = await import(`./${name}.js`);
    } catch {
      mods[name] = null;
    }
  }));
}
// A tool whose dialog has not landed stays out of every menu and shortcut.
const hasTool = (id) => typeof mods.tools?.openTool === 'function' && (typeof mods.tools.hasTool !== 'function' || mods.tools.hasTool(id));
const hasTools = () => (mods.tools?.TOOL_IDS ?? ['edit']).some(hasTool);
export function openTool(id, paths, opts) {
  if (hasTool(id)) mods.tools.openTool(id, paths ?? selectedPaths(), opts);
}
function openSettings(section) {
  settingsModule.openSettings?.(section);
}
const hasSettingsDialog = () => typeof settingsModule.openSettings === 'function';

const $ = (id) => document.getElementById(id);
const OS = () => document.documentElement.dataset.os || 'mac';
const rtl = () => document.documentElement.dir === 'rtl';

let bust = 0;
const shownThumbs = new Set();
const metaCache = new Map();
const closedGroups = new Set();
let lastGroup = null;
let tagSearch = '';
let dropHandler = null;
let collator = makeCollator();

export function thumbUrl(path) {
  return mediaUrl(path, 'thumb') + (bust ? `&v=${bust}` : '');
}
function fileUrl(path, withBust) {
  return mediaUrl(path, 'file') + (withBust && bust ? `&v=${bust}` : '');
}
export const fmtDate = (text) => fmtDateText(text, lang);

export function kindIcon(r, cls) {
  return icon(kindIconName(r), cls);
}

// ---------------------------------------------------------------------------------------
// Start-up

export async function init() {
  lib.applyScheme?.();
  Promise.resolve(lib.appVersion?.()).then((v) => { app.version = v ?? null; }).catch(() => {});
  window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
    if (settings.get('theme') === 'system') lib.applyScheme?.();
  });
  await setLanguage(settings.get('lang') || systemLanguage());
  collator = makeCollator(lang);
  invoke('set_local_offset', { minutes: -new Date().getTimezoneOffset() }).catch(() => {});
  await loadOptional();
  app.view = ['grid', 'list', 'map'].includes(settings.get('view')) ? settings.get('view') : 'grid';
  if (app.view === 'map' && !mods.map) app.view = 'grid';
  app.sort = settings.get('sort') || { key: 'name', dir: 1 };
  applyLayout();
  bindDrops();
  bindKeys();
  bindBrowser();
  bindSplitters();
  buildChrome();
  setView(app.view, { quiet: true });
  checkEngine();
  if (mods.account?.loadAccount) {
    Promise.resolve(mods.account.loadAccount()).catch(() => {});
    mods.account.onAccountChange?.(() => {
      renderSidebar();
      renderInspector(true);
      renderToolbar();
    });
  }
  const marks = settings.get('folderMarks');
  if (marks && typeof marks === 'object' && Object.keys(marks).length) {
    invoke('bookmark_resolve', { bookmarks: Object.values(marks) }).catch(() => {});
  }
  try {
    const paths = await invoke('initial_paths', {});
    if (Array.isArray(paths) && paths.length) await addPaths(paths);
  } catch (e) {
    console.error('initial_paths:', e);
  }
  // The listener is in place before the native queue is taken, so no intent is missed.
  listen('open-intent', (ev) => received(ev?.payload ?? ev));
  let queued = [];
  try {
    queued = await invoke('initial_intent', {});
  } catch {
    queued = [];
  }
  for (const r of Array.isArray(queued) ? queued : []) await received(r);
  document.documentElement.dataset.ready = '1';
}

export async function checkEngine() {
  const custom = settings.get('exiftoolPath');
  try {
    app.engine = custom ? await invoke('set_exiftool_path', { path: custom }) : await invoke('engine_status', {});
  } catch (e) {
    app.engine = { found: false, version: null, source: null, program: null, error: String(e) };
  }
  renderBadge();
}

function renderBadge() {
  const el = $('engineBadge');
  if (!el) return;
  const e = app.engine;
  el.replaceChildren();
  if (!e) return;
  if (e.found) {
    el.classList.remove('bad');
    el.append(h('span.dot'), `ExifTool ${e.version ?? ''}`.trim());
    el.onclick = null;
    el.removeAttribute('role');
    el.title = e.program || '';
  } else {
    el.classList.add('bad');
    el.append(h('span.dot'), t('app.engineMissing'));
    el.title = e.error || '';
    el.setAttribute('role', 'button');
    el.onclick = () => openSettings('engine');
  }
}

export async function relabel(code) {
  await setLanguage(code);
  collator = makeCollator(lang);
  protos.clear();
  tileCache.clear();
  rowCache.clear();
  buildChrome();
  render();
  renderInspector(true);
  checkEngine();
  if (app.view === 'map') mods.map?.refreshMap?.();
}

// ---------------------------------------------------------------------------------------
// Intake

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
  if (!found.length) toast(t('app.nothingAdded'), true);
  else if (added) toast(t('app.added', { count: fmtNumber(added) }));
  if (!app.selected.size && found.length) {
    const first = found[0].path;
    app.selected = new Set([first]);
    app.anchor = first;
    setFocus(first);
  }
  renderSidebar();
  renderToolbar();
  render();
  if (app.view === 'map') mods.map?.refreshMap?.();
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
    renderSidebar();
    render();
    if (app.view === 'map') mods.map?.refreshMap?.();
  }
}

function updateRecord(r) {
  const cur = app.byPath.get(r.path);
  if (cur) Object.assign(cur, r);
}

export function updateItem(r) {
  updateRecord(r);
  render();
}

export async function received(payload) {
  const paths = payload?.paths || [];
  const found = await addPaths(paths);
  const given = new Set(paths);
  const files = found.map((r) => r.path).filter((p) => given.has(p));
  if (!files.length) return;
  setSelection(files, files[0]);
  if (!settings.get('inspector')) toggleInspector(true);
  if (payload.intent === 'edit') return;
  if (payload.intent === 'clean' && hasTool('clean')) {
    openTool('clean', files);
    return;
  }
  receiveSheet(files);
}

function receiveSheet(files) {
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

function bindDrops() {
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

// ---------------------------------------------------------------------------------------
// Layout

function applyLayout() {
  const root = $('app');
  root.classList.toggle('no-sidebar', !settings.get('sidebar'));
  const ws = $('workspace');
  ws.classList.toggle('no-inspector', !settings.get('inspector'));
  root.style.setProperty('--inspector-w', `${clamp(Number(settings.get('inspectorW')) || 320, 280, 520)}px`);
  const sw = Number(settings.get('sidebarW')) || 0;
  if (sw) root.style.setProperty('--sidebar-w', `${clamp(sw, 180, 360)}px`);
  else fitSidebar();
  root.style.setProperty('--tile', `${clamp(Number(settings.get('thumb')) || 144, 96, 224)}px`);
}

function fitSidebar() {
  const root = $('app');
  root.style.setProperty('--sidebar-w', '220px');
  requestAnimationFrame(() => {
    let over = 0;
    for (const el of document.querySelectorAll('#sidebarList .side-label')) over = Math.max(over, el.scrollWidth - el.clientWidth);
    const base = $('sidebar').getBoundingClientRect().width;
    const w = over > 0 ? clamp(Math.round(base + over + 2), 200, 300) : clamp(Math.round(base), 200, 300);
    root.style.setProperty('--sidebar-w', `${w}px`);
  });
}

export function toggleSidebar(on) {
  settings.set('sidebar', on ?? !settings.get('sidebar'));
  applyLayout();
  renderToolbar();
}
export function toggleInspector(on) {
  settings.set('inspector', on ?? !settings.get('inspector'));
  applyLayout();
  renderToolbar();
  renderInspector(true);
}

function bindSplitters() {
  const drag = (el, onMove, onDouble) => {
    el.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      el.setPointerCapture(e.pointerId);
      const move = (ev) => onMove(ev);
      const up = () => {
        el.removeEventListener('pointermove', move);
        el.removeEventListener('pointerup', up);
        el.removeEventListener('pointercancel', up);
      };
      el.addEventListener('pointermove', move);
      el.addEventListener('pointerup', up);
      el.addEventListener('pointercancel', up);
    });
    el.addEventListener('dblclick', onDouble);
  };
  drag($('splitter'), (ev) => {
    const r = $('workspace').getBoundingClientRect();
    const w = clamp(Math.round(rtl() ? ev.clientX - r.left : r.right - ev.clientX), 280, 520);
    settings.set('inspectorW', w);
    $('app').style.setProperty('--inspector-w', `${w}px`);
  }, () => {
    settings.set('inspectorW', 320);
    applyLayout();
  });
  const grip = $('sidebarGrip');
  if (grip) {
    drag(grip, (ev) => {
      const r = $('sidebar').getBoundingClientRect();
      const w = clamp(Math.round(rtl() ? r.right - ev.clientX : ev.clientX - r.left), 180, 360);
      settings.set('sidebarW', w);
      $('app').style.setProperty('--sidebar-w', `${w}px`);
    }, () => {
      settings.set('sidebarW', 0);
      fitSidebar();
    });
  }
  const range = $('thumbSize');
  range.value = String(clamp(Number(settings.get('thumb')) || 144, 96, 224));
  range.addEventListener('input', () => {
    const v = clamp(Number(range.value), 96, 224);
    settings.set('thumb', v);
    $('app').style.setProperty('--tile', `${v}px`);
    sizeTiles();
    lazy.geom = null;
    scanVisible();
  });
}

// ---------------------------------------------------------------------------------------
// Chrome

function buildChrome() {
  applyStatic(document);
  const glyph = document.querySelector('#dropOverlay .drop-glyph');
  if (glyph && !glyph.firstChild) glyph.append(icon('upload'));
  $('sidebarGrip')?.setAttribute('title', t('ui.resizeSidebar'));
  $('thumbSize').title = t('ui.thumbSize');
  $('thumbSize').setAttribute('aria-label', t('ui.thumbSize'));
  renderToolbar();
  renderSidebar();
  renderStatus();
  renderBadge();
  renderEmpty();
  renderInspector(true);
}

function tbButton(name, title, onclick, { pressed, label, cls, disabled } = {}) {
  return h(`button.tb-btn${cls ? `.${cls}` : ''}`, {
    type: 'button', title, 'aria-label': title, onclick, disabled: !!disabled,
    'aria-pressed': pressed == null ? null : String(!!pressed),
  }, icon(name), label ? h('span.tb-label', label) : null);
}

function toolsMenuItems() {
  if (!hasTools()) return [];
  const n = app.selected.size;
  const e = (key, id, min = 1) => (hasTool(id) ? { text: dots(t(key)), enabled: n >= min, action: () => openTool(id) } : null);
  return [
    e('edit.title', 'edit'), e('copy.dates', 'dates'), e('app.toolLocation', 'location'), e('app.toolTrack', 'track'),
    e('app.toolCopy', 'copy', 2), e('app.toolRename', 'rename'), e('tk.title', 'takeout'), e('bk.title', 'backups'), '-',
    e('app.toolClean', 'clean'), e('app.toolWatermark', 'watermark'), e('export.run', 'export'), '-',
    e('ui.eraseMetadata', 'erase'),
  ];
}

function sortMenu(anchor) {
  const keys = [['name', 'ui.name'], ['date', 'fact.dateTaken'], ['size', 'app.size'], ['kind', 'ui.kind'], ['camera', 'wm.camera']];
  popupMenu([
    ...keys.map(([k, label]) => ({ text: t(label), checked: app.sort.key === k, action: () => setSort({ key: k, dir: app.sort.dir }) })),
    '-',
    { text: t('ui.ascending'), checked: app.sort.dir === 1, action: () => setSort({ key: app.sort.key, dir: 1 }) },
    { text: t('ui.descending'), checked: app.sort.dir === -1, action: () => setSort({ key: app.sort.key, dir: -1 }) },
  ], anchor);
}

function setSort(sort) {
  app.sort = sort;
  settings.set('sort', sort);
  render();
}

function helpItems() {
  return [
    { text: t('help.thisScreen'), action: () => openGuide(screenTopic({ view: app.view, selected: app.selected })) },
    { text: t('help.byFeature'), items: GUIDE_MENU.map((e) => (e === '-' ? '-' : { text: noDots(t(e.key)), action: () => openGuide(e.topic) })) },
    { text: t('help.all'), action: () => openGuide() },
  ];
}

export function openGuide(topic) {
  Promise.resolve(lib.openUrl?.(guideUrl(topic))).catch((e) => toast(String(e), true));
}

function revealFile(path) {
  Promise.resolve(lib.reveal?.(path)).catch((e) => toast(String(e), true));
}
globalThis.__openGuide = openGuide;

function mainMenu(anchor) {
  const recent = settings.get('recent') || [];
  const recentItems = recent.length
    ? [...recent.map((p) => ({ text: baseName(p) || p, action: () => addPaths([p]) })), '-',
      { text: t('ui.clearMenu'), action: () => settings.set('recent', []) }]
    : [{ text: t('ui.clearMenu'), enabled: false }];
  const docs = globalThis.__QUARLO_BUILD__?.exiftoolDocs;
  popupMenu([
    { text: t('ui.openRecent'), items: recentItems },
    hasSettingsDialog() ? { text: t('ui.settingsMenu'), action: () => openSettings() } : null,
    '-',
    ...helpItems(),
    typeof settingsModule.openShortcuts === 'function' ? { text: t('ui.shortcuts'), accel: lib.keyLabel('/'), action: openShortcuts } : null,
    docs ? { text: t('ui.docs'), action: () => Promise.resolve(lib.openUrl?.(docs)).catch(() => {}) } : null,
    hasSettingsDialog() ? '-' : null,
    hasSettingsDialog() ? { text: t('ui.aboutApp'), action: () => openSettings('about') } : null,
  ], anchor);
}

function viewSwitch() {
  const views = [['grid', 'grid', 'app.viewGrid'], ['list', 'list', 'app.viewList']];
  if (mods.map) views.push(['map', 'map', 'app.viewMap']);
  return h('div.seg', { role: 'radiogroup' }, views.map(([v, ic, key]) => h('button.seg-btn', {
    type: 'button', role: 'radio', 'aria-checked': String(app.view === v), title: t(key), 'aria-label': t(key),
    onclick: () => setView(v),
  }, icon(ic))));
}

function fileFilter() {
  const input = h('input.search#fileFilter', {
    type: 'search', placeholder: t('ui.search'), 'aria-label': t('app.filterFiles'), value: app.filter, spellcheck: false,
    oninput: () => {
      app.filter = input.value.toLowerCase();
      render();
    },
  });
  return h('label.search-box', icon('search'), input);
}

export function renderToolbar() {
  const bar = $('toolbar');
  if (!bar) return;
  const hadFocus = document.activeElement?.id === 'fileFilter';
  const n = app.selected.size;
  const items = [];
  const openBtn = tbButton('folder', t('ui.open'), (e) => popupMenu([
    { text: noDots(t('ui.openFiles')), accel: 'Ctrl+O', action: openFiles },
    { text: noDots(t('ui.openFolder')), accel: 'Ctrl+Shift+O', action: openFolder },
  ], e.currentTarget), { label: t('ui.open'), cls: 'open-btn' });
  items.push(openBtn);
  items.push(tbButton('sidebar', `${t(settings.get('sidebar') ? 'ui.hideSidebar' : 'ui.showSidebar')} (Ctrl+Shift+L)`, () => toggleSidebar(), { pressed: !!settings.get('sidebar') }));
  items.push(h('div.tb-spacer'));
  items.push(viewSwitch());
  items.push(h('div.tb-spacer'));
  items.push(fileFilter());
  items.push(tbButton('sort', t('ui.sortBy'), (e) => sortMenu(e.currentTarget)));
  items.push(tbButton('eye', `${t('ui.preview')} (Space)`, () => {
    const r = app.byPath.get(app.focus);
    if (r) lightbox(r);
  }, { disabled: !app.focus }));
  if (typeof mods.tools?.presetsMenu === 'function') items.push(tbButton('tag', t('ui.presets'), (e) => mods.tools.presetsMenu(e.currentTarget)));
  if (toolsMenuItems().some((it) => it && it !== '-')) items.push(tbButton('more', t('ui.more'), (e) => popupMenu(toolsMenuItems(), e.currentTarget), { disabled: !n }));
  items.push(tbButton('inspector', `${t(settings.get('inspector') ? 'ui.hideInspector' : 'ui.showInspector')} (Ctrl+I)`, () => toggleInspector(), { pressed: !!settings.get('inspector') }));
  // The account button is absent when the build has no sign-in and nobody is signed in.
  const accountBtn = typeof mods.account?.accountButton === 'function' ? mods.account.accountButton() : null;
  if (accountBtn) items.push(accountBtn);
  items.push(tbButton('menu', t('ui.mainMenu'), (e) => mainMenu(e.currentTarget)));
  if (OS() === 'linux') {
    // The window has no title bar of its own here: the page draws the controls.
    const win = lib.win;
    items.push(h('div.win-controls',
      tbButton('minimize', t('ui.minimize'), () => win?.minimize(), { cls: 'win-btn' }),
      tbButton('maximize', t('ui.maximize'), () => win?.toggleMaximize(), { cls: 'win-btn' }),
      tbButton('close', t('ui.close'), () => win?.close(), { cls: 'win-btn' })));
  }
  bar.replaceChildren(...items);
  if (hadFocus) {
    const f = $('fileFilter');
    f.focus();
    f.setSelectionRange(f.value.length, f.value.length);
  }
}

function sourceName() {
  if (app.source.startsWith('folder:')) return folderName(app.source.slice(7));
  return t(SOURCE_LABELS[app.source] || 'ui.allFiles');
}

export function renderSidebar() {
  const list = $('sidebarList');
  if (!list) return;
  const c = sidebarCounts(app.items, app.roots);
  const entry = (source, ic, label, count, tip) => h('div.side-item', {
    role: 'treeitem', tabIndex: -1, 'aria-selected': String(app.source === source), dataset: { source },
    onclick: () => setSource(source),
  }, icon(ic), h('span.side-label', { title: tip || label }, label), h('span.side-count', fmtNumber(count)));
  const section = (key, children) => h('div.side-section', { role: 'group' }, h('div.side-head', t(key)), children);
  const lib1 = [entry('all', 'files', t('ui.allFiles'), c.all), entry('photos', 'image', t('ui.photos'), c.photos),
    entry('videos', 'video', t('ui.videos'), c.videos)];
  if (c.other) lib1.push(entry('other', 'file', t('ui.otherFiles'), c.other));
  const parts = [section('ui.library', lib1),
    section('ui.filters', [entry('gps', 'pin', t('map.withLocation'), c.gps), entry('nogps', 'pinOff', t('map.noLocation'), c.nogps),
      entry('nodate', 'calendarOff', t('map.noDate'), c.nodate)])];
  if (app.roots.length) {
    parts.push(section('ui.folders', app.roots.map((f) => entry(`folder:${f}`, 'folder', folderName(f), c.folders[f], f))));
  }
  list.replaceChildren(...parts);
}

function setSource(source) {
  app.source = source;
  renderSidebar();
  renderToolbar();
  render();
  if (app.view === 'map') mods.map?.refreshMap?.();
}

function renderStatus() {
  const el = $('statusText');
  if (!el) return;
  const count = app.items.length;
  if (!count) el.textContent = '';
  else if (app.selected.size) el.textContent = t('ui.selectedOf', { selected: fmtNumber(app.selected.size), count: fmtNumber(count) });
  else el.textContent = t('ui.items', { count: fmtNumber(count) });
  $('zoomBox').hidden = !(app.view === 'grid' && count);
}

function renderEmpty() {
  const el = $('emptyState');
  if (!el) return;
  el.replaceChildren(h('div.empty-inner',
    h('div.empty-art', icon('image')),
    h('h1.empty-title', t('ui.emptyTitle')),
    h('p.empty-text', t('ui.emptyText')),
    h('div.empty-actions',
      h('button.btn.primary', { type: 'button', onclick: openFiles }, noDots(t('ui.openFiles'))),
      h('button.btn', { type: 'button', onclick: openFolder }, noDots(t('ui.openFolder')))),
    h('p.empty-hint', t('drop.formats')),
    h('a.empty-link', { href: '#', onclick: (e) => { e.preventDefault(); openGuide('takeout'); } }, t('imp.fromGoogle'))));
}

// ---------------------------------------------------------------------------------------
// Browser

export function visibleItems() {
  return pickVisible(app.items, { source: app.source, filter: app.filter, sort: app.sort, collator });
}
export function selectedPaths() {
  return app.items.filter((r) => app.selected.has(r.path)).map((r) => r.path);
}

let renderQueued = false;
// Coalesced per microtask, not per frame: a window in the background still shows the state
// right after a job ends.
export function render() {
  if (renderQueued) return;
  renderQueued = true;
  queueMicrotask(() => {
    renderQueued = false;
    renderNow();
  });
}

let order = [];
let rowEls = new Map();

// Thumbnails wait until their tile has stayed within 120 px of the view for 120 ms, so a
// fling through thousands of files asks for none of those that flashed past. Tiles and rows
// have fixed heights, so what is in view follows from the scroll position alone: no per-tile
// observer has to be checked on every frame.
const lazy = { imgs: [], timers: new Map(), geom: null, frame: 0 };

function measureGeometry() {
  const b = $('browser');
  if (b.hidden) return null;
  const top = (el) => el.getBoundingClientRect().top - b.getBoundingClientRect().top + b.scrollTop;
  if (app.view === 'grid') {
    const grid = b.querySelector(':scope > .grid');
    if (!grid || !gridRowH) return null;
    return { top0: top(grid), cols: Math.max(1, gridCols), rowH: gridRowH, blockRows: BLOCK_ROWS };
  }
  const first = b.querySelector(':scope > .list > .lblock');
  if (!first) return null;
  const rows = Number(first.style.getPropertyValue('--rows')) || 1;
  const rowH = first.getBoundingClientRect().height / rows;
  return { top0: top(first), cols: 1, rowH: Math.max(1, rowH), blockRows: LIST_BLOCK_ROWS };
}

function scanVisible() {
  const b = $('browser');
  if (b.hidden) return;
  const g = lazy.geom || (lazy.geom = measureGeometry());
  if (!g) return;
  showNearBlocks(b, g);
  if (!lazy.imgs.length) return;
  const from = Math.max(0, Math.floor((b.scrollTop - 120 - g.top0) / g.rowH) * g.cols);
  const to = Math.min(lazy.imgs.length - 1, (Math.floor((b.scrollTop + b.clientHeight + 120 - g.top0) / g.rowH) + 1) * g.cols - 1);
  const near = new Set();
  for (let i = from; i <= to; i++) {
    const img = lazy.imgs[i];
    if (img && !img.getAttribute('src')) near.add(img);
  }
  for (const [img, timer] of lazy.timers) {
    if (!near.has(img)) {
      clearTimeout(timer);
      lazy.timers.delete(img);
    }
  }
  // Timers belong to images, not places: a re-render that keeps a tile keeps its wait.
  for (const img of near) {
    if (lazy.timers.has(img)) continue;
    lazy.timers.set(img, setTimeout(() => {
      lazy.timers.delete(img);
      if (img.isConnected && !img.getAttribute('src')) img.src = img.dataset.src;
    }, 120));
  }
}

// Blocks within a screen's height of the view are drawn; the others keep their tiles in the
// document but out of style and layout, at the height their rows will take.
function showNearBlocks(b, g) {
  const blocks = b.querySelectorAll(':scope > .grid > .gblock, :scope > .list > .lblock');
  if (!blocks.length) return;
  const margin = b.clientHeight;
  const blockH = g.rowH * g.blockRows;
  const first = Math.max(0, Math.floor((b.scrollTop - margin - g.top0) / blockH));
  const last = Math.floor((b.scrollTop + b.clientHeight + margin - g.top0) / blockH);
  for (const i of [...nearBlocks]) {
    if (i < first || i > last) {
      blocks[i]?.classList.add('far');
      nearBlocks.delete(i);
    }
  }
  for (let i = first; i <= last && i < blocks.length; i++) {
    if (nearBlocks.has(i)) continue;
    blocks[i].classList.remove('far');
    nearBlocks.add(i);
  }
}

// A tile in a block that is not drawn has no box to scroll to: draw its block first.
function revealRow(el) {
  const block = el?.closest('.gblock, .lblock');
  if (block?.classList.contains('far')) {
    block.classList.remove('far');
    nearBlocks.add(Number(block.dataset.index));
  }
  el?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function resetLazy() {
  lazy.imgs = [];
  lazy.geom = null;
}

function onBrowserScroll() {
  if (lazy.frame) return;
  lazy.frame = requestAnimationFrame(() => {
    lazy.frame = 0;
    scanVisible();
  });
}

// Thousands of tiles share a few shapes: each shape is built once and cloned.
const protos = new Map();
function proto(name, make) {
  let p = protos.get(name);
  if (!p) protos.set(name, (p = make()));
  return p.cloneNode(true);
}

// Load and error of browser thumbnails are caught once on the browser (see bindBrowser).
function thumbImg(r, index, cls = 'thumb-img') {
  if (!MEDIA_KINDS.has(r.kind)) return kindIcon(r, 'kind-icon');
  const url = thumbUrl(r.path);
  const img = proto(cls, () => h(`img.${cls}`, { alt: '', decoding: 'async', draggable: false }));
  if (shownThumbs.has(url)) {
    img.src = url;
    return img;
  }
  img.classList.add('loading');
  img.dataset.src = url;
  lazy.imgs[index] = img;
  return img;
}

function onThumbLoad(e) {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || !img.matches('.thumb-img, .mini-img')) return;
  img.classList.remove('loading');
  shownThumbs.add(img.getAttribute('src'));
}

function onThumbError(e) {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || !img.matches('.thumb-img, .mini-img')) return;
  const r = app.byPath.get(img.closest('[data-path]')?.dataset.path);
  if (r) img.replaceWith(kindIcon(r, 'kind-icon'));
}

function badges(r) {
  if (!MEDIA_KINDS.has(r.kind)) return null;
  const dated = !!r.dateTaken;
  const placed = r.lat != null;
  const el = proto(`badges${+dated}${+placed}`, () => h('div.badges',
    !dated ? h('span.badge', { title: t('ui.noDateTaken') }, icon('calendarOff')) : null,
    placed ? h('span.badge.on', icon('pin')) : h('span.badge', { title: t('ui.noLocation') }, icon('pinOff'))));
  if (placed) el.lastChild.title = fmtLatLon(r.lat, r.lon);
  return el;
}

// Tiles and rows carry their path; one set of listeners on the browser serves them all, so
// building thousands of tiles attaches nothing to each.
function bindRow(el) {
  el.draggable = true;
}

function rowAt(e) {
  const el = e.target.closest?.('.tile, .row');
  const path = el?.dataset.path;
  return path && app.byPath.has(path) ? path : null;
}

function bindBrowser() {
  const b = $('browser');
  b.addEventListener('mousedown', (e) => {
    if (e.button === 0 && rowAt(e)) b.focus({ preventScroll: true });
  });
  b.addEventListener('click', (e) => {
    const path = rowAt(e);
    if (path) onRowClick(e, path);
  });
  b.addEventListener('dblclick', (e) => {
    const path = rowAt(e);
    if (path) lightbox(app.byPath.get(path));
  });
  b.addEventListener('contextmenu', (e) => {
    const path = rowAt(e);
    if (!path) return;
    e.preventDefault();
    rowMenu(path, { x: e.clientX, y: e.clientY });
  });
  b.addEventListener('load', onThumbLoad, true);
  b.addEventListener('error', onThumbError, true);
  b.addEventListener('dragstart', (e) => {
    const path = rowAt(e);
    if (!path) return;
    e.preventDefault();
    const paths = app.selected.has(path) ? selectedPaths() : [path];
    lib.startDrag?.(paths);
  });
}

// A re-render reuses the tile of a record whose shown fields did not change; the language
// and the thumbnail generation are part of what is shown.
const tileCache = new Map();
function tileKey(r) {
  return [r.name, r.kind, r.dateTaken ?? '', r.size ?? '', r.lat ?? '', r.lon ?? '', bust].join('\u0000');
}

const rowCache = new Map();
function rowKey(r) {
  return [tileKey(r), r.make ?? '', r.model ?? ''].join('\u0000');
}

function cachedTile(r, i) {
  return cached(tileCache, tileKey(r), r, i, tile, (el) => el.firstChild.firstChild);
}

function cachedRow(r, i) {
  return cached(rowCache, rowKey(r), r, i, listRow, (el) => el.firstChild.firstChild.firstChild);
}

function cached(cache, key, r, i, build, imgOf) {
  const known = cache.get(r.path);
  if (!known || known.key !== key) {
    const el = build(r, i);
    const first = imgOf(el);
    cache.set(r.path, { key, el, img: first instanceof HTMLImageElement ? first : null });
    return el;
  }
  const { el, img } = known;
  el.id = `it${i}`;
  const sel = app.selected.has(r.path);
  if (el.classList.contains('sel') !== sel) {
    el.classList.toggle('sel', sel);
    el.setAttribute('aria-selected', String(sel));
  }
  if (img && !img.getAttribute('src')) lazy.imgs[i] = img;
  return el;
}

function dropStaleTiles() {
  for (const cache of [tileCache, rowCache]) {
    for (const path of cache.keys()) if (!app.byPath.has(path)) cache.delete(path);
  }
}

// Records completing in small batches keep the order: only their own tiles or rows change.
function swapChanged(els, beforeEls) {
  els.forEach((el, i) => {
    const old = beforeEls.get(order[i]);
    if (old && old !== el) old.replaceWith(el);
  });
}

function sameOrder(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function tile(r, i) {
  const sel = app.selected.has(r.path);
  const el = proto('tile', () => h('div.tile', { role: 'option' }, h('div.thumb'), h('div.tname'), h('div.tsub')));
  if (sel) el.classList.add('sel');
  el.id = `it${i}`;
  el.setAttribute('aria-selected', String(sel));
  el.title = r.path;
  el.dataset.path = r.path;
  const [thumb, name, sub] = el.children;
  thumb.append(thumbImg(r, i));
  if (r.kind === 'video') thumb.append(proto('play', () => h('span.play', icon('play'))));
  const b = badges(r);
  if (b) thumb.append(b);
  name.textContent = r.name;
  sub.textContent = r.dateTaken ? fmtDate(r.dateTaken) : fmtBytes(r.size);
  bindRow(el);
  return el;
}

function listHeader() {
  const cols = [['name', 'ui.name'], ['date', 'fact.dateTaken'], ['camera', 'wm.camera'], ['kind', 'ui.kind'], ['size', 'app.size']];
  return h('div.list-head', { role: 'presentation' }, cols.map(([k, key]) => {
    const on = app.sort.key === k;
    return h(`button.col.col-${k}${on ? '.sorted' : ''}`, {
      type: 'button', 'aria-sort': on ? (app.sort.dir === 1 ? 'ascending' : 'descending') : null,
      onclick: () => setSort(on ? { key: k, dir: -app.sort.dir } : { key: k, dir: 1 }),
    }, t(key), on ? h('span.arrow', app.sort.dir === 1 ? '▲' : '▼') : null);
  }), h('span.col.col-loc'));
}

function listRow(r, i) {
  const sel = app.selected.has(r.path);
  const cam = cameraName(r.make, r.model);
  const el = h(`div.row${sel ? '.sel' : ''}`, {
    id: `it${i}`, role: 'option', 'aria-selected': String(sel), title: r.path, dataset: { path: r.path },
  },
  h('div.cell.col-name', h('span.mini', thumbImg(r, i, 'mini-img')), h('span.rname', r.name)),
  h('div.cell.col-date', r.dateTaken ? fmtDate(r.dateTaken) : '—'),
  h('div.cell.col-camera', cam || '—'),
  h('div.cell.col-kind', kindText(r.name)),
  h('div.cell.col-size', fmtBytes(r.size)),
  h('div.cell.col-loc', r.lat != null ? h('span', { title: fmtLatLon(r.lat, r.lon) }, icon('pin')) : null));
  bindRow(el);
  return el;
}

function renderNow() {
  const root = $('workspace');
  const empty = !app.items.length;
  root.classList.toggle('is-empty', empty);
  root.classList.toggle('is-map', app.view === 'map' && !empty);
  $('emptyState').hidden = !empty;
  const browser = $('browser');
  const mapView = $('mapView');
  browser.hidden = empty || app.view === 'map';
  mapView.hidden = empty || app.view !== 'map';
  browser.classList.toggle('as-list', app.view === 'list');
  if (!browser.hidden) {
    const top = browser.scrollTop;
    const vis = visibleItems();
    const before = order;
    const beforeEls = rowEls;
    order = vis.map((r) => r.path);
    rowEls = new Map();
    shownSel = new Set(app.selected);
    resetLazy();
    let content;
    if (!vis.length) content = h('div.nothing', t('result.nothingFound'));
    else if (app.view === 'list') {
      const rows = vis.map((r, i) => {
        const el = cachedRow(r, i);
        rowEls.set(r.path, el);
        return el;
      });
      const list = browser.querySelector(':scope > .list');
      if (list && sameOrder(before, order)) {
        list.firstChild.replaceWith(listHeader());
        swapChanged(rows, beforeEls);
        content = list;
      } else {
        content = h('div.list', listHeader());
        fillListBlocks(content, rows);
      }
    } else {
      const tiles = vis.map((r, i) => {
        const el = cachedTile(r, i);
        rowEls.set(r.path, el);
        return el;
      });
      const cols = gridColumns();
      const grid = browser.querySelector(':scope > .grid');
      if (grid && cols === gridCols && sameOrder(before, order)) {
        swapChanged(tiles, beforeEls);
        content = grid;
      } else {
        content = h('div.grid');
        fillBlocks(content, tiles, cols);
      }
    }
    if (content.parentNode !== browser) browser.replaceChildren(content);
    dropStaleTiles();
    watchSize();
    if (top) browser.scrollTop = top;
    updateActive();
    scanVisible();
  }
  renderStatus();
  renderInspector();
}

// The grid is cut into blocks of a few full rows. A block far from view keeps its tiles
// undisplayed, so style, layout and paint work follows what is on screen, not the thousands
// of tiles that stay in the document for ids, the active descendant and Select All. (The web
// view styles and lays out content-visibility subtrees anyway; only display: none skips them.)
const BLOCK_ROWS = 8;
const GAP = 8;
let gridCols = 0;
let gridRowH = 0;
const nearBlocks = new Set();

// Tiles have a fixed height (see the style sheet), so the column count and the square
// thumbnail's side are worked out here from the browser's width and the tile size setting.
function gridMetrics() {
  const b = $('browser');
  const cs = getComputedStyle(b);
  const width = b.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const tileMin = clamp(Number(settings.get('thumb')) || 144, 96, 224);
  const cols = Math.max(1, Math.floor((width + GAP) / (tileMin + GAP)));
  const col = (width - GAP * (cols - 1)) / cols;
  // The thumbnail box is the column less the tile padding; two text lines follow.
  return { cols, tileH: Math.max(1, Math.floor(col - 8 + 8 + 40)) };
}

function gridColumns() {
  const m = gridMetrics();
  $('app').style.setProperty('--tile-h', `${m.tileH}px`);
  gridRowH = m.tileH + GAP;
  return m.cols;
}

// Every block starts undrawn; the first scan after it is in place draws those near the view.
function fillBlocks(grid, tiles, cols) {
  gridCols = cols;
  nearBlocks.clear();
  grid.style.setProperty('--cols', String(cols));
  const per = cols * BLOCK_ROWS;
  const blocks = [];
  for (let i = 0; i < tiles.length; i += per) {
    const block = document.createElement('div');
    block.className = 'gblock far';
    block.dataset.index = String(blocks.length);
    const rows = Math.ceil(Math.min(per, tiles.length - i) / cols);
    if (rows !== BLOCK_ROWS) block.style.setProperty('--rows', String(rows));
    const body = document.createElement('div');
    body.className = 'gbody';
    body.append(...tiles.slice(i, i + per));
    block.append(body);
    blocks.push(block);
  }
  grid.replaceChildren(...blocks);
}

// The list is cut the same way; an even count keeps the rows' striping across blocks.
const LIST_BLOCK_ROWS = 64;
function fillListBlocks(list, rows) {
  nearBlocks.clear();
  for (let i = 0, n = 0; i < rows.length; i += LIST_BLOCK_ROWS, n++) {
    const block = document.createElement('div');
    block.className = 'lblock far';
    block.dataset.index = String(n);
    const count = Math.min(LIST_BLOCK_ROWS, rows.length - i);
    block.style.setProperty('--rows', String(count));
    const body = document.createElement('div');
    body.className = 'lbody';
    body.append(...rows.slice(i, i + LIST_BLOCK_ROWS));
    block.append(body);
    list.append(block);
  }
}

let sizer = null;
function sizeTiles() {
  const b = $('browser');
  if (!b || b.hidden || app.view !== 'grid') return;
  const cols = gridColumns();
  const grid = b.querySelector(':scope > .grid');
  if (grid && cols !== gridCols && order.length) {
    fillBlocks(grid, order.map((p) => rowEls.get(p)), cols);
    lazy.geom = null;
  }
}
function watchSize() {
  if (sizer || typeof ResizeObserver !== 'function') return;
  sizer = new ResizeObserver(() => {
    sizeTiles();
    lazy.geom = null;
    scanVisible();
  });
  $('browser').addEventListener('scroll', onBrowserScroll, { passive: true });
  sizer.observe($('browser'));
}

function updateActive() {
  const el = app.focus ? rowEls.get(app.focus) : null;
  if (el) $('browser').setAttribute('aria-activedescendant', el.id);
  else $('browser').removeAttribute('aria-activedescendant');
  for (const old of $('browser').querySelectorAll('.focused')) old.classList.remove('focused');
  el?.classList.add('focused');
}

// A selection change flips classes only: nothing is rebuilt and no image reloads.
// Only the rows whose state differs from what is shown are touched, so a click in a grid
// of thousands costs the few rows it changes.
let shownSel = new Set();
function markRow(path, on) {
  const el = rowEls.get(path);
  if (!el) return;
  el.classList.toggle('sel', on);
  el.setAttribute('aria-selected', String(on));
}
function syncSelection() {
  for (const path of shownSel) if (!app.selected.has(path)) markRow(path, false);
  for (const path of app.selected) if (!shownSel.has(path)) markRow(path, true);
  shownSel = new Set(app.selected);
  updateActive();
  renderStatus();
  renderToolbar();
  renderInspector();
  if (app.view === 'map') mods.map?.refreshSelection?.();
}

function setFocus(path) {
  app.focus = path;
  if (!path) return;
  if (metaCache.has(path)) {
    app.meta = metaCache.get(path);
    app.metaPath = path;
    app.metaError = null;
  } else loadMeta();
}

export function setSelection(paths, focus) {
  app.selected = new Set(paths);
  app.anchor = focus ?? paths[0] ?? null;
  setFocus(focus ?? paths[0] ?? null);
  syncSelection();
}

function applySelection(s) {
  app.selected = s.selected;
  app.anchor = s.anchor;
  if (s.focus !== app.focus) setFocus(s.focus);
  syncSelection();
}

function onRowClick(e, path) {
  applySelection(clickSelection(app, path, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }, order));
}

export function selectAll() {
  app.selected = new Set(order);
  syncSelection();
}

function moveByKey(e) {
  if (app.view === 'map' || !order.length) return false;
  const columns = app.view === 'grid' ? Math.max(1, gridCols) : 1;
  const target = keyTarget(e.key, order.indexOf(app.focus), order.length, columns, rtl());
  if (target < 0) return false;
  applySelection(keySelection(app, target, e.shiftKey, order));
  revealRow(rowEls.get(order[target]));
  return true;
}

function rowMenu(path, at) {
  if (!app.selected.has(path)) setSelection([path], path);
  const paths = selectedPaths();
  const items = [
    { text: t('ui.preview'), enabled: paths.length === 1, action: () => lightbox(app.byPath.get(path)) },
    lib.reveal ? { text: t(revealKey()), action: () => revealFile(path) } : null,
    { text: t('ui.copyPath'), action: () => copyText(paths.join('\n')) },
  ];
  if (toolsMenuItems().some((it) => it && it !== '-')) {
    items.push('-', hasTool('dates') ? { text: t('ui.editDate'), action: () => openTool('dates') } : null,
      hasTool('location') ? { text: t('ui.editLocation'), action: () => openTool('location') } : null,
      hasTool('clean') ? { text: dots(t('app.toolClean')), action: () => openTool('clean') } : null,
      { text: t('ui.more'), items: toolsMenuItems() });
  }
  items.push('-', { text: t('app.removeFromList'), action: () => removeFromList(paths) });
  popupMenu(items, at);
}

function revealKey() {
  return lib.revealKey?.() ?? (OS() === 'mac' ? 'ui.revealMac' : OS() === 'windows' ? 'ui.revealWin' : 'ui.revealLinux');
}

async function copyText(text) {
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
  mods.map?.removePaths?.(paths);
  renderSidebar();
  renderToolbar();
  render();
  renderInspector(true);
}

export function invalidateMeta(paths) {
  for (const p of paths) metaCache.delete(p);
}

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
  renderSidebar();
  render();
  if (paths.includes(app.focus)) loadMeta();
  renderInspector(true);
  if (app.view === 'map') mods.map?.refreshMap?.();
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
  render();
  renderInspector(true);
}

export function setView(v, { quiet } = {}) {
  if (v === 'map' && !mods.map) v = 'grid';
  app.view = v;
  if (!quiet) settings.set('view', v);
  renderToolbar();
  render();
  if (v === 'map' && app.items.length) mods.map?.showMap?.($('photoMap'), $('mapSide'));
}

// ---------------------------------------------------------------------------------------
// Keys

// Which shortcuts have a feature behind them; the others stay unbound.
function features() {
  return { map: !!mods.map, export: hasTool('export'), dates: hasTool('dates'), location: hasTool('location'), settings: hasSettingsDialog() };
}

function openShortcuts() {
  settingsModule.openShortcuts?.({ os: OS(), has: features() });
}

function bindKeys() {
  keys.bindKeys({
    page: () => ({ os: OS(), view: app.view, focus: app.focus, selected: app.selected.size, filter: app.filter, has: features() }),
    blocked: () => !!(topModal() || document.querySelector('.lightbox') || document.querySelector('.menu.popup')),
    actions: {
      openFiles,
      openFolder,
      view: (v) => setView(v),
      settings: () => openSettings(),
      shortcuts: openShortcuts,
      export: () => openTool('export'),
      toggleInspector: () => toggleInspector(),
      toggleSidebar: () => toggleSidebar(),
      findFiles: () => $('fileFilter')?.focus(),
      selectAll,
      group: (index) => jumpGroupBy({ index }),
      groupStep: (step) => jumpGroupBy({ step }),
      clearFilter: () => {
        app.filter = '';
        const f = $('fileFilter');
        if (f) f.value = '';
        render();
      },
      clearSelection: () => setSelection([], null),
      remove: () => removeFromList(selectedPaths()),
      toInspector: () => $('inspector').querySelector('button, input, select')?.focus(),
      move: (_, e) => moveByKey(e),
      quickLook: () => {
        const r = app.byPath.get(app.focus);
        if (r) lightbox(r);
      },
    },
  });
}

// ---------------------------------------------------------------------------------------
// Inspector

let metaTimer = null;
let lastKey = null;
let staleTimer = null;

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
    renderInspector(true);
  }, 40);
}

export function renderInspector(force) {
  const root = $('inspector');
  if (!root) return;
  const sel = selectedPaths();
  const key = redrawKey({ selected: sel, focus: app.focus, metaPath: app.metaPath, bust, count: app.items.length });
  if (!force && key === lastKey) return;
  lastKey = key;
  if (!settings.get('inspector')) return;
  if (sel.length > 1) root.replaceChildren(multiView(sel));
  else if (app.focus && app.byPath.has(app.focus)) singleView(root, app.byPath.get(app.focus));
  else {
    root.replaceChildren(h('div.insp-empty', icon('info', 'big'),
      h('div.insp-empty-title', t('ui.noSelection')),
      h('div.insp-empty-text', t(app.items.length ? 'ui.selectToInspect' : 'app.inspectorEmpty'))));
  }
}

function previewUrl(r) {
  if (r.kind === 'raw') return thumbUrl(r.path);
  return fileUrl(r.path, true);
}

function singleView(root, r) {
  let view = root.querySelector('.insp-single');
  const same = view && view.dataset.path === r.path;
  const oldThumb = same ? view.querySelector('.insp-thumb') : null;
  const oldPreview = same ? view.querySelector('.insp-preview') : null;
  const turl = MEDIA_KINDS.has(r.kind) ? thumbUrl(r.path) : null;
  const thumb = oldThumb && oldThumb.dataset.url === String(turl) ? oldThumb : h('button.insp-thumb', {
    type: 'button', title: `${t('ui.preview')} (Space)`, dataset: { url: String(turl) }, onclick: () => lightbox(r),
  }, turl ? thumbImgPlain(r, turl) : kindIcon(r, 'kind-icon'));

  const facts1 = [r.dateTaken ? fmtDate(r.dateTaken) : '', cameraName(r.make, r.model)].filter(Boolean).join(' · ') || '—';
  const dims = r.width && r.height ? `${r.width} × ${r.height}` : '';
  const facts2 = [dims, fmtBytes(r.size), kindText(r.name)].filter(Boolean).join(' · ');
  const loc = r.lat != null
    ? h('div.insp-fact.loc', icon('pin'), h('span.ltr', fmtLatLon(r.lat, r.lon)))
    : h('div.insp-fact.loc.muted', icon('pinOff'), t('ui.noLocation'));
  const pinned = !!settings.get('pinPreview');
  const moreItems = [];
  for (const [key, id] of [['edit.title', 'edit'], ['app.toolTrack', 'track'], ['app.toolRename', 'rename'], ['app.toolWatermark', 'watermark'], ['export.run', 'export']]) {
    if (hasTool(id)) moreItems.push({ text: dots(t(key)), action: () => openTool(id, [r.path]) });
  }
  if (moreItems.length) moreItems.push('-');
  if (lib.reveal) moreItems.push({ text: t(revealKey()), action: () => revealFile(r.path) });
  moreItems.push({ text: t('app.saveCopy'), action: () => saveCopyAs(r.path) });
  if (hasTool('erase')) moreItems.push('-', { text: t('ui.eraseMetadata'), action: () => openTool('erase', [r.path]) });

  const head = h('div.insp-head', thumb,
    h('div.insp-info',
      h('div.insp-name.ltr', { title: r.path }, r.name),
      h('div.insp-fact', facts1),
      h('div.insp-fact', facts2),
      loc),
    h('div.insp-head-btns',
      h('button.icon-btn', { type: 'button', 'aria-pressed': String(pinned), title: t(pinned ? 'ui.hidePreview' : 'ui.showPreview'), onclick: togglePreview }, icon('eye')),
      h('button.icon-btn', { type: 'button', title: t('ui.more'), onclick: (e) => popupMenu(moreItems, e.currentTarget) }, icon('more'))));

  let preview = null;
  if (pinned) {
    const url = r.kind === 'video' ? fileUrl(r.path) : MEDIA_KINDS.has(r.kind) ? previewUrl(r) : null;
    preview = oldPreview && oldPreview.dataset.url === String(url) ? oldPreview : h('div.insp-preview', {
      title: t('app.zoom'), dataset: { url: String(url) }, onclick: () => lightbox(r),
    }, r.kind === 'video'
      ? h('video', { src: url, muted: true, controls: true, preload: 'metadata' })
      : url ? thumbImgPlain(r, url) : kindIcon(r, 'kind-icon'));
  }

  const actions = h('div.insp-actions');
  if (hasTool('dates')) actions.append(h('button.btn.small', { type: 'button', title: t('ui.editDate'), onclick: () => openTool('dates', [r.path]) }, noDots(t('copy.dates'))));
  if (hasTool('location')) actions.append(h('button.btn.small', { type: 'button', title: t('ui.editLocation'), onclick: () => openTool('location', [r.path]) }, noDots(t('app.toolLocation'))));
  if (typeof mods.editor?.openAddTag === 'function') {
    actions.append(h('button.btn.small', { type: 'button', onclick: () => mods.editor.openAddTag(r.path) }, noDots(t('ui.addTag'))));
  }
  if (hasTool('clean')) actions.append(h('button.btn.small', { type: 'button', onclick: () => openTool('clean', [r.path]) }, noDots(t('app.toolClean'))));

  const pane = tagPane(r);
  const next = h('div.insp-single', { dataset: { path: r.path } }, head, preview, actions.childNodes.length ? actions : null, pane);
  root.replaceChildren(next);
}

function thumbImgPlain(r, url) {
  const img = h('img', { alt: '', decoding: 'async', draggable: false });
  if (!shownThumbs.has(url)) img.classList.add('loading');
  img.addEventListener('load', () => {
    img.classList.remove('loading');
    shownThumbs.add(url);
  });
  img.addEventListener('error', () => img.replaceWith(kindIcon(r, 'kind-icon')));
  img.src = url;
  return img;
}

export function togglePreview() {
  settings.set('pinPreview', !settings.get('pinPreview'));
  renderInspector(true);
}

let currentGroupLabels = [];
let jumpedFor = null;
export function currentGroups() {
  return currentGroupLabels.slice();
}

function activeView() {
  const id = settings.get('tagView');
  if (!id || !mods.views) return null;
  return (settings.get('tagViews') || []).find((v) => v.id === id) || null;
}

function tagPane(r) {
  const pane = h('div.tagpane');
  const meta = app.meta;
  if (!meta) {
    if (app.metaError && app.metaPath === r.path) {
      if (app.metaError.includes('EXIFTOOL_NOT_FOUND')) {
        pane.append(h('div.pane-error', h('p', t('app.engineMissing')),
          hasSettingsDialog() ? h('button.btn', { type: 'button', onclick: () => openSettings('engine') }, t('app.settings')) : null));
      } else pane.append(h('div.pane-error', h('p', app.metaError)));
    } else pane.append(h('div.pane-wait', h('span.spinner'), t('engine.reading')));
    return pane;
  }
  const stale = app.metaPath !== r.path;
  const view = activeView();
  const basic = !!settings.get('basic');
  const editableOnly = !!settings.get('editableOnly');
  const numeric = !!settings.get('numericValues');
  const favs = settings.get('favTags') || [];
  const { groups, count } = buildGroups(meta, { search: tagSearch, editableOnly, basic, view, favorites: favs });
  currentGroupLabels = groups.map((g) => g.label);

  const search = h('input.search#tagSearch', {
    type: 'search', placeholder: t('ui.search'), 'aria-label': t('result.search'), value: tagSearch, spellcheck: false,
    oninput: () => {
      tagSearch = search.value;
      redrawTags();
    },
  });
  const groupSelect = h('select.group-select', { title: t('ui.goToGroup'), 'aria-label': t('ui.goToGroup'), onchange: () => jumpToGroup(groupSelect.value) },
    groups.map((g) => h('option', { value: g.label }, `${g.label === FAVORITES ? `★ ${t('ui.favorites')}` : g.label} (${fmtNumber(g.tags.length)})`)));
  const allFolded = groups.length > 0 && groups.every((g) => closedGroups.has(g.label));
  const foldBtn = h('button.btn.small', { type: 'button', onclick: () => toggleAllGroups() }, t(allFolded ? 'ui.expandAll' : 'ui.collapseAll'));
  const basicSwitch = view ? null : h('div.seg.small', { role: 'radiogroup' },
    h('button.seg-btn', { type: 'button', role: 'radio', 'aria-checked': String(basic), onclick: () => setBasic(true) }, t('app.basic')),
    h('button.seg-btn', { type: 'button', role: 'radio', 'aria-checked': String(!basic), onclick: () => setBasic(false) }, t('app.advanced')));
  const viewsBtn = typeof mods.views?.viewsButton === 'function' ? mods.views.viewsButton(() => renderInspector(true), meta) : null;
  const numBtn = h('button.btn.small.num-btn', {
    type: 'button', 'aria-pressed': String(numeric), title: t(numeric ? 'ui.showReadable' : 'ui.showNumbers'),
    onclick: () => {
      settings.set('numericValues', !numeric);
      metaCache.clear();
      loadMeta();
      renderInspector(true);
    },
  }, '123');
  const editableBox = h('label.check', h('input', {
    type: 'checkbox', checked: editableOnly, onchange: (e) => { settings.set('editableOnly', e.target.checked); redrawTags(); },
  }), t('app.editableOnly'));

  const tagCol = clamp(Number(settings.get('tagCol')) || 42, 25, 70);
  const grip = h('span.col-grip', { 'aria-hidden': 'true' });
  const colHead = h('div.tag-head', h('span.th-tag', t('ui.tag'), grip), h('span.th-value', t('ui.value')));

  const list = h('div.tag-list#tagList', { tabIndex: -1, style: { '--tag-col': `${tagCol}%` } });
  if (meta.readOnly) list.append(h('div.locked', icon('lock'), t('app.fileLocked')));
  for (const g of groups) {
    const folded = closedGroups.has(g.label) && !tagSearch.trim();
    list.append(h(`button.group-head${folded ? '.folded' : ''}`, {
      type: 'button', dataset: { group: g.label }, 'aria-expanded': String(!folded),
      onclick: () => {
        if (closedGroups.has(g.label)) closedGroups.delete(g.label);
        else closedGroups.add(g.label);
        redrawTags();
      },
    }, icon('chevronDown', 'chev'), h('span.glabel', g.label === FAVORITES ? ['★ ', t('ui.favorites')] : g.label), h('span.gcount', fmtNumber(g.tags.length))));
    if (folded) continue;
    g.tags.forEach((tag, i) => list.append(tagRow(meta, tag, favs, g.marks?.[i])));
  }
  // A view whose tags the file lacks still keeps the favourites above the empty table.
  if (!count) list.append(h('div.nothing', t('result.nothingFound')));
  if (stale) {
    clearTimeout(staleTimer);
    staleTimer = setTimeout(() => list.classList.add('stale'), 150);
  }
  list.addEventListener('scroll', () => {
    const top = list.getBoundingClientRect().top;
    const heads = [...list.querySelectorAll('.group-head')];
    const i = groupAtTop(heads.map((el) => el.getBoundingClientRect().top), top);
    if (i >= 0) groupSelect.value = heads[i].dataset.group;
  }, { passive: true });
  list.addEventListener('keydown', (e) => {
    const rows = [...list.querySelectorAll('.tag-row[tabindex]')];
    const i = rows.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = i < 0 ? 0 : clamp(i + (e.key === 'ArrowDown' ? 1 : -1), 0, rows.length - 1);
      rows[n]?.focus();
    } else if (e.key === 'Enter' && i >= 0) {
      e.preventDefault();
      rows[i].click();
    }
  });
  grip.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    grip.setPointerCapture(e.pointerId);
    const move = (ev) => {
      const r2 = colHead.getBoundingClientRect();
      const x = rtl() ? r2.right - ev.clientX : ev.clientX - r2.left;
      const v = clamp(Math.round((x / r2.width) * 100), 25, 70);
      settings.set('tagCol', v);
      pane.style.setProperty('--tag-col', `${v}%`);
      list.style.setProperty('--tag-col', `${v}%`);
    };
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  });
  grip.addEventListener('dblclick', () => {
    settings.set('tagCol', 42);
    pane.style.setProperty('--tag-col', '42%');
    list.style.setProperty('--tag-col', '42%');
  });
  pane.style.setProperty('--tag-col', `${tagCol}%`);
  pane.append(
    h('div.tag-tools', search, groupSelect, foldBtn),
    h('div.tag-tools', basicSwitch, viewsBtn, numBtn, editableBox, h('span.tag-count', t('ui.tagsCount', { count: fmtNumber(count) }))),
    colHead, list);
  if (!stale && jumpedFor !== app.metaPath) {
    jumpedFor = app.metaPath;
    if (lastGroup && currentGroupLabels.includes(lastGroup)) requestAnimationFrame(() => scrollToGroup(lastGroup));
  }
  return pane;
}

function tagRow(meta, tag, favs, mark) {
  const editable = isEditable(tag, meta);
  const viewOnly = !editable && tag.binary != null;
  const value = valueText({ ...tag, binaryLabel: t('result.binary') }, fmtBytes);
  const open = () => {
    if (window.getSelection?.().toString()) return;
    mods.editor?.openTagEditor?.(meta, tag, { writable: editable });
  };
  const canOpen = (editable || viewOnly) && typeof mods.editor?.openTagEditor === 'function' && mods.editor.canEdit?.(tag) !== false;
  const isFav = favs.includes(tag.name);
  const row = h(`div.tag-row${editable ? '.editable' : ''}`, {
    tabIndex: canOpen ? -1 : null,
    title: `${tag.group1}:${tag.name}\n${value}\n${t(editable ? 'app.clickToEdit' : 'app.readOnly')}`,
    onclick: canOpen ? open : null,
  },
  h('span.tg-name.ltr', tag.name, mark ? h('span.gmark', ` ${mark}`) : null),
  h('span.tvalue', { dir: 'auto' }, value),
  h('span.tpen', editable && canOpen ? h('button.icon-btn.tiny', { type: 'button', title: t('app.editTag', { tag: tag.name }), onclick: (e) => { e.stopPropagation(); open(); } }, icon('pen')) : null),
  h('span.tacts',
    h(`button.icon-btn.tiny.star${isFav ? '.on' : ''}`, {
      type: 'button', title: t(isFav ? 'ui.removeFavorite' : 'ui.addFavorite'),
      onclick: (e) => {
        e.stopPropagation();
        const list = settings.get('favTags') || [];
        settings.set('favTags', isFav ? list.filter((n) => n !== tag.name) : [...list, tag.name]);
        redrawTags();
      },
    }, icon('star')),
    h('button.icon-btn.tiny', { type: 'button', title: t('result.copy'), onclick: (e) => { e.stopPropagation(); copyText(value); } }, icon('copy')),
    editable ? h('button.icon-btn.tiny.danger', { type: 'button', title: t('terminal.delete'), onclick: (e) => { e.stopPropagation(); deleteTag(meta.path, tag); } }, icon('trash')) : null));
  return row;
}

async function deleteTag(path, tag) {
  const ok = await confirmBox(t('app.deleteTagTitle'), t('app.deleteTagText', { tag: tag.name }), t('terminal.delete'), true);
  if (!ok) return;
  try {
    const res = await invoke('delete_tags', { paths: [path], keys: [`${tag.group1}:${tag.name}`], opts: writeOpts() });
    const r = Array.isArray(res) ? res[0] : null;
    if (r?.ok) toast(t('app.saved'));
    else toast(resultText(r?.message), true);
  } catch (e) {
    toast(resultText(String(e)), true);
  }
  await refreshItems([path]);
}

function resultText(msg) {
  if (typeof lib.resultMessage === 'function') return lib.resultMessage(msg);
  const keys = { UNCHANGED: 'app.unchanged', CANCELLED: 'app.cancelled', NO_MATCH: 'gpx.noMatch', NO_DATE: 'rename.noDate', EXISTS: 'app.exists', EXIFTOOL_NOT_FOUND: 'app.engineMissing', READ_ONLY: 'ui.readOnlyFile' };
  return keys[msg] ? t(keys[msg]) : String(msg ?? '');
}

function setBasic(on) {
  settings.set('basic', on);
  redrawTags();
}

function redrawTags() {
  const hadSearch = document.activeElement?.id === 'tagSearch';
  const pos = hadSearch ? document.activeElement.selectionStart : 0;
  const scroller = $('tagList');
  const top = scroller?.scrollTop ?? 0;
  renderInspector(true);
  const next = $('tagList');
  if (next) next.scrollTop = top;
  if (hadSearch) {
    const s = $('tagSearch');
    s?.focus();
    s?.setSelectionRange(pos, pos);
  }
}

function scrollToGroup(label) {
  const list = $('tagList');
  const head = list && [...list.querySelectorAll('.group-head')].find((el) => el.dataset.group === label);
  if (!head) return;
  list.scrollTop += head.getBoundingClientRect().top - list.getBoundingClientRect().top;
  const sel = list.parentElement.querySelector('.group-select');
  if (sel) sel.value = label;
}

export function jumpToGroup(label) {
  if (!label) return;
  closedGroups.delete(label);
  lastGroup = label;
  redrawTags();
  requestAnimationFrame(() => scrollToGroup(label));
}

export function jumpGroupBy(how) {
  const cur = document.querySelector('#inspector .group-select')?.value ?? null;
  const target = groupJump(currentGroupLabels, cur, how);
  if (target) jumpToGroup(target);
}

export function toggleAllGroups(open) {
  const all = currentGroupLabels;
  const allFolded = all.length > 0 && all.every((g) => closedGroups.has(g));
  const unfold = open ?? allFolded;
  for (const g of all) {
    if (unfold) closedGroups.delete(g);
    else closedGroups.add(g);
  }
  redrawTags();
}

function multiView(paths) {
  const recs = paths.map((p) => app.byPath.get(p)).filter(Boolean);
  const total = recs.reduce((s, r) => s + (Number(r.size) || 0), 0);
  const closed = new Set(settings.get('closedSections') || []);
  const section = (id, key, body) => {
    const open = !closed.has(id);
    const el = h(`section.msec${open ? '' : '.folded'}`, { id },
      h('button.msec-head', {
        type: 'button', 'aria-expanded': String(open),
        onclick: () => {
          const cur = new Set(settings.get('closedSections') || []);
          if (cur.has(id)) cur.delete(id);
          else cur.add(id);
          settings.set('closedSections', [...cur]);
          renderInspector(true);
        },
      }, icon('chevronDown', 'chev'), t(key)),
      open ? h('div.msec-body', body) : null);
    return el;
  };
  const stack = h('div.stack', recs.slice(0, 3).map((r, i) => h('div.stack-item', { style: { '--i': String(i) } },
    MEDIA_KINDS.has(r.kind) ? thumbImgPlain(r, thumbUrl(r.path)) : kindIcon(r, 'kind-icon'))));
  const withLoc = recs.filter((r) => r.lat != null).length;
  const noDate = recs.filter((r) => !r.dateTaken).length;
  const action = (key, id, min = 1, danger = false) => (hasTool(id) ? h(`button.action-row${danger ? '.danger' : ''}`, {
    type: 'button', disabled: recs.length < min, onclick: () => openTool(id, paths),
  }, dots(t(key))) : null);
  const section2 = (id, key, body) => (body.some(Boolean) ? section(id, key, body) : null);
  const parts = [
    h('div.multi-head', stack, h('div', h('div.multi-title', t('terminal.selected', { count: fmtNumber(recs.length) })), h('div.muted', fmtBytes(total)))),
    section('summary', 'ui.summary', h('dl.counts',
      h('dt', t('map.withLocation')), h('dd', fmtNumber(withLoc)),
      h('dt', t('map.noLocation')), h('dd', fmtNumber(recs.length - withLoc)),
      h('dt', t('map.noDate')), h('dd', fmtNumber(noDate)))),
  ];
  if (hasTool('edit')) {
    const presets = (settings.get('editPresets') || []).slice(0, 8);
    parts.push(
      section('presets', 'ui.presets', [
        presets.length
          ? h('div.preset-list', presets.map((p) => h('button.btn.small', { type: 'button', onclick: () => mods.tools.applyPreset?.(p, paths) }, p.name)))
          : h('p.hint', t('ui.presetsHint')),
        h('button.action-row', { type: 'button', onclick: () => openTool('edit', paths) }, t('ui.newPreset')),
        hasTool('watermark') ? h('button.action-row', { type: 'button', onclick: () => openTool('watermark', paths) }, t('ui.watermarkTemplates')) : null,
      ]));
  }
  parts.push(
    section2('batch', 'ui.batchTools', [action('edit.title', 'edit'), action('copy.dates', 'dates'), action('app.toolLocation', 'location'),
      action('app.toolTrack', 'track'), action('app.toolRename', 'rename'), action('app.toolCopy', 'copy', 2), action('tk.title', 'takeout')]),
    section2('share', 'ui.shareExport', [action('app.toolClean', 'clean'), action('app.toolWatermark', 'watermark'), action('export.run', 'export')]));
  parts.push(h('div.multi-foot',
    h('button.action-row', { type: 'button', onclick: () => removeFromList(paths) }, t('app.removeFromList')),
    hasTool('erase') ? h('button.action-row.danger', { type: 'button', onclick: () => openTool('erase', paths) }, t('ui.eraseMetadata')) : null));
  return h('div.insp-multi', parts);
}

// ---------------------------------------------------------------------------------------
// Quick Look

export function lightbox(start) {
  if (!start || document.querySelector('.lightbox')) return;
  const begin = quickLookStart(visibleItems(), start.path);
  if (!begin) return;
  const { list } = begin;
  let idx = begin.index;
  let zoom = 1;
  let panX = 0;
  let panY = 0;
  let natW = 0;
  let natH = 0;
  const stage = h('div.lb-stage');
  const title = h('div.lb-title');
  const pos = h('span.lb-pos');
  const pct = h('span.lb-zoom');
  let media = null;
  const fit = () => {
    const sw = stage.clientWidth;
    const sh = stage.clientHeight;
    if (!natW || !natH) return { w: sw, h: sh, s: 1 };
    const s = Math.min(sw / natW, sh / natH, 1);
    return { w: natW * s, h: natH * s, s };
  };
  const maxZoom = () => (natW ? 8 / fit().s : 8);
  const apply = () => {
    if (!media || media.tagName === 'VIDEO') return;
    const f = fit();
    const w = f.w * zoom;
    const hh = f.h * zoom;
    const mx = Math.max(0, (w - stage.clientWidth) / 2);
    const my = Math.max(0, (hh - stage.clientHeight) / 2);
    panX = clamp(panX, -mx, mx);
    panY = clamp(panY, -my, my);
    media.style.width = `${f.w}px`;
    media.style.height = `${f.h}px`;
    media.style.transform = `translate(${panX}px, ${panY}px) scale(${zoom})`;
    pct.textContent = `${Math.round(zoom * f.s * 100)} %`;
  };
  const zoomAt = (factor, cx, cy) => {
    const r = stage.getBoundingClientRect();
    const px = (cx ?? r.left + r.width / 2) - (r.left + r.width / 2);
    const py = (cy ?? r.top + r.height / 2) - (r.top + r.height / 2);
    const next = clamp(zoom * factor, 1, maxZoom());
    const k = next / zoom;
    // Keep the point under the pointer where it is.
    panX = px - (px - panX) * k;
    panY = py - (py - panY) * k;
    zoom = next;
    if (zoom === 1) panX = panY = 0;
    apply();
  };
  const show = () => {
    const r = list[idx];
    zoom = 1;
    panX = panY = 0;
    natW = natH = 0;
    if (r.kind === 'video') media = h('video.lb-media', { src: fileUrl(r.path), controls: true, autoplay: true });
    else {
      media = h('img.lb-media', { alt: '', src: r.kind === 'raw' ? thumbUrl(r.path) : fileUrl(r.path, true), draggable: false });
      media.addEventListener('load', () => {
        natW = media.naturalWidth;
        natH = media.naturalHeight;
        apply();
      });
      media.addEventListener('error', () => media.replaceWith(kindIcon(r, 'kind-icon big')));
    }
    stage.replaceChildren(media);
    title.replaceChildren(h('span.lb-name.ltr', r.name),
      h('span.lb-meta', r.dateTaken ? fmtDate(r.dateTaken) : t('ui.noDateTaken')),
      h('span.lb-meta.ltr', r.lat != null ? fmtLatLon(r.lat, r.lon) : t('ui.noLocation')));
    pos.textContent = list.length > 1 ? `${idx + 1} / ${list.length}` : '';
    pct.textContent = '100 %';
    apply();
  };
  const go = (d) => {
    idx = (idx + d + list.length) % list.length;
    setSelection([list[idx].path], list[idx].path);
    show();
  };
  const close = () => {
    window.removeEventListener('keydown', onKey, true);
    box.remove();
    $('browser').focus({ preventScroll: true });
  };
  const onKey = (e) => {
    if (topModal()) return;
    const k = e.key;
    let done = true;
    if (k === 'Escape' || k === ' ') close();
    else if (k === 'ArrowLeft' || k === 'ArrowUp') go(rtl() && k === 'ArrowLeft' ? 1 : -1);
    else if (k === 'ArrowRight' || k === 'ArrowDown') go(rtl() && k === 'ArrowRight' ? -1 : 1);
    else if (k === '+' || k === '=') zoomAt(1.25);
    else if (k === '-') zoomAt(1 / 1.25);
    else if (k === '0') {
      zoom = 1;
      panX = panY = 0;
      apply();
    } else done = false;
    if (done) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  stage.addEventListener('wheel', (e) => {
    if (!media || media.tagName === 'VIDEO') return;
    e.preventDefault();
    if (e.ctrlKey) zoomAt(Math.exp(-e.deltaY / 100), e.clientX, e.clientY);
    else if (zoom > 1 && Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      panX -= e.deltaX;
      apply();
    } else if (e.deltaY) zoomAt(e.deltaY < 0 ? 1.15 : 1 / 1.15, e.clientX, e.clientY);
  }, { passive: false });
  stage.addEventListener('dblclick', (e) => {
    if (zoom > 1) {
      zoom = 1;
      panX = panY = 0;
      apply();
    } else zoomAt(natW ? 1 / fit().s : 2, e.clientX, e.clientY);
  });
  stage.addEventListener('pointerdown', (e) => {
    if (e.target === stage && zoom === 1) {
      close();
      return;
    }
    if (zoom === 1) return;
    stage.setPointerCapture(e.pointerId);
    let lx = e.clientX;
    let ly = e.clientY;
    const move = (ev) => {
      panX += ev.clientX - lx;
      panY += ev.clientY - ly;
      lx = ev.clientX;
      ly = ev.clientY;
      apply();
    };
    const up = () => {
      stage.removeEventListener('pointermove', move);
      stage.removeEventListener('pointerup', up);
    };
    stage.addEventListener('pointermove', move);
    stage.addEventListener('pointerup', up);
  });
  const btn = (name, key, fn) => h('button.icon-btn', { type: 'button', title: t(key), 'aria-label': t(key), onclick: fn }, icon(name));
  const box = h('div.lightbox', { role: 'dialog', 'aria-modal': 'true' },
    h('div.lb-bar', title, h('span.tb-spacer'), pos, pct,
      btn('zoomOut', 'app.zoom', () => zoomAt(1 / 1.25)), btn('zoomIn', 'app.zoom', () => zoomAt(1.25)), btn('close', 'ui.close', close)),
    stage,
    list.length > 1 ? h('button.lb-nav.prev', { type: 'button', onclick: () => go(-1) }, icon(rtl() ? 'chevron' : 'chevronLeft')) : null,
    list.length > 1 ? h('button.lb-nav.next', { type: 'button', onclick: () => go(1) }, icon(rtl() ? 'chevronLeft' : 'chevron')) : null);
  document.body.appendChild(box);
  window.addEventListener('keydown', onKey, true);
  show();
}

export { closeMenu, isRtl };

// The document runs the page; tests and tools that import the module do not.
if (globalThis.document?.getElementById('app') && !globalThis.__QUARLO_NO_INIT__) init();
