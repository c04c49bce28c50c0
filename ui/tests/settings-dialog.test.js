// The Settings dialog against a small document and a fake command bridge: what each control
// stores and sends, what the ExifTool and cache lines show, and the account section following
// the account. Texts are compared by key (no translation table is loaded).
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { Element, installDocument, installBridge } from './support/fakedom.js';

const scrolled = [];
Element.prototype.scrollIntoView = function () {
  scrolled.push(this);
};
const modalRoot = new Element('div');
modalRoot.id = 'modalRoot';
// The page core's own elements are not drawn here: it redraws into detached stand-ins.
installDocument({
  children: [modalRoot],
  getElementById: (id) => globalThis.document.body.querySelector(`#${id}`) ?? (id === 'toasts' ? null : new Element('div')),
});

// The bridge answers from the test's table; each entry is a value or a function of the args.
let answers = {};
const calls = installBridge(() => answers, { extra: { matchMedia: () => ({ matches: false }) } });
globalThis.__QUARLO_NO_INIT__ = true;

const memory = new Map();
const { useStorage, settings, writeOpts } = await import('../settings.js');
useStorage({ getItem: (k) => (memory.has(k) ? memory.get(k) : null), setItem: (k, v) => memory.set(k, String(v)), removeItem: (k) => memory.delete(k) });
const lib = await import('../lib.js');
const page = await import('../state.js');
const account = await import('../account.js');
const { openSettings } = await import('../settings-dialog.js');

const settle = () => new Promise((resolve) => setImmediate(resolve));
const dialogs = () => modalRoot.querySelectorAll('div.modal');
const button = (root, key) => root.querySelectorAll('button').find((b) => b.textContent === key) ?? null;
const choose = (el, value) => {
  el.value = value;
  el.fire('change');
};

const ANN = { uid: 'u1', email: 'ann@example.com', name: 'Ann', photo: '', provider: 'password' };
const FLAGS = { firebase: true, google: true, apple: false, appleWeb: false, email: true };
const BUNDLED = { found: true, version: '12.57', source: 'bundled', program: '/home/ann/app/perl /home/ann/app/exiftool', error: null };

async function signIn(user) {
  answers.account_peek = { ...FLAGS, user };
  answers.account_state = { ...FLAGS, user };
  await account.loadAccount(1);
  await settle();
}

async function open(focus) {
  const dlg = await openSettings(focus);
  await settle();
  return dlg;
}

beforeEach(async () => {
  for (const d of dialogs()) button(d, 'result.done')?.click();
  memory.clear();
  calls.length = 0;
  scrolled.length = 0;
  answers = { engine_status: BUNDLED, thumb_cache: { bytes: 2500, files: 3 }, bookmark_create: (a) => a.paths.map(() => null), 'shell:window': null };
  page.app.engine = BUNDLED;
  await signIn(null);
});

test('the account section appears while signed in and follows the account', async () => {
  let dlg = await open();
  const slot = dlg.el.querySelector('.set-account');
  assert.equal(slot.hidden, true);
  assert.equal(slot.firstChild, null, 'nobody signed in: the section is empty');

  await signIn(ANN);
  assert.equal(slot.hidden, false);
  assert.equal(slot.querySelector('strong').textContent, 'Ann');
  assert.equal(dlg.el.querySelector('.modal-body').firstChild, slot, 'the account comes first');

  // Closed, the dialog no longer listens.
  button(dlg.el, 'result.done').click();
  await signIn(null);
  assert.equal(slot.hidden, false);

  // Opened at the account section, the dialog scrolls there.
  await signIn(ANN);
  globalThis.requestAnimationFrame = (fn) => fn();
  dlg = await open('account');
  delete globalThis.requestAnimationFrame;
  assert.deepEqual(scrolled, [dlg.el.querySelector('.set-account')]);
});

test('a second request while the dialog loads opens no second dialog', async () => {
  const [a, b] = await Promise.all([openSettings(), openSettings()]);
  assert.equal(a, b);
  assert.equal(dialogs().length, 1);
  assert.equal(await openSettings(), a);
});

test('saving places: cancelling the folder dialog keeps editing in place; a chosen folder is sent', async () => {
  const asked = [];
  let answer = null;
  lib.dialog.open = async (opts) => (asked.push(opts), answer);
  const dlg = await open();
  choose(dlg.el.querySelector('#setSaveMode'), 'folder');
  await settle();
  assert.equal(asked.length, 1);
  assert.equal(asked[0].directory, true);
  assert.equal(settings.get('saveMode'), 'inPlace');
  assert.equal(dlg.el.querySelector('#setSaveMode').value, 'inPlace', 'the select is put back');
  assert.equal(dlg.el.querySelector('.folder-row'), null);

  answer = '/home/ann/Edited';
  answers.bookmark_create = () => ['bm-1'];
  choose(dlg.el.querySelector('#setSaveMode'), 'folder');
  await settle();
  const row = dlg.el.querySelector('.folder-row');
  assert.equal(row.querySelector('.folder-path').textContent, '~/Edited');
  assert.equal(row.classList.contains('bad'), false);
  assert.deepEqual(calls.find((c) => c[0] === 'bookmark_create'), ['bookmark_create', { paths: ['/home/ann/Edited'] }]);
  assert.deepEqual(settings.get('folderMarks'), { outputDir: 'bm-1' });
  assert.equal(writeOpts().outputDir, '/home/ann/Edited');

  // Backups: the place is shown only while backups are kept.
  const keep = dlg.el.querySelector('#setKeepBackup');
  keep.checked = false;
  keep.fire('change');
  assert.equal(settings.get('keepBackup'), false);
  assert.equal(dlg.el.querySelector('#setBackupMode'), null);
  assert.ok(!dlg.el.querySelector('.set-saving').textContent.includes('null'), 'a hidden row leaves nothing behind');
  const again = dlg.el.querySelector('#setKeepBackup');
  again.checked = true;
  again.fire('change');
  assert.ok(dlg.el.querySelector('#setBackupMode'));
});

test('the ExifTool section shows the status and changes the program', async () => {
  const dlg = await open();
  const engine = () => dlg.el.querySelector('.set-engine');
  assert.equal(engine().querySelector('.set-engine-name').textContent, 'ExifTool 12.57 · app.engineBundled');
  assert.equal(engine().querySelector('.set-engine-path').textContent, '~/app/perl ~/app/exiftool');

  // A chosen program is kept, sent, and the section shows what the native side now runs.
  lib.dialog.open = async (opts) => (assert.equal(opts.title, 'exiftool'), '/opt/et/exiftool');
  answers.set_exiftool_path = (a) => (a.path ? { found: false, version: null, source: null, program: null, error: 'ExifTool stopped: bad' } : BUNDLED);
  button(engine(), 'app.engineChoose').click();
  await settle();
  assert.equal(settings.get('exiftoolPath'), '/opt/et/exiftool');
  assert.deepEqual(calls.filter((c) => c[0] === 'set_exiftool_path'), [['set_exiftool_path', { path: '/opt/et/exiftool' }]]);
  assert.equal(engine().querySelector('.set-engine-name').textContent, 'app.engineMissing');
  assert.ok(engine().textContent.includes('ExifTool stopped: bad'));

  button(engine(), 'app.engineReset').click();
  await settle();
  assert.equal(settings.get('exiftoolPath'), '');
  assert.deepEqual(calls.filter((c) => c[0] === 'set_exiftool_path').at(-1), ['set_exiftool_path', { path: null }]);
  assert.equal(engine().querySelector('.set-engine-name').textContent, 'ExifTool 12.57 · app.engineBundled');

  // A cancelled file dialog changes nothing.
  lib.dialog.open = async () => null;
  calls.length = 0;
  button(engine(), 'app.engineChoose').click();
  await settle();
  assert.equal(settings.get('exiftoolPath'), '');
  assert.equal(calls.length, 0);
});

test('the thumbnail cache line shows the answer; a failure leaves it empty', async () => {
  const dlg = await open();
  const line = dlg.el.querySelector('.set-cache-size');
  assert.equal(line.textContent, 'ui.thumbCacheSize');
  assert.deepEqual(calls.find((c) => c[0] === 'thumb_cache'), ['thumb_cache', { clear: false }]);
  answers.thumb_cache = () => new Error('busy');
  button(dlg.el, 'ui.thumbCacheClear').click();
  await settle();
  assert.deepEqual(calls.at(-1), ['thumb_cache', { clear: true }]);
  assert.equal(line.textContent, '');
});

test('appearance applies at once; a language change reopens the dialog', async () => {
  const dlg = await open();
  choose(dlg.el.querySelector('#setTheme'), 'dark');
  assert.equal(settings.get('theme'), 'dark');
  assert.deepEqual(calls.find((c) => c[0] === 'shell:window'), ['shell:window', { action: 'set_theme', theme: 'dark' }]);

  choose(dlg.el.querySelector('#setLang'), 'de');
  await settle();
  await settle();
  assert.equal(settings.get('lang'), 'de');
  const open2 = dialogs();
  assert.equal(open2.length, 1);
  assert.notEqual(open2[0], dlg.el, 'a fresh dialog in the new language');
  assert.equal(open2[0].querySelector('#setLang').value, 'de');
});

test('the Google Maps section saves both fields trimmed, on change and on Done, and says when a restart is needed', async () => {
  answers.maps_key = '';
  let dlg = await open();
  const key = dlg.el.querySelector('#setMapsKey');
  const id = dlg.el.querySelector('#setMapsMapId');
  const note = () => dlg.el.querySelector('.set-maps-note').textContent;
  assert.equal(key.type, 'password');
  assert.equal(key.spellcheck, false);
  assert.equal(id.placeholder, 'DEMO_MAP_ID');
  assert.equal(note(), 'ui.mapsKeyHint');
  key.value = '  AIzaOwnKey \n';
  key.fire('change');
  assert.deepEqual([settings.get('mapsKey'), settings.get('mapsMapId')], ['AIzaOwnKey', '']);
  id.value = ' style-1 ';
  button(dlg.el, 'result.done').click();
  assert.deepEqual([settings.get('mapsKey'), settings.get('mapsMapId')], ['AIzaOwnKey', 'style-1']);
  assert.equal(dialogs().length, 0);

  // With the Google script loaded, a changed key takes effect after a restart; an unchanged one says nothing.
  globalThis.google = { maps: { Map: class {} } };
  try {
    dlg = await open();
    dlg.el.querySelector('#setMapsMapId').fire('change');
    assert.equal(note(), 'ui.mapsKeyHint');
    dlg.el.querySelector('#setMapsKey').value = 'AIzaOther';
    dlg.el.querySelector('#setMapsKey').fire('change');
    assert.equal(note(), 'ui.mapsRestart');
    button(dlg.el, 'result.done').click();
  } finally {
    delete globalThis.google;
  }

  answers.maps_key = 'BUILT-IN';
  dlg = await open();
  assert.equal(note(), 'ui.mapsBuiltIn');
  button(dlg.el, 'result.done').click();
});

test('opened at the maps section, the dialog puts the cursor in the key field', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let dlg = await open('maps');
  t.mock.timers.tick(100);
  assert.equal(globalThis.document.activeElement, dlg.el.querySelector('#setMapsKey'));
  // Asked again while it is open, the same dialog goes there again.
  globalThis.document.activeElement = null;
  assert.equal(await openSettings('maps'), dlg);
  t.mock.timers.tick(100);
  assert.equal(globalThis.document.activeElement, dlg.el.querySelector('#setMapsKey'));
  button(dlg.el, 'result.done').click();
  dlg = await open();
  t.mock.timers.tick(100);
  assert.notEqual(globalThis.document.activeElement, dlg.el.querySelector('#setMapsKey'));
});
