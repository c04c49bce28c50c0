// The rules of the file tool pages (copy, Takeout, rename, backups, clean, erase, export), and the
// rename dialog's live plan against a fake bridge whose answers arrive out of order.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { installDocument, installBridge } from './support/fakedom.js';

installDocument();
let answers = {};
const calls = installBridge(() => answers, { extra: { addEventListener() {} } });

const EN = JSON.parse(readFileSync(new URL('../i18n/en.json', import.meta.url), 'utf8'));
const i18n = await import('../i18n.js');
i18n.setLoader(async () => EN);
await i18n.setLanguage('en');
const { useStorage } = await import('../settings.js');
const mem = new Map();
useStorage({ getItem: (k) => (mem.has(k) ? mem.get(k) : null), setItem: (k, v) => mem.set(k, String(v)), removeItem: (k) => mem.delete(k) });

const copy = await import('../tools/copy.js');
const takeout = await import('../tools/takeout.js');
const rename = await import('../tools/rename.js');
const backups = await import('../tools/backups.js');
const clean = await import('../tools/clean.js');
const erase = await import('../tools/erase.js');
const exporter = await import('../tools/export.js');

test('copy: the targets are the selection without the source, wherever the source is', () => {
  const cases = [
    [['/a.jpg', '/b.jpg', '/c.jpg'], '/a.jpg', ['/b.jpg', '/c.jpg']],
    [['/a.jpg', '/b.jpg', '/c.jpg'], '/b.jpg', ['/a.jpg', '/c.jpg']],
    [['/a.jpg', '/b.jpg'], '/elsewhere/x.jpg', ['/a.jpg', '/b.jpg']],
    [['/a.jpg'], '/a.jpg', []],
  ];
  for (const [paths, source, want] of cases) assert.deepEqual(copy.copyTargets(paths, source), want, source);
  assert.equal(copy.startSource(['/a', '/b'], '/b', ['/a', '/b']), '/b', 'the focused file when open');
  assert.equal(copy.startSource(['/a', '/b'], '/gone', ['/a', '/b']), '/a', 'else the first selected');
  assert.deepEqual(copy.COPY_SETS.filter(([, on]) => on).map(([s]) => s), ['dates', 'gps']);
});

test('takeout: items carry only what is ticked and present, in local time with that moment\'s offset', () => {
  const winter = Date.UTC(2024, 2, 31, 0, 30, 0) / 1000; // 01:30 CET, before the change
  const summer = Date.UTC(2024, 2, 31, 1, 30, 0) / 1000; // 03:30 CEST, after it
  const entries = [
    { path: '/p/w.jpg', taken: winter, lat: 52.5, lon: 13.4, alt: 34, description: 'Lake', people: ['Ann'] },
    { path: '/p/s.jpg', taken: summer, lat: null, lon: null, alt: null, description: null, people: [] },
    { path: '/p/none.jpg', taken: null, lat: null, lon: null, alt: null, description: '', people: [] },
  ];
  const all = { date: true, place: true, description: true, people: true };
  const cases = [
    ['everything ticked', all, [
      ['/p/w.jpg', { date: '2024:03:31 01:30:00', offset: '+01:00', lat: 52.5, lon: 13.4, alt: 34, description: 'Lake', people: ['Ann'] }],
      ['/p/s.jpg', { date: '2024:03:31 03:30:00', offset: '+02:00' }],
    ]],
    ['defaults: no people', { date: true, place: true, description: true, people: false }, [
      ['/p/w.jpg', { date: '2024:03:31 01:30:00', offset: '+01:00', lat: 52.5, lon: 13.4, alt: 34, description: 'Lake' }],
      ['/p/s.jpg', { date: '2024:03:31 03:30:00', offset: '+02:00' }],
    ]],
    ['place only', { place: true }, [['/p/w.jpg', { lat: 52.5, lon: 13.4, alt: 34 }]]],
    ['people only, and nobody has people but one', { people: true }, [['/p/w.jpg', { people: ['Ann'] }]]],
    ['nothing ticked', {}, []],
  ];
  for (const [name, ticked, want] of cases) assert.deepEqual(takeout.takeoutItems(entries, ticked), want, name);
  assert.deepEqual(takeout.takeoutItems(entries.slice(1), { people: true }), [], 'only people ticked and no one: nothing to run');
  assert.deepEqual(takeout.kindCounts(entries), { date: 2, place: 1, description: 1, people: 1 });
});

test('rename: requests are numbered, only the latest counts; arguments, tokens and moves', () => {
  const r = rename.planRequests();
  const first = r.next();
  const second = r.next();
  assert.equal(r.isLatest(first), false);
  assert.equal(r.isLatest(second), true);

  const args = [
    [{ pattern: 'YYYY', prefix: 'x_', keepOriginal: 1, fallback: 0 }, { pattern: 'YYYY', prefix: 'x_', keepOriginal: true, fallback: false }],
    [{ pattern: '', prefix: '', keepOriginal: false, fallback: true }, { pattern: '{name}', prefix: '', keepOriginal: false, fallback: true }],
    [{ pattern: 'D', prefix: 'p'.repeat(50) }, { pattern: 'D', prefix: 'p'.repeat(40), keepOriginal: false, fallback: false }],
  ];
  for (const [given, want] of args) assert.deepEqual(rename.planArgs(['/a'], given), { paths: ['/a'], ...want });

  const tokens = [
    ['YYYY-MM', 4, 4, '_HH', 'YYYY_HH-MM', 7],
    ['YYYY-MM', 0, 4, 'DD', 'DD-MM', 2],
    ['', undefined, undefined, '{n:3}', '{n:3}', 5],
    ['abc', 9, 9, 'X', 'abcX', 4],
  ];
  for (const [value, start, end, token, want, cursor] of tokens) {
    assert.deepEqual(rename.insertToken(value, start, end, token), { value: want, cursor }, `${value} + ${token}`);
  }
  assert.equal(rename.hasNewName([{ from: '/a', to: null }, { from: '/b', to: null }]), false);
  assert.equal(rename.hasNewName([{ from: '/a', to: null }, { from: '/b', to: '/c' }]), true);
  assert.deepEqual(rename.movedPairs([
    { path: '/a', ok: true, changed: true, output: '/x', message: '' },
    { path: '/b', ok: true, changed: false, output: null, message: 'NO_DATE' },
    { path: '/c', ok: false, changed: false, output: null, message: 'EXISTS' },
  ]), [['/a', '/x']]);
});

test('rename: typing fast shows only the plan of the last text, however the answers arrive', async () => {
  const pending = [];
  answers = { rename_plan: (args) => new Promise((resolve) => pending.push({ args, resolve })) };
  calls.length = 0;
  const dlg = rename.open(['/p/a.jpg']);
  const input = dlg.el.querySelector('.rename-pattern');
  for (const text of ['Y', 'YY', 'YYYY']) {
    input.value = text;
    input.fire('input');
  }
  assert.deepEqual(pending.map((p) => p.args.pattern), ['YYYY-MM-DD_HH-mm-ss', 'Y', 'YY', 'YYYY']);
  const shown = () => dlg.el.querySelectorAll('tr').slice(1).map((tr) => tr.textContent);
  pending[3].resolve([{ from: '/p/a.jpg', to: '/p/2024.jpg' }]);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(shown(), ['a.jpg2024.jpg']);
  pending[1].resolve([{ from: '/p/a.jpg', to: '/p/2.jpg' }]);
  pending[0].resolve([{ from: '/p/a.jpg', to: null }]);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(shown(), ['a.jpg2024.jpg'], 'an older answer that comes later is dropped');

  input.value = '';
  input.fire('input');
  assert.equal(pending[4].args.pattern, '{name}', 'an empty pattern asks for the names as they are');
  dlg.close();
});

test('backups: the total size and the time as the table shows it', () => {
  assert.equal(backups.backupTotal([{ size: 1000 }, { size: 24 }, { size: null }]), 1024);
  assert.equal(backups.backupTotal([]), 0);
  assert.equal(backups.backupTime(null), '');
  assert.equal(backups.backupTime(0), '');
  assert.match(backups.backupTime(Date.UTC(2024, 0, 15, 11, 0) / 1000, 'en'), /^Jan 15, 2024, 12:00\s?PM$/);
});

test('clean: the saved mode is used when it is one, else personal data', () => {
  const cases = [['location', 'location'], ['all', 'all'], ['personal', 'personal'], [undefined, 'personal'], ['everything', 'personal'], [null, 'personal']];
  for (const [saved, want] of cases) assert.equal(clean.savedMode(saved), want, String(saved));
});

test('erase: everything, or the location and groups in the order offered; nothing chosen is nothing', () => {
  const cases = [
    [{ everything: true, location: true, groups: ['XMP'] }, { everything: true, location: false, groups: [] }],
    [{ everything: false, location: true, groups: [] }, { everything: false, location: true, groups: [] }],
    [{ everything: false, location: false, groups: ['MakerNotes', 'EXIF'] }, { everything: false, location: false, groups: ['EXIF', 'MakerNotes'] }],
    [{ everything: false, location: true, groups: ['Bogus'] }, { everything: false, location: true, groups: [] }],
    [{ everything: false, location: false, groups: [] }, null],
  ];
  for (const [given, want] of cases) assert.deepEqual(erase.eraseScope(given), want, JSON.stringify(given));
});

test('erase: opened for location only it starts on the partial choice with the location ticked', () => {
  for (const [options, all, some] of [[{ gpsOnly: true }, false, true], [{}, true, false]]) {
    const dlg = erase.open(['/p/a.jpg'], options);
    const radios = dlg.el.querySelectorAll('input').filter((i) => i.type === 'radio');
    assert.deepEqual(radios.map((r) => [r.value, r.checked]), [['all', all], ['some', some]]);
    const boxes = dlg.el.querySelectorAll('input').filter((i) => i.type === 'checkbox');
    assert.deepEqual(boxes.map((b) => [b.dataset.part, b.checked]),
      [['location', true], ['EXIF', false], ['XMP', false], ['IPTC', false], ['QuickTime', false], ['MakerNotes', false]]);
    dlg.close();
  }
});

test('export: the proposed file name and the folder the sidecar dialog starts in', () => {
  const cases = [
    [['/p/photo.jpg'], 'json', 'photo.json'],
    [['/p/a.jpg', '/p/b.jpg', '/p/c.jpg', '/p/d.jpg', '/p/e.jpg'], 'csv', 'metadata.csv'],
    [['/p/archive.tar.gz'], 'txt', 'archive.tar.txt'],
    [['/p/.hidden'], 'json', '.hidden.json'],
    [['/p/README'], 'csv', 'README.csv'],
    [[], 'json', 'metadata.json'],
  ];
  for (const [paths, format, want] of cases) assert.equal(exporter.exportName(paths, format), want, paths.join());
  assert.equal(exporter.folderOf('/p/q/a.jpg'), '/p/q');
  assert.equal(exporter.folderOf('/a.jpg'), '/');
});
