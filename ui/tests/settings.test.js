import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { settings, writeOpts, DEFAULTS, useStorage } from '../settings.js';
import { homeShort, chooseFolder, setPlaceMode, resetEngine } from '../settings-rules.js';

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

test('the home folder is shown as "~" only where a whole user folder leads a path', () => {
  const cases = [
    ['/home/ann/Pictures/out', '~/Pictures/out'],
    ['/Users/ann/Desktop', '~/Desktop'],
    ['C:\\Users\\ann\\Pictures', '~\\Pictures'],
    ['perl /home/ann/bin/exiftool', 'perl ~/bin/exiftool'],
    ['/home/ann', '/home/ann'],
    ['/srv/home/ann/x', '/srv/home/ann/x'],
    ['/mnt/Users/ann/x', '/mnt/Users/ann/x'],
    ['/tmp/out', '/tmp/out'],
    ['', ''],
  ];
  for (const [path, want] of cases) assert.equal(homeShort(path), want, path);
});

// A folder dialog that answers the given value, and a bookmark command that records its calls.
function deps(answer, marks = (paths) => paths.map((p) => `mark:${p}`)) {
  const calls = { pick: 0, bookmark: [] };
  return {
    calls,
    pick: async () => {
      calls.pick++;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    bookmark: async (paths) => {
      calls.bookmark.push(paths);
      const m = marks(paths);
      if (m instanceof Error) throw m;
      return m;
    },
  };
}

test('choosing a folder stores it with its bookmark; a cancelled dialog changes nothing', async () => {
  const d = deps('/out');
  assert.equal(await chooseFolder('outputDir', d), '/out');
  assert.equal(settings.get('outputDir'), '/out');
  assert.deepEqual(d.calls.bookmark, [['/out']]);
  assert.deepEqual(settings.get('folderMarks'), { outputDir: 'mark:/out' });

  // A bookmark that cannot be made (or a failing command) leaves the folder stored without one.
  assert.equal(await chooseFolder('backupDir', deps('/bk', () => [null])), '/bk');
  assert.equal(await chooseFolder('importDir', deps('/imp', () => new Error('no'))), '/imp');
  assert.deepEqual(settings.get('folderMarks'), { outputDir: 'mark:/out' });

  for (const answer of [null, '', [], new Error('dialog failed')]) {
    const again = deps(answer);
    assert.equal(await chooseFolder('outputDir', again), null, String(answer));
    assert.equal(again.calls.bookmark.length, 0);
  }
  assert.equal(settings.get('outputDir'), '/out');
  await assert.rejects(chooseFolder('exiftoolPath', deps('/x')));
});

test('switching to a folder place asks for a folder when none is set; cancelling keeps the mode', async () => {
  const cancelled = deps(null);
  assert.equal(await setPlaceMode('outputDir', 'folder', cancelled), 'inPlace');
  assert.equal(cancelled.calls.pick, 1);
  assert.equal(settings.get('saveMode'), 'inPlace');
  assert.equal(writeOpts().outputDir, null);

  assert.equal(await setPlaceMode('outputDir', 'folder', deps('/out')), 'folder');
  assert.deepEqual([settings.get('saveMode'), writeOpts().outputDir], ['folder', '/out']);

  // Back to the originals: the folder stays stored but is no longer sent; switching again
  // reuses it without asking.
  assert.equal(await setPlaceMode('outputDir', 'inPlace', deps('/never')), 'inPlace');
  assert.equal(writeOpts().outputDir, null);
  const reuse = deps('/never');
  assert.equal(await setPlaceMode('outputDir', 'folder', reuse), 'folder');
  assert.equal(reuse.calls.pick, 0);
  assert.equal(writeOpts().outputDir, '/out');

  assert.equal(await setPlaceMode('backupDir', 'folder', deps('/bk')), 'folder');
  assert.deepEqual([settings.get('backupMode'), writeOpts().backupDir], ['folder', '/bk']);
  assert.equal(await setPlaceMode('backupDir', 'next', deps(null)), 'next');
  assert.equal(writeOpts().backupDir, null);
});

test('resetting the engine clears the stored program and the native custom path', async () => {
  settings.set('exiftoolPath', '/opt/exiftool');
  const calls = [];
  const status = { found: true, source: 'PATH' };
  assert.deepEqual(await resetEngine(async (c, a) => { calls.push([c, a]); return status; }), status);
  assert.equal(settings.get('exiftoolPath'), '');
  assert.deepEqual(calls, [['set_exiftool_path', { path: null }]]);
  // The stored path is cleared even when the command fails.
  settings.set('exiftoolPath', '/opt/exiftool');
  assert.equal(await resetEngine(async () => { throw 'gone'; }), null);
  assert.equal(settings.get('exiftoolPath'), '');
});
