// The page's composition root: start-up, the key bindings and the wiring. The state lives in
// state.js and announces its changes; the views (chrome.js, browser.js, inspector.js,
// quicklook.js) draw it and subscribe to those changes here; intake.js brings files in. The
// feature modules (modules.js) are loaded at start-up and handed to the views that offer them.

import * as lib from './lib.js';
import { topModal } from './dom.js';
import { setLanguage, systemLanguage, lang } from './i18n.js';
import { settings } from './settings.js';
import * as keys from './keys.js';
import { applyScheme } from './theme.js';
import { loadFeatures } from './modules.js';
import * as state from './state.js';
import * as intake from './intake.js';
import * as chrome from './chrome.js';
import * as browser from './browser.js';
import * as inspector from './inspector.js';
import { lightbox } from './quicklook.js';

const { app } = state;
const { invoke, listen } = lib;
const $ = (id) => document.getElementById(id);
const OS = () => document.documentElement.dataset.os || 'mac';

// Feature modules by name (see modules.js); null for one that failed to load. The map view and
// its module have not landed: its hooks stay unset.
let mods = {};

// A tool whose dialog has not landed stays out of every menu and shortcut.
const hasTool = (id) => !!mods.tools?.hasTool(id);
const hasTools = () => (mods.tools?.TOOL_IDS ?? []).some(hasTool);
export function openTool(id, paths, opts) {
  if (hasTool(id)) mods.tools.openTool(id, paths ?? state.selectedPaths(), opts);
}
const hasSettingsDialog = () => typeof mods.settingsDialog?.openSettings === 'function';
function openSettings(section) {
  if (hasSettingsDialog()) mods.settingsDialog.openSettings(section);
}

// Presets belong to the edit tool but open from the toolbar and the inspector too; their module
// loads on first use like a tool page.
const presets = () => import('./tools/presets.js');

// Which shortcuts have a feature behind them; the others stay unbound.
function features() {
  return { map: !!mods.map, export: hasTool('export'), dates: hasTool('dates'), location: hasTool('location'), settings: hasSettingsDialog() };
}

function openShortcuts() {
  keys.openShortcuts({ os: OS(), has: features() });
}

function bindViews() {
  const tools = { hasTool, openTool };
  intake.bindIntake({ ...tools, showInspector: () => chrome.toggleInspector(true) });
  chrome.bindChrome({
    ...tools,
    hasTools,
    hasSettingsDialog,
    openSettings,
    openShortcuts,
    quickLook: lightbox,
    presetsMenu: mods.tools ? (anchor) => presets().then((m) => m.presetsMenu(anchor, undefined, tools)) : null,
    accountButton: typeof mods.account?.accountButton === 'function' ? () => mods.account.accountButton() : null,
    hasMap: () => !!mods.map,
    tileSizeChanged: browser.resizeTiles,
    inspectorShown: () => inspector.renderInspector(true),
  });
  browser.bindBrowserTools(tools);
  inspector.bindInspector({
    ...tools,
    applyPreset: mods.tools ? (preset, paths) => presets().then((m) => m.applyPreset(preset, paths)) : null,
    hasSettingsDialog,
    openSettings,
    editor: mods.editor,
    tagViews: mods.tagViews,
  });
  mods.settingsDialog?.bindSettings?.({ relabel });
  mods.gmaps?.bindMaps?.({ openSettings });
}

// What each change of the state redraws, in this order.
function subscribe() {
  const map = (fn) => () => {
    if (app.view === 'map') fn();
  };
  const inspect = () => inspector.renderInspector();
  const on = (topic, ...fns) => fns.forEach((fn) => state.onChange(topic, fn));
  on('items', chrome.renderSidebar, chrome.renderToolbar, browser.render, chrome.renderStatus, inspect,
    (d) => (d?.removed ? mods.map?.removePaths?.(d.removed) : app.view === 'map' && mods.map?.refreshMap?.()));
  on('shown', browser.render, chrome.renderStatus, inspect);
  on('records', chrome.renderSidebar, browser.render, chrome.renderStatus, inspect, map(() => mods.map?.refreshMap?.()));
  on('selection', browser.showSelection, chrome.renderStatus, chrome.renderToolbar, inspect,
    map(() => mods.map?.refreshSelection?.()));
  on('meta', () => inspector.renderInspector(true));
  on('view', chrome.renderToolbar, browser.render, chrome.renderStatus, inspect,
    () => app.view === 'map' && app.items.length && mods.map?.showMap?.($('photoMap'), $('mapSide')));
  on('engine', chrome.renderBadge);
}

// ---------------------------------------------------------------------------------------
// Start-up

export async function init() {
  applyScheme();
  Promise.resolve(lib.appVersion()).then((v) => { app.version = v ?? null; }).catch(() => {});
  window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', () => {
    if (settings.get('theme') === 'system') applyScheme();
  });
  await setLanguage(settings.get('lang') || systemLanguage());
  state.setLocale(lang);
  invoke('set_local_offset', { minutes: -new Date().getTimezoneOffset() }).catch(() => {});
  mods = await loadFeatures();
  bindViews();
  subscribe();
  app.view = ['grid', 'list', 'map'].includes(settings.get('view')) ? settings.get('view') : 'grid';
  if (app.view === 'map' && !mods.map) app.view = 'grid';
  app.sort = settings.get('sort') || { key: 'name', dir: 1 };
  chrome.applyLayout();
  intake.bindDrops();
  bindKeys();
  browser.bindBrowser();
  chrome.bindSplitters();
  chrome.buildChrome();
  inspector.renderInspector(true);
  chrome.setView(app.view, { quiet: true });
  state.checkEngine();
  if (mods.account?.loadAccount) {
    Promise.resolve(mods.account.loadAccount()).catch(() => {});
    mods.account.onAccountChange?.(() => {
      chrome.renderSidebar();
      inspector.renderInspector(true);
      chrome.renderToolbar();
    });
  }
  const marks = settings.get('folderMarks');
  if (marks && typeof marks === 'object' && Object.keys(marks).length) {
    invoke('bookmark_resolve', { bookmarks: Object.values(marks) }).catch(() => {});
  }
  try {
    const paths = await invoke('initial_paths', {});
    if (Array.isArray(paths) && paths.length) await intake.addPaths(paths);
  } catch (e) {
    console.error('initial_paths:', e);
  }
  // The listener is in place before the native queue is taken, so no intent is missed.
  listen('open-intent', (ev) => intake.received(ev?.payload ?? ev));
  let queued = [];
  try {
    queued = await invoke('initial_intent', {});
  } catch {
    queued = [];
  }
  for (const r of Array.isArray(queued) ? queued : []) await intake.received(r);
  document.documentElement.dataset.ready = '1';
}

export async function relabel(code) {
  await setLanguage(code);
  state.setLocale(lang);
  browser.forgetTiles();
  chrome.buildChrome();
  browser.render();
  inspector.renderInspector(true);
  state.checkEngine();
  if (app.view === 'map') mods.map?.refreshMap?.();
}

// ---------------------------------------------------------------------------------------
// Keys

function bindKeys() {
  keys.bindKeys({
    page: () => ({ os: OS(), view: app.view, focus: app.focus, selected: app.selected.size, filter: app.filter, has: features() }),
    blocked: () => !!(topModal() || document.querySelector('.lightbox') || document.querySelector('.menu.popup')),
    actions: {
      openFiles: intake.openFiles,
      openFolder: intake.openFolder,
      view: (v) => chrome.setView(v),
      settings: () => openSettings(),
      shortcuts: openShortcuts,
      export: () => openTool('export'),
      toggleInspector: () => chrome.toggleInspector(),
      toggleSidebar: () => chrome.toggleSidebar(),
      findFiles: () => $('fileFilter')?.focus(),
      selectAll: browser.selectAll,
      group: (index) => inspector.jumpGroupBy({ index }),
      groupStep: (step) => inspector.jumpGroupBy({ step }),
      clearFilter: () => {
        const f = $('fileFilter');
        if (f) f.value = '';
        state.setFilter('');
      },
      clearSelection: () => state.setSelection([], null),
      remove: () => state.removeFromList(state.selectedPaths()),
      toInspector: () => $('inspector').querySelector('button, input, select')?.focus(),
      move: (_, e) => browser.moveByKey(e),
      quickLook: () => {
        const r = app.byPath.get(app.focus);
        if (r) lightbox(r);
      },
    },
  });
}

// The page's surface for scripts driving it (the end-to-end tests, the benchmarks).
export { app };
export const { addPaths, received, saveCopyAs } = intake;
export const { setSelection, selectedPaths, refreshItems } = state;
export const { renderToolbar } = chrome;
export const { render } = browser;

globalThis.__openGuide = chrome.openGuide;

// The document runs the page; tests and tools that import the module do not.
if (globalThis.document?.getElementById('app') && !globalThis.__QUARLO_NO_INIT__) init();
