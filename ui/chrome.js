// The window around the browser: the layout (sidebar, inspector and their widths, the tile size),
// the toolbar and its menus, the sidebar's sources, the status bar with the ExifTool badge, and
// the empty state. What the tools, the settings and the other views offer is passed in.

import * as lib from './lib.js';
import { h, icon, popupMenu, toast } from './dom.js';
import { t, applyStatic, fmtNumber, noDots, dots } from './i18n.js';
import { guideUrl, screenTopic, GUIDE_MENU } from './help.js';
import { settings } from './settings.js';
import { keyLabel } from './keys.js';
import { sidebarCounts, folderName, baseName, clamp } from './browser-rules.js';
import { app, setSource, setFilter, setSort, setView as showView } from './state.js';
import { addPaths, openFiles, openFolder } from './intake.js';

const $ = (id) => document.getElementById(id);
const OS = () => document.documentElement.dataset.os || 'mac';
const rtl = () => document.documentElement.dir === 'rtl';

// From the page's wiring: hasTool(id), hasTools(), openTool(id), hasSettingsDialog(),
// openSettings(section), openShortcuts(), quickLook(record), presetsMenu(anchor) or null,
// accountButton() or null, hasMap(), tileSizeChanged(), inspectorShown().
let page = {
  hasTool: () => false, hasTools: () => false, openTool: () => {}, hasSettingsDialog: () => false, openSettings: () => {},
  openShortcuts: () => {}, quickLook: () => {}, presetsMenu: null, accountButton: null,
  hasMap: () => false, tileSizeChanged: () => {}, inspectorShown: () => {},
};
export function bindChrome(deps) {
  page = { ...page, ...deps };
}

// ---------------------------------------------------------------------------------------
// Layout

export function applyLayout() {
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
  page.inspectorShown();
}

export function bindSplitters() {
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
    page.tileSizeChanged();
  });
}

// The map view only exists when its module does.
export function setView(v, opts) {
  showView(v === 'map' && !page.hasMap() ? 'grid' : v, opts);
}

// ---------------------------------------------------------------------------------------
// Toolbar and menus

// The static labels, the toolbar, the sidebar, the status bar and the empty state, in the
// current language.
export function buildChrome() {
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
}

function tbButton(name, title, onclick, { pressed, label, cls, disabled } = {}) {
  return h(`button.tb-btn${cls ? `.${cls}` : ''}`, {
    type: 'button', title, 'aria-label': title, onclick, disabled: !!disabled,
    'aria-pressed': pressed == null ? null : String(!!pressed),
  }, icon(name), label ? h('span.tb-label', label) : null);
}

// The tools menu of the toolbar and of a file's context menu.
export function toolsMenuItems() {
  const { hasTool, hasTools, openTool } = page;
  if (!hasTools()) return [];
  const n = app.selected.size;
  const e = (key, id, min = 1) => (hasTool(id) ? { text: dots(t(key)), enabled: n >= min, action: () => openTool(id) } : null);
  return [
    e('edit.title', 'edit'), e('copy.dates', 'dates'), e('app.toolLocation', 'location'), e('app.toolTrack', 'track'),
    e('app.toolCopy', 'copy', 2), e('app.toolRename', 'rename'), e('tk.title', 'takeout'), e('bk.title', 'backups'), '-',
    e('app.toolClean', 'clean'), e('app.toolWatermark', 'watermark'), e('export.run', 'export'), '-',
    e('ui.eraseMetadata', 'erase'),
    hasTool('erase') ? { text: t('ui.removeLocation'), enabled: n >= 1, action: () => openTool('erase', undefined, { gpsOnly: true }) } : null,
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

function mainMenu(anchor) {
  const { hasSettingsDialog, openSettings } = page;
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
    { text: t('ui.shortcuts'), accel: keyLabel('/'), action: () => page.openShortcuts() },
    docs ? { text: t('ui.docs'), action: () => Promise.resolve(lib.openUrl?.(docs)).catch(() => {}) } : null,
    hasSettingsDialog() ? '-' : null,
    hasSettingsDialog() ? { text: t('ui.aboutApp'), action: () => openSettings('about') } : null,
  ], anchor);
}

function viewSwitch() {
  const views = [['grid', 'grid', 'app.viewGrid'], ['list', 'list', 'app.viewList']];
  if (page.hasMap()) views.push(['map', 'map', 'app.viewMap']);
  return h('div.seg', { role: 'radiogroup' }, views.map(([v, ic, key]) => h('button.seg-btn', {
    type: 'button', role: 'radio', 'aria-checked': String(app.view === v), title: t(key), 'aria-label': t(key),
    onclick: () => setView(v),
  }, icon(ic))));
}

function fileFilter() {
  const input = h('input.search#fileFilter', {
    type: 'search', placeholder: t('ui.search'), 'aria-label': t('app.filterFiles'), value: app.filter, spellcheck: false,
    oninput: () => setFilter(input.value),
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
    if (r) page.quickLook(r);
  }, { disabled: !app.focus }));
  if (typeof page.presetsMenu === 'function') items.push(tbButton('tag', t('ui.presets'), (e) => page.presetsMenu(e.currentTarget)));
  if (toolsMenuItems().some((it) => it && it !== '-')) items.push(tbButton('more', t('ui.more'), (e) => popupMenu(toolsMenuItems(), e.currentTarget), { disabled: !n }));
  items.push(tbButton('inspector', `${t(settings.get('inspector') ? 'ui.hideInspector' : 'ui.showInspector')} (Ctrl+I)`, () => toggleInspector(), { pressed: !!settings.get('inspector') }));
  // The account button is absent when the build has no sign-in and nobody is signed in.
  const accountBtn = typeof page.accountButton === 'function' ? page.accountButton() : null;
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

// ---------------------------------------------------------------------------------------
// Sidebar, status bar, empty state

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

export function renderStatus() {
  const el = $('statusText');
  if (!el) return;
  const count = app.items.length;
  if (!count) el.textContent = '';
  else if (app.selected.size) el.textContent = t('ui.selectedOf', { selected: fmtNumber(app.selected.size), count: fmtNumber(count) });
  else el.textContent = t('ui.items', { count: fmtNumber(count) });
  $('zoomBox').hidden = !(app.view === 'grid' && count);
}

export function renderBadge() {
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
    el.onclick = () => page.openSettings('engine');
  }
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
