// The window's keyboard: which action a key press means, the listener that runs it, and the
// shortcuts dialog. `keyAction` needs no DOM, so the key map is tested as a table; shortcuts
// whose feature is absent from the page map to nothing and let the key through.

import { h, modal } from './dom.js';
import { t, noDots } from './i18n.js';

const VIEWS = ['grid', 'list', 'map'];

const OS = () => globalThis.document?.documentElement?.getAttribute('data-os') || 'mac';

// A shortcut as this platform writes it in menus and hints.
export function keyLabel(key, { shift = false, alt = false } = {}) {
  if (OS() === 'mac') return (alt ? '⌥' : '') + (shift ? '⇧' : '') + '⌘' + key;
  return 'Ctrl+' + (alt ? 'Alt+' : '') + (shift ? 'Shift+' : '') + key;
}

// The same shortcut in the notation of the native menu facility.
export function accel(key, { shift = false, alt = false, ctrl = false } = {}) {
  return (ctrl ? 'Ctrl+' : '') + 'CmdOrCtrl+' + (alt ? 'Alt+' : '') + (shift ? 'Shift+' : '') + key;
}
const MOVE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);

// e: the key fields of a keydown event (key, code, ctrlKey, metaKey, shiftKey, altKey).
// ctx: os ("mac", "windows", "linux"); blocked (a dialog, Quick Look or a menu is open); where
// the key was pressed: field (text field, text area, select), tagList, inspector, chrome
// (inspector, sidebar or toolbar), button; and the page: view, focus (a focused file), selected
// (how many), filter (the file filter's text), has {map, export, dates, location, settings}: the
// features present in the page.
// Answers {id, arg} or null; every answer but "move" takes the key from the web view.
export function keyAction(e, ctx) {
  if (ctx.blocked) return null;
  const mac = ctx.os === 'mac';
  const mod = mac ? e.metaKey : e.ctrlKey;
  const has = ctx.has || {};
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  // On macOS the menu bar owns these combinations.
  if (!mac && e.ctrlKey && !e.metaKey) {
    const plain = !e.altKey && !e.shiftKey;
    if (k === 'o' && !e.altKey) return { id: e.shiftKey ? 'openFolder' : 'openFiles' };
    if (plain && ['1', '2', '3'].includes(k)) {
      const view = VIEWS[Number(k) - 1];
      return view !== 'map' || has.map ? { id: 'view', arg: view } : null;
    }
    if (k === ',' && !e.altKey) return has.settings ? { id: 'settings' } : null;
    // "/" sits on a shifted key in many layouts, so Shift does not matter here.
    if (k === '/' && !e.altKey) return { id: 'shortcuts' };
    if (k === 'e' && plain) return has.export && ctx.selected > 0 ? { id: 'export' } : null;
    if (k === 'i' && plain) return { id: 'toggleInspector' };
    if (k === 'l' && e.shiftKey && !e.altKey) return { id: 'toggleSidebar' };
    if (k === 'f' && plain) return { id: 'findFiles' };
    if (k === 'a' && plain) return ctx.field ? null : { id: 'selectAll' };
    // The digit's position, not its character: Alt changes the character on many layouts.
    const digit = /^Digit([1-9])$/.exec(e.code || '');
    if (e.altKey && !e.shiftKey && digit) return { id: 'group', arg: Number(digit[1]) - 1 };
  }
  if (mod && e.shiftKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown') && !ctx.field) {
    return { id: 'groupStep', arg: e.key === 'ArrowUp' ? -1 : 1 };
  }
  // Text fields keep their keys; the tag list has keys of its own.
  if (ctx.field || ctx.tagList) return null;
  if (e.key === 'Escape') return { id: ctx.filter ? 'clearFilter' : 'clearSelection' };
  if ((e.key === 'Delete' || (e.key === 'Backspace' && mod)) && ctx.selected > 0) return { id: 'remove' };
  if (e.key === 'Enter' && ctx.focus && !ctx.inspector) return { id: 'toInspector' };
  if (MOVE_KEYS.has(e.key)) {
    if (mod || e.altKey || ctx.chrome || ctx.view === 'map') return null;
    return { id: 'move' };
  }
  if (e.key === ' ' && ctx.focus && !ctx.button) return { id: 'quickLook' };
  return null;
}

function inField(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || !!el.isContentEditable);
}

// Where in the window the key was pressed, for keyAction.
export function targetContext(target) {
  const near = (css) => !!target?.closest?.(css);
  return {
    field: inField(target),
    tagList: near('#tagList'),
    inspector: near('#inspector'),
    chrome: near('#inspector, #sidebar, #toolbar'),
    button: near('button'),
  };
}

// page(): {os, view, focus, selected, filter, has}; blocked(): whether a dialog or Quick Look is
// open; actions: one function per action id, "move" answering whether it moved.
export function bindKeys({ page, blocked, actions }) {
  const onKey = (e) => {
    const ctx = { ...page(), ...targetContext(e.target), blocked: blocked() };
    const act = keyAction(e, ctx);
    if (!act || typeof actions[act.id] !== 'function') return;
    const taken = actions[act.id](act.arg, e);
    if (act.id !== 'move' || taken) e.preventDefault();
  };
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}

// The dialog's rows: a label (translation key and an optional suffix) and the keys in this
// platform's notation; "—" where the platform has no key. Rows of absent features are left out.
export function shortcutRows(os, has = {}) {
  const mac = os === 'mac';
  const rows = [
    ['ui.openFiles', '⌘O', 'Ctrl+O'],
    ['ui.openFolder', '⇧⌘O', 'Ctrl+Shift+O'],
    ['ui.asGrid', '⌘1', 'Ctrl+1'],
    ['ui.asList', '⌘2', 'Ctrl+2'],
    has.map ? ['ui.asMap', '⌘3', 'Ctrl+3'] : null,
    ['ui.quickLook', 'Space, ⌘Y', 'Space'],
    mac ? ['ui.findTags', '⌘F', null] : null,
    ['ui.findFiles', '⌥⌘F', 'Ctrl+F'],
    [mac ? 'ui.hideSidebar' : 'ui.showSidebar', '⌃⌘S', 'Ctrl+Shift+L'],
    ['ui.hideInspector', '⌥⌘I', 'Ctrl+I'],
    ['ui.showPreview', '⌥⌘P', null],
    ['ui.goToGroup', '⌃⌘1…9', 'Ctrl+Alt+1…9', ' 1…9'],
    ['ui.prevGroup', '⌃⌘↑', 'Ctrl+Shift+↑'],
    ['ui.nextGroup', '⌃⌘↓', 'Ctrl+Shift+↓'],
    has.dates ? ['ui.editDate', '⇧⌘D', null] : null,
    has.location ? ['ui.editLocation', '⇧⌘L', null] : null,
    has.export ? ['export.json', '⌘E', 'Ctrl+E'] : null,
    ['app.removeFromList', '⌘⌫', 'Delete'],
    has.settings ? ['ui.settingsMenu', '⌘,', 'Ctrl+,'] : null,
  ];
  return rows.filter(Boolean).map(([label, macKeys, otherKeys, suffix]) => ({
    label,
    suffix: suffix || '',
    keys: (mac ? macKeys : otherKeys) || '—',
  }));
}

export function openShortcuts({ os, has } = {}) {
  const rows = shortcutRows(os ?? document.documentElement.dataset.os ?? 'mac', has ?? {});
  return modal({
    title: t('ui.shortcuts'),
    help: 'shortcuts',
    body: h('table.shortcuts', h('tbody', rows.map((r) => h('tr',
      h('td.sc-label', noDots(t(r.label)) + r.suffix),
      h('td.sc-keys', h('kbd', { dir: 'ltr' }, r.keys)))))),
    buttons: [{ label: t('result.done'), primary: true }],
  });
}
