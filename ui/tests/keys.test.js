import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyAction, shortcutRows, keyLabel, accel } from '../keys.js';

// A key press: "Ctrl+Shift+O" style text, with the key's character and its position.
function press(text) {
  const parts = text.split('+');
  const key = parts.pop() || '+';
  const mods = new Set(parts);
  const digit = /^[0-9]$/.test(key) ? `Digit${key}` : '';
  return {
    key: mods.has('Shift') && key.length === 1 ? key.toUpperCase() : key,
    code: digit,
    ctrlKey: mods.has('Ctrl'),
    metaKey: mods.has('Cmd'),
    shiftKey: mods.has('Shift'),
    altKey: mods.has('Alt'),
  };
}

const ALL = { map: true, export: true, dates: true, location: true, settings: true };
const page = (over = {}) => ({ os: 'linux', view: 'grid', focus: '/p/a.jpg', selected: 1, filter: '', has: ALL, ...over });
const act = (keys, over) => keyAction(press(keys), page(over));

test('Ctrl combinations on Linux and Windows', () => {
  const cases = [
    ['Ctrl+o', { id: 'openFiles' }],
    ['Ctrl+Shift+o', { id: 'openFolder' }],
    ['Ctrl+1', { id: 'view', arg: 'grid' }],
    ['Ctrl+2', { id: 'view', arg: 'list' }],
    ['Ctrl+3', { id: 'view', arg: 'map' }],
    ['Ctrl+,', { id: 'settings' }],
    ['Ctrl+/', { id: 'shortcuts' }],
    ['Ctrl+Shift+/', { id: 'shortcuts' }],
    ['Ctrl+e', { id: 'export' }],
    ['Ctrl+i', { id: 'toggleInspector' }],
    ['Ctrl+Shift+l', { id: 'toggleSidebar' }],
    ['Ctrl+l', null],
    ['Ctrl+Shift+i', null],
    ['Ctrl+f', { id: 'findFiles' }],
    ['Ctrl+a', { id: 'selectAll' }],
    ['Ctrl+Alt+1', { id: 'group', arg: 0 }],
    ['Ctrl+Alt+9', { id: 'group', arg: 8 }],
    ['Ctrl+Alt+0', null],
    ['Ctrl+Shift+ArrowUp', { id: 'groupStep', arg: -1 }],
    ['Ctrl+Shift+ArrowDown', { id: 'groupStep', arg: 1 }],
    ['Ctrl+Backspace', { id: 'remove' }],
  ];
  for (const os of ['linux', 'windows']) {
    for (const [keys, want] of cases) assert.deepEqual(act(keys, { os }), want, `${os} ${keys}`);
  }
});

test('a Ctrl+Alt digit is read from its position, whatever character Alt makes of it', () => {
  const e = { ...press('Ctrl+Alt+2'), key: '²' };
  assert.deepEqual(keyAction(e, page()), { id: 'group', arg: 1 });
});

test('shortcuts of absent features and unmet conditions let the key through', () => {
  const cases = [
    ['Ctrl+3', { has: { ...ALL, map: false } }],
    ['Ctrl+e', { has: { ...ALL, export: false } }],
    ['Ctrl+e', { selected: 0 }],
    ['Ctrl+,', { has: { ...ALL, settings: false } }],
    ['Delete', { selected: 0 }],
    ['Enter', { focus: null }],
    [' ', { focus: null }],
    ['ArrowDown', { view: 'map' }],
    ['Home', { view: 'map' }],
  ];
  for (const [keys, over] of cases) assert.equal(act(keys, over), null, `${keys} ${JSON.stringify(over)}`);
});

test('keys on every platform, with Cmd as the modifier on macOS', () => {
  const cases = [
    ['Escape', {}, { id: 'clearSelection' }],
    ['Escape', { filter: 'img' }, { id: 'clearFilter' }],
    ['Delete', {}, { id: 'remove' }],
    ['Backspace', {}, null],
    ['Enter', {}, { id: 'toInspector' }],
    ['Enter', { inspector: true }, null],
    ['ArrowLeft', {}, { id: 'move' }],
    ['End', {}, { id: 'move' }],
    ['Shift+ArrowDown', {}, { id: 'move' }],
    ['Alt+ArrowDown', {}, null],
    ['ArrowDown', { chrome: true }, null],
    [' ', {}, { id: 'quickLook' }],
    [' ', { button: true }, null],
  ];
  for (const [keys, over, want] of cases) {
    assert.deepEqual(act(keys, over), want, `linux ${keys}`);
    assert.deepEqual(act(keys, { ...over, os: 'mac' }), want, `mac ${keys}`);
  }
  assert.deepEqual(act('Cmd+Backspace', { os: 'mac' }), { id: 'remove' });
  assert.deepEqual(act('Cmd+Shift+ArrowUp', { os: 'mac' }), { id: 'groupStep', arg: -1 });
  // The menu bar owns the combinations on macOS; Ctrl there is no modifier of the page.
  for (const keys of ['Ctrl+o', 'Cmd+o', 'Ctrl+1', 'Ctrl+,', 'Ctrl+Backspace']) {
    assert.equal(act(keys, { os: 'mac' }), null, `mac ${keys}`);
  }
});

test('in a text field only the Ctrl commands act, and Ctrl+A selects the field text', () => {
  const typing = { field: true };
  for (const keys of ['Ctrl+a', 'Escape', 'Delete', 'Ctrl+Backspace', ' ', 'Enter', 'ArrowDown', 'Ctrl+Shift+ArrowUp']) {
    assert.equal(act(keys, typing), null, keys);
  }
  assert.deepEqual(act('Ctrl+o', typing), { id: 'openFiles' });
  assert.deepEqual(act('Ctrl+i', typing), { id: 'toggleInspector' });
  // The tag list has its own keys, but the group jumps work from there.
  assert.equal(act('Delete', { tagList: true }), null);
  assert.deepEqual(act('Ctrl+Shift+ArrowDown', { tagList: true }), { id: 'groupStep', arg: 1 });
});

test('nothing acts while a dialog, Quick Look or a menu is open', () => {
  for (const keys of ['Delete', 'Ctrl+o', 'Ctrl+/', 'Escape', ' ', 'Ctrl+Shift+l']) {
    assert.equal(act(keys, { blocked: true }), null, keys);
  }
});

test('the shortcuts dialog lists the keys the handler answers, in this platform notation', () => {
  const rows = shortcutRows('linux', ALL);
  const text = (r) => `${r.label}${r.suffix}`;
  assert.deepEqual(rows.map((r) => [text(r), r.keys]), [
    ['ui.openFiles', 'Ctrl+O'], ['ui.openFolder', 'Ctrl+Shift+O'],
    ['ui.asGrid', 'Ctrl+1'], ['ui.asList', 'Ctrl+2'], ['ui.asMap', 'Ctrl+3'],
    ['ui.quickLook', 'Space'], ['ui.findFiles', 'Ctrl+F'], ['ui.showSidebar', 'Ctrl+Shift+L'],
    ['ui.hideInspector', 'Ctrl+I'], ['ui.showPreview', '—'], ['ui.goToGroup 1…9', 'Ctrl+Alt+1…9'],
    ['ui.prevGroup', 'Ctrl+Shift+↑'], ['ui.nextGroup', 'Ctrl+Shift+↓'],
    ['ui.editDate', '—'], ['ui.editLocation', '—'], ['export.json', 'Ctrl+E'],
    ['app.removeFromList', 'Delete'], ['ui.settingsMenu', 'Ctrl+,'],
  ]);
  // Every key a row names is one the handler takes.
  const probe = { 'Ctrl+O': 'Ctrl+o', 'Ctrl+Shift+O': 'Ctrl+Shift+o', 'Ctrl+1': 'Ctrl+1', 'Ctrl+2': 'Ctrl+2', 'Ctrl+3': 'Ctrl+3',
    Space: ' ', 'Ctrl+F': 'Ctrl+f', 'Ctrl+Shift+L': 'Ctrl+Shift+l', 'Ctrl+I': 'Ctrl+i', 'Ctrl+E': 'Ctrl+e', Delete: 'Delete',
    'Ctrl+,': 'Ctrl+,', 'Ctrl+Alt+1…9': 'Ctrl+Alt+5', 'Ctrl+Shift+↑': 'Ctrl+Shift+ArrowUp', 'Ctrl+Shift+↓': 'Ctrl+Shift+ArrowDown' };
  for (const r of rows.filter((x) => x.keys !== '—')) assert.ok(act(probe[r.keys]), r.keys);

  const bare = shortcutRows('linux', {}).map((r) => r.label);
  for (const gone of ['ui.asMap', 'ui.editDate', 'ui.editLocation', 'export.json', 'ui.settingsMenu']) assert.ok(!bare.includes(gone), gone);

  const mac = shortcutRows('mac', ALL);
  assert.deepEqual(mac.slice(5, 9).map((r) => [r.label, r.keys]),
    [['ui.quickLook', 'Space, ⌘Y'], ['ui.findTags', '⌘F'], ['ui.findFiles', '⌥⌘F'], ['ui.hideSidebar', '⌃⌘S']]);
});

test('shortcut texts in this platform notation; accelerators for the menu facility', () => {
  const saved = globalThis.document;
  try {
    for (const [os, plain, chord] of [['linux', 'Ctrl+O', 'Ctrl+Alt+Shift+O'], ['mac', '⌘O', '⌥⇧⌘O']]) {
      globalThis.document = { documentElement: { getAttribute: () => os } };
      assert.equal(keyLabel('O'), plain, os);
      assert.equal(keyLabel('O', { shift: true, alt: true }), chord, os);
    }
  } finally {
    globalThis.document = saved;
  }
  assert.equal(accel('S', { ctrl: true }), 'Ctrl+CmdOrCtrl+S');
  assert.equal(accel('O', { shift: true }), 'CmdOrCtrl+Shift+O');
});
