import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { settings, writeOpts, DEFAULTS, useStorage } from '../settings.js';

function memory() {
  const m = new Map();
  return { map: m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}
let store;
beforeEach(() => {
  store = memory();
  useStorage(store);
});

test('a fresh store answers every default', () => {
  assert.equal(Object.keys(DEFAULTS).length, 36);
  for (const [k, v] of Object.entries(DEFAULTS)) assert.deepEqual(settings.get(k), v, k);
  assert.equal(settings.get('bookmarks'), undefined);
  assert.deepEqual(writeOpts(), { keepBackup: true, preserveFileDate: false, outputDir: null, backupDir: null });
});

test('values are stored as JSON under "s." and read back as they were', () => {
  settings.set('sort', { key: 'date', dir: -1 });
  settings.set('lang', 'ar');
  assert.equal(store.map.get('s.sort'), '{"key":"date","dir":-1}');
  assert.equal(store.map.get('s.lang'), '"ar"');
  assert.deepEqual(settings.get('sort'), { key: 'date', dir: -1 });
  // No validation on reading: bounds are applied where a value is used.
  settings.set('thumb', 9999);
  assert.equal(settings.get('thumb'), 9999);
});

test('a stored text that is not JSON counts as absent', () => {
  store.map.set('s.theme', 'dark');
  store.map.set('s.recent', '[1,');
  assert.equal(settings.get('theme'), 'system');
  assert.deepEqual(settings.get('recent'), []);
});

test('changing a returned default does not change the next answer', () => {
  settings.get('recent').push('/x');
  settings.get('sort').dir = -1;
  assert.deepEqual(settings.get('recent'), []);
  assert.deepEqual(settings.get('sort'), { key: 'name', dir: 1 });
});

test('writeOpts sends folders only when their mode is chosen and they are set', () => {
  const cases = [
    [{ saveMode: 'folder', outputDir: '' }, { outputDir: null }],
    [{ saveMode: 'folder', outputDir: '/out' }, { outputDir: '/out' }],
    [{ saveMode: 'inPlace', outputDir: '/out' }, { outputDir: null }],
    [{ backupMode: 'folder', backupDir: '/bk' }, { backupDir: '/bk', keepBackup: true }],
    [{ backupMode: 'next', backupDir: '/bk' }, { backupDir: null }],
    [{ preserveDate: true }, { preserveFileDate: true }],
    [{ backupMode: 'folder', backupDir: '/bk', keepBackup: false }, { backupDir: null, keepBackup: false }],
  ];
  for (const [set, want] of cases) {
    useStorage(memory());
    for (const [k, v] of Object.entries(set)) settings.set(k, v);
    const got = writeOpts();
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${JSON.stringify(set)} ${k}`);
  }
  // With the backup off the folder stays stored for when it is switched on again.
  assert.equal(settings.get('backupDir'), '/bk');
});
