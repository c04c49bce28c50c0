import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildGroups, FAVORITES, redrawKey, groupAtTop, groupJump, valueText } from '../inspector-rules.js';

const tag = (group0, group1, name, value, extra = {}) => ({ group0, group1, name, value, isList: false, binary: null, writable: true, input: 'text', choices: [], basic: false, ...extra });
const meta = (tags, readOnly = false) => ({ path: '/a.jpg', tags, readOnly });
const TAGS = [
  tag('File', 'File', 'FileName', 'a.jpg', { writable: false, basic: true }),
  tag('EXIF', 'IFD0', 'Make', 'Canon', { basic: true }),
  tag('EXIF', 'IFD0', 'Model', 'EOS R5'),
  tag('EXIF', 'ExifIFD', 'DateTimeOriginal', '2024:01:01 10:00:00', { basic: true }),
  tag('Composite', 'Composite', 'DateTimeOriginal', '2024:01:01 10:00:00', { writable: false }),
  tag('EXIF', 'IFD1', 'ThumbnailImage', null, { binary: 5120 }),
];
const labels = (r) => r.groups.map((g) => `${g.label}:${g.tags.length}`);

test('groups follow the tag order, labelled group0 or group0 · group1', () => {
  const r = buildGroups(meta(TAGS));
  assert.deepEqual(labels(r), ['File:1', 'EXIF · IFD0:2', 'EXIF · ExifIFD:1', 'Composite:1', 'EXIF · IFD1:1']);
  assert.equal(r.count, 6);
});

test('search looks in name, value and group1, ignoring case', () => {
  assert.deepEqual(labels(buildGroups(meta(TAGS), { search: 'canon' })), ['EXIF · IFD0:1']);
  assert.deepEqual(labels(buildGroups(meta(TAGS), { search: 'exififd' })), ['EXIF · ExifIFD:1']);
  assert.equal(buildGroups(meta(TAGS), { search: 'zzz' }).count, 0);
});

test('editable only drops read-only tags, and every tag of a read-only file', () => {
  assert.equal(buildGroups(meta(TAGS), { editableOnly: true }).count, 4);
  assert.equal(buildGroups(meta(TAGS, true), { editableOnly: true }).count, 0);
});

test('basic and tag views choose the listed tags; favourites pass whatever the view', () => {
  assert.equal(buildGroups(meta(TAGS), { basic: true }).count, 3);
  const v = buildGroups(meta(TAGS), { view: { tags: ['Model'] }, basic: true, favorites: ['DateTimeOriginal'] });
  assert.deepEqual(labels(v), [`${FAVORITES}:2`, 'EXIF · IFD0:1']);
  // The count leaves out the favourites' copies.
  assert.equal(v.count, 1);
  // The same name twice among favourites carries its group1.
  assert.deepEqual(v.groups[0].marks, ['ExifIFD', 'Composite']);
  const s = buildGroups(meta(TAGS), { favorites: ['Make', 'DateTimeOriginal'], search: 'canon' });
  assert.deepEqual(labels(s), [`${FAVORITES}:1`, 'EXIF · IFD0:1']);
  assert.deepEqual(s.groups[0].marks, [null]);
});

test('binary values show their size', () => {
  assert.equal(valueText({ ...TAGS[5], binaryLabel: 'binary data' }, (n) => `${n / 1000} kB`), '(binary data, 5.12 kB)');
  assert.equal(valueText(TAGS[1], String), 'Canon');
});

test('the redraw key changes with what the inspector shows', () => {
  assert.equal(redrawKey({ selected: ['/a', '/b'], focus: '/a', metaPath: '/a', bust: 0 }), 'multi:/a|/b:0');
  assert.equal(redrawKey({ selected: ['/a'], focus: '/a', metaPath: '/z', bust: 5 }), 'one:/a:/z:5');
  assert.equal(redrawKey({ selected: [], focus: null, count: 3 }), 'none:3');
});

test('group jumps clamp; scrolling picks the last header at the top', () => {
  const L = ['A', 'B', 'C'];
  assert.equal(groupJump(L, 'B', { step: 1 }), 'C');
  assert.equal(groupJump(L, 'C', { step: 1 }), 'C');
  assert.equal(groupJump(L, null, { step: -1 }), 'A');
  assert.equal(groupJump(L, 'A', { index: 8 }), 'C');
  assert.equal(groupJump([], 'A', { index: 0 }), null);
  assert.equal(groupAtTop([0, 100.5, 300], 101), 1);
  assert.equal(groupAtTop([50, 200], 10), -1);
});
