// The page's model without a window: what removing, renaming, selecting and refreshing files does
// to the list, and which changes each announces to the views.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDocument, installBridge } from './support/fakedom.js';

installDocument();
// The read of the focused file's tags waits for the keys to pause; here it never runs by itself.
globalThis.setTimeout = () => 0;
globalThis.clearTimeout = () => {};
let answers = {};
const calls = installBridge(() => answers);
const state = await import('../state.js');
const { app } = state;

const heard = [];
for (const topic of ['items', 'shown', 'records', 'selection', 'meta', 'view', 'engine']) {
  state.onChange(topic, (detail) => heard.push(detail === undefined ? topic : [topic, detail]));
}

const rec = (path, extra = {}) => ({ path, name: path.split('/').pop(), kind: 'image', native: true, ...extra });

beforeEach(() => {
  app.items = [];
  app.byPath = new Map();
  app.roots = [];
  app.selected = new Set();
  app.focus = app.anchor = app.metaPath = app.meta = null;
  app.source = 'all';
  state.addRecords([rec('/a/1.jpg'), rec('/a/2.jpg'), rec('/b/3.jpg')]);
  app.roots = ['/a', '/b'];
  answers = { read_metadata: ({ path }) => ({ path, tags: [] }) };
  calls.length = 0;
  heard.length = 0;
});

test('removing files drops them from the list, the selection, the focus and the emptied folders', () => {
  const cases = [
    ['the focused file of a folder shown alone', { source: 'folder:/b', selected: ['/a/1.jpg', '/b/3.jpg'], focus: '/b/3.jpg' }, ['/b/3.jpg'],
      { items: ['/a/1.jpg', '/a/2.jpg'], roots: ['/a'], source: 'all', selected: ['/a/1.jpg'], focus: null, anchor: null }],
    ['a file beside the focus', { source: 'folder:/a', selected: ['/a/1.jpg'], focus: '/a/1.jpg' }, ['/a/2.jpg'],
      { items: ['/a/1.jpg', '/b/3.jpg'], roots: ['/a', '/b'], source: 'folder:/a', selected: ['/a/1.jpg'], focus: '/a/1.jpg', anchor: '/a/1.jpg' }],
  ];
  for (const [name, before, gone, want] of cases) {
    app.source = before.source;
    state.setSelection(before.selected, before.focus, { quiet: true });
    app.anchor = before.focus;
    heard.length = 0;
    state.removeFromList(gone);
    assert.deepEqual({
      items: app.items.map((r) => r.path), roots: app.roots, source: app.source, selected: [...app.selected], focus: app.focus, anchor: app.anchor,
    }, want, name);
    assert.deepEqual(heard, [['items', { removed: gone }], 'meta'], name);
    state.addRecords(gone.map((p) => rec(p)));
    app.roots = ['/a', '/b'];
  }
});

test('renaming moves the selection, focus and anchor along, and redraws the records', () => {
  state.setSelection(['/a/1.jpg', '/a/2.jpg'], '/a/1.jpg');
  heard.length = 0;
  state.renameItems([['/a/1.jpg', '/a/one.jpg'], ['/gone.jpg', '/x.jpg']]);
  assert.deepEqual([...app.selected].sort(), ['/a/2.jpg', '/a/one.jpg']);
  assert.equal(app.focus, '/a/one.jpg');
  assert.equal(app.anchor, '/a/one.jpg');
  assert.equal(app.byPath.get('/a/one.jpg').name, 'one.jpg');
  assert.equal(app.byPath.has('/a/1.jpg'), false);
  assert.deepEqual(heard, ['records', 'meta']);
});

test('a selection is announced unless the caller announces it with the files that came', () => {
  state.setSelection(['/a/2.jpg'], '/a/2.jpg', { quiet: true });
  assert.deepEqual(heard, []);
  state.setSelection(['/a/1.jpg'], '/a/1.jpg');
  assert.deepEqual(heard, ['selection']);
  assert.equal(app.anchor, '/a/1.jpg');
});

test('after a write the records are read again, slow ones in full, and the thumbnails get a new address', async () => {
  const before = state.thumbUrl('/a/1.jpg');
  answers.quick_info = ({ paths }) => paths.map((p) => rec(p, { native: p !== '/a/2.jpg', dateTaken: '2024:01:01 00:00:00' }));
  answers.fill_info = ({ paths }) => paths.map((p) => rec(p, { make: 'Full' }));
  await state.refreshItems(['/a/1.jpg', '/a/2.jpg']);
  assert.deepEqual(calls.map(([c, a]) => [c, a.paths]), [['quick_info', ['/a/1.jpg', '/a/2.jpg']], ['fill_info', ['/a/2.jpg']]]);
  assert.equal(app.byPath.get('/a/1.jpg').dateTaken, '2024:01:01 00:00:00');
  assert.equal(app.byPath.get('/a/2.jpg').make, 'Full');
  assert.notEqual(state.thumbUrl('/a/1.jpg'), before);
  assert.deepEqual(heard, ['records', 'meta']);
});
