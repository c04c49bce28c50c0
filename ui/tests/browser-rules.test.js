import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  visibleItems, cameraName, clickSelection, keyTarget, keySelection, fmtDate, inSource,
  sidebarCounts, recentList, newFolders, parseImageSize, kindText, quickLookStart,
} from '../browser-rules.js';

const rec = (name, extra = {}) => ({ path: `/p/${name}`, name, size: 0, kind: 'image', dateTaken: null, lat: null, lon: null, make: null, model: null, ...extra });
const names = (list) => list.map((r) => r.name);

describe('sorting', () => {
  test('names sort with numeric collation, ignoring case', () => {
    const items = [rec('img10.jpg'), rec('IMG2.jpg'), rec('img1.jpg')];
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'name', dir: 1 } })), ['img1.jpg', 'IMG2.jpg', 'img10.jpg']);
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'name', dir: -1 } })), ['img10.jpg', 'IMG2.jpg', 'img1.jpg']);
  });

  test('equal values fall back to the name, reversed with the direction', () => {
    const d = '2024:05:01 10:00:00';
    const items = [rec('b.jpg', { dateTaken: d }), rec('a.jpg', { dateTaken: d }), rec('c.jpg', { dateTaken: '2023:01:01 00:00:00' })];
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'date', dir: 1 } })), ['c.jpg', 'a.jpg', 'b.jpg']);
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'date', dir: -1 } })), ['b.jpg', 'a.jpg', 'c.jpg']);
  });

  test('files without a date come first in ascending date order', () => {
    const items = [rec('a.jpg', { dateTaken: '2024:01:01 00:00:00' }), rec('b.jpg')];
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'date', dir: 1 } })), ['b.jpg', 'a.jpg']);
  });

  test('sizes by number, kinds by extension, cameras by name, unknown keys by name', () => {
    const items = [
      rec('x.png', { size: 100, make: 'Canon', model: 'Canon EOS R5' }),
      rec('y.JPG', { size: 20, make: 'Apple', model: 'iPhone 15' }),
      rec('z', { size: 3 }),
    ];
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'size', dir: 1 } })), ['z', 'y.JPG', 'x.png']);
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'kind', dir: 1 } })), ['z', 'y.JPG', 'x.png']);
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'camera', dir: 1 } })), ['z', 'y.JPG', 'x.png']);
    assert.deepEqual(names(visibleItems(items, { sort: { key: 'bogus', dir: 1 } })), ['x.png', 'y.JPG', 'z']);
    assert.equal(kindText('a.tar.gz'), 'GZ');
  });

  test('the filter matches lower-cased names within the source', () => {
    const items = [rec('Beach.JPG'), rec('beach.mov', { kind: 'video' }), rec('city.jpg')];
    assert.deepEqual(names(visibleItems(items, { source: 'photos', filter: 'beach', sort: { key: 'name', dir: 1 } })), ['Beach.JPG']);
    assert.deepEqual(visibleItems(items, { filter: 'nothing' }), []);
  });
});

test('camera names', () => {
  const cases = [
    [' Canon ', ' Canon EOS R5 ', 'Canon EOS R5'],
    ['NIKON CORPORATION', 'NIKON Z 6', 'NIKON Z 6'],
    ['Apple', 'iPhone 15 Pro', 'Apple iPhone 15 Pro'],
    [null, 'X100V', 'X100V'],
    ['FUJIFILM', null, 'FUJIFILM'],
    ['', '', ''],
    [null, null, ''],
  ];
  for (const [make, model, want] of cases) assert.equal(cameraName(make, model), want, `${make}/${model}`);
});

describe('sources and sidebar', () => {
  const items = [
    rec('a.jpg', { path: '/f/a.jpg', lat: 1, lon: 2, dateTaken: '2024:01:01 00:00:00' }),
    rec('b.cr2', { path: '/f/sub/b.cr2', kind: 'raw' }),
    rec('c.mp4', { path: '/g/c.mp4', kind: 'video', lat: 0, lon: 0 }),
    rec('d.pdf', { path: '/ff/d.pdf', kind: 'document' }),
  ];
  test('counts per source and per folder; a folder holds only its own children', () => {
    const c = sidebarCounts(items, ['/f', '/g/']);
    assert.deepEqual({ ...c, folders: undefined }, { all: 4, photos: 2, videos: 1, other: 1, gps: 2, nogps: 2, nodate: 3, folders: undefined });
    assert.deepEqual(c.folders, { '/f': 2, '/g/': 1 });
    assert.equal(inSource(items[3], 'folder:/f'), false);
    assert.equal(inSource(rec('x', { path: 'C:\\pics\\x.jpg' }), 'folder:C:\\pics'), true);
  });
  test('given paths with found files become folders once', () => {
    assert.deepEqual(newFolders(['/f', '/f/a.jpg', '/g', '/empty'], items, ['/g']), ['/f']);
  });
});

describe('selection', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  const st = (sel, anchor) => ({ selected: new Set(sel), anchor });
  const show = (r) => ({ selected: [...r.selected].sort(), anchor: r.anchor, focus: r.focus });
  test('click rules', () => {
    const cases = [
      ['plain click selects only that file', st(['a', 'b'], 'a'), 'c', {}, { selected: ['c'], anchor: 'c', focus: 'c' }],
      ['shift selects the range and keeps the anchor', st(['b'], 'b'), 'd', { shift: true }, { selected: ['b', 'c', 'd'], anchor: 'b', focus: 'd' }],
      ['shift backwards', st(['d'], 'd'), 'b', { shift: true }, { selected: ['b', 'c', 'd'], anchor: 'd', focus: 'b' }],
      ['shift with ctrl adds the range', st(['a'], 'd'), 'e', { shift: true, toggle: true }, { selected: ['a', 'd', 'e'], anchor: 'd', focus: 'e' }],
      ['shift without an anchor selects only the file', st([], null), 'c', { shift: true }, { selected: ['c'], anchor: 'c', focus: 'c' }],
      ['ctrl toggles on and moves the anchor', st(['a'], 'a'), 'c', { toggle: true }, { selected: ['a', 'c'], anchor: 'c', focus: 'c' }],
      ['ctrl toggling off focuses the first selected', st(['a', 'c', 'e'], 'a'), 'c', { toggle: true }, { selected: ['a', 'e'], anchor: 'c', focus: 'a' }],
      ['ctrl toggling the last one off leaves no focus', st(['c'], 'c'), 'c', { toggle: true }, { selected: [], anchor: 'c', focus: null }],
    ];
    for (const [what, state, path, mods, want] of cases) assert.deepEqual(show(clickSelection(state, path, mods, order)), want, what);
  });

  test('key steps in a grid, with right-to-left and clamping', () => {
    const cases = [
      // key, from, count, columns, rtl, want
      ['ArrowRight', 0, 12, 5, false, 1],
      ['ArrowLeft', 0, 12, 5, false, 0],
      ['ArrowRight', 3, 12, 5, true, 2],
      ['ArrowLeft', 3, 12, 5, true, 4],
      ['ArrowDown', 2, 12, 5, false, 7],
      ['ArrowDown', 8, 12, 5, false, 11],
      ['ArrowDown', 11, 12, 5, false, 11],
      ['ArrowUp', 7, 12, 5, false, 2],
      ['ArrowUp', 3, 12, 5, false, 0],
      ['Home', 7, 12, 5, false, 0],
      ['End', 0, 12, 5, false, 11],
      ['ArrowRight', -1, 12, 5, false, 1],
      ['ArrowDown', 0, 3, 1, false, 1],
      ['PageDown', 0, 3, 1, false, -1],
    ];
    for (const [key, from, count, cols, rtl, want] of cases) assert.equal(keyTarget(key, from, count, cols, rtl), want, `${key} from ${from} rtl=${rtl}`);
  });

  test('keys with shift extend from the anchor; without, the target becomes the anchor', () => {
    const r = keySelection({ anchor: 'b' }, 3, true, order);
    assert.deepEqual([...r.selected], ['b', 'c', 'd']);
    assert.equal(r.anchor, 'b');
    const p = keySelection({ anchor: 'b' }, 3, false, order);
    assert.deepEqual([p.anchor, p.focus, [...p.selected]], ['d', 'd', ['d']]);
  });
});

describe('dates on screen', () => {
  test('EXIF date-times are shown with their own wall time', () => {
    assert.equal(fmtDate('2024:05:01 14:07:09', 'en'), 'May 1, 2024, 2:07 PM');
    assert.equal(fmtDate('2024:05:01 14:07:09+02:00', 'en'), 'May 1, 2024, 2:07 PM');
    assert.equal(fmtDate('2024:05:01', 'en'), '2024:05:01');
    assert.equal(fmtDate('not a date', 'en'), 'not a date');
    assert.equal(fmtDate(null), '');
  });

  test('a time in a daylight-saving gap of this computer is not moved', () => {
    const saved = process.env.TZ;
    try {
      // 02:30 on these days does not exist in these zones: clocks jump from 02:00 to 03:00.
      for (const [tz, text] of [['Europe/Berlin', '2024:03:31 02:30:00'], ['America/New_York', '2024:03:10 02:30:00']]) {
        process.env.TZ = tz;
        assert.equal(fmtDate(text, 'en'), text.startsWith('2024:03:31') ? 'Mar 31, 2024, 2:30 AM' : 'Mar 10, 2024, 2:30 AM', tz);
      }
    } finally {
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
  });
});

test('recent list: the first three given paths lead, no repeats, at most ten', () => {
  const prev = ['/1', '/2', '/3', '/4', '/5', '/6', '/7', '/8', '/9', '/10'];
  assert.deepEqual(recentList(prev, ['/5', '/new']), ['/5', '/new', '/1', '/2', '/3', '/4', '/6', '/7', '/8', '/9']);
  assert.deepEqual(recentList([], ['/a', '/b', '/c', '/d']), ['/a', '/b', '/c']);
});

test('ImageSize values fill a missing size', () => {
  assert.deepEqual(parseImageSize('4032x3024'), { width: 4032, height: 3024 });
  assert.deepEqual(parseImageSize('4032 × 3024'), { width: 4032, height: 3024 });
  assert.equal(parseImageSize('4032'), null);
  assert.equal(parseImageSize(undefined), null);
});

test('Quick Look starts at the given file among the previewable ones, and not at all on another kind', () => {
  const shown = [rec('a.jpg'), rec('doc.pdf', { kind: 'document' }), rec('b.mov', { kind: 'video' }), rec('song.mp3', { kind: 'audio' }),
    rec('c.nef', { kind: 'raw' })];
  const cases = [
    ['/p/a.jpg', 0], ['/p/b.mov', 1], ['/p/c.nef', 2],
    ['/p/doc.pdf', null], ['/p/song.mp3', null], ['/p/gone.jpg', null],
  ];
  for (const [path, want] of cases) {
    const got = quickLookStart(shown, path);
    if (want == null) assert.equal(got, null, path);
    else {
      assert.deepEqual(names(got.list), ['a.jpg', 'b.mov', 'c.nef'], path);
      assert.equal(got.index, want, path);
    }
  }
});
