// Favourites and tag views: names and ids, what an imported file may bring, how imports merge,
// and the JSON files written and read through a fake command bridge and fake file dialogs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDocument } from './support/fakedom.js';

// Each command answers through `answers`; every call is kept in `calls`.
const calls = [];
let answers = {};
globalThis.window = {
  addEventListener() {},
  __QUARLO__: {
    mediaBase: 'media://localhost/',
    invoke: async (command, args) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) throw `unknown command ${command}`;
      return answer(args);
    },
    listen: () => () => {},
  },
};
installDocument();

const { useStorage, settings } = await import('../settings.js');
const lib = await import('../lib.js');
const v = await import('../tagviews.js');

function freshStore() {
  const mem = new Map();
  useStorage({ getItem: (k) => (mem.has(k) ? mem.get(k) : null), setItem: (k, x) => mem.set(k, String(x)), removeItem: (k) => mem.delete(k) });
  calls.length = 0;
  answers = {};
}

// A file system of one folder for the JSON file commands, and dialogs that answer in turn.
function fakeFiles(files, { save = [], open = [] } = {}) {
  answers['shell:dialog_save'] = () => save.shift() ?? null;
  answers['shell:dialog_open'] = () => open.shift() ?? null;
  answers.write_json_file = ({ path, text }) => {
    files[path] = text;
    return null;
  };
  answers.read_json_file = ({ path }) => {
    if (!(path in files)) throw 'No such file or directory (os error 2)';
    return files[path];
  };
}

const ids = (list) => list.map((x) => x.id);

test('tag names typed by the user: group and one leading dash are dropped, others refused', () => {
  const cases = [
    ['-EXIF:LensSerialNumber', 'LensSerialNumber'],
    ['  Artist  ', 'Artist'],
    ['XMP:XMP-dc:Subject', 'Subject'],
    ['GPS_Lat-2', 'GPS_Lat-2'],
    ['Lens Serial', null],
    ['EXIF:', null],
    ['', null],
    ['Größe', null],
    ['Artist;rm', null],
  ];
  for (const [text, want] of cases) assert.equal(v.tagNameFrom(text), want, text);
  assert.equal(v.isTagName('Artist'), true);
  assert.equal(v.isTagName(5), false);
});

test('view ids are eight base-36 characters and never one already taken', () => {
  for (let i = 0; i < 20; i++) assert.match(v.newViewId(), /^[0-9a-z]{8}$/);
  // The first draw gives an id in use, the second a free one.
  const draws = [Array(8).fill(0), Array(8).fill(35)];
  assert.equal(v.newViewId(['00000000'], () => draws.shift()), 'zzzzzzzz');
});

test('unique names count up from 2 past every name taken', () => {
  const cases = [
    ['Travel', [], 'Travel'],
    ['Travel', ['Travel'], 'Travel 2'],
    ['Travel', ['Travel', 'Travel 2', 'Travel 4'], 'Travel 3'],
    ['Travel 2', ['Travel 2'], 'Travel 2 2'],
  ];
  for (const [name, taken, want] of cases) assert.equal(v.uniqueName(name, taken), want, `${name} among ${taken}`);
});

test('saving from the editor replaces a view in place, appends a new one, names an empty one', () => {
  const list = [{ id: 'a', name: 'A', tags: ['Artist'] }, { id: 'b', name: 'B', tags: ['Model'] }];
  const edited = v.saveView(list, list[0], { name: '  Camera  ', tags: new Set(['Make', 'Model']) }, 'Custom View');
  assert.deepEqual(edited.list, [{ id: 'a', name: 'Camera', tags: ['Make', 'Model'] }, list[1]]);
  const added = v.saveView(list, { id: 'c', name: 'View 3', tags: [] }, { name: '   ', tags: ['ISO'] }, 'Custom View');
  assert.deepEqual(added.list.map((x) => [x.id, x.name]), [['a', 'A'], ['b', 'B'], ['c', 'Custom View']]);
  assert.equal(added.saved.name, 'Custom View');
  assert.deepEqual(list.map((x) => x.name), ['A', 'B'], 'the given list is left as it was');
});

test('duplicating and deleting views', () => {
  const travel = { id: 'travel01', name: 'Travel', tags: ['GPSLatitude', 'City'] };
  const twice = v.duplicateView([travel], travel);
  assert.equal(twice.length, 2);
  assert.equal(twice[1].name, 'Travel 2');
  assert.notEqual(twice[1].id, travel.id);
  assert.deepEqual(twice[1].tags, travel.tags);
  assert.notEqual(twice[1].tags, travel.tags, 'the copy has its own tag list');

  assert.deepEqual(v.removeView(twice, travel.id, travel.id), { list: [twice[1]], active: '' });
  assert.deepEqual(v.removeView(twice, travel.id, twice[1].id).active, twice[1].id);
});

test('the editor lists the file\'s names, then chosen names the file lacks, both filtered', () => {
  const file = ['Model', 'Artist', 'Make', 'Artist'];
  assert.deepEqual(v.editorTagList(file, ['LensSerialNumber', 'Artist', 'City']), {
    inFile: ['Artist', 'Make', 'Model'],
    other: ['City', 'LensSerialNumber'],
  });
  assert.deepEqual(v.editorTagList(file, ['LensSerialNumber'], '  MA '), { inFile: ['Make'], other: [] });
  assert.deepEqual(v.editorTagList(file, ['LensSerialNumber'], 'serial'), { inFile: [], other: ['LensSerialNumber'] });
  assert.deepEqual(v.editorTagList([], [], 'x'), { inFile: [], other: [] });
});

test('the view editor shows the chosen names the file lacks above the file\'s own', () => {
  freshStore();
  const metadata = { tags: [{ name: 'Make' }, { name: 'Artist' }] };
  v.editView({ id: 'abcd1234', name: 'Travel', tags: ['City', 'Make'] }, metadata, () => {});
  const list = document.body.querySelectorAll('#viewTags')[0];
  const order = list.childNodes.map((c) => (c.classList.contains('view-head') ? `# ${c.textContent}` : c.dataset.tag));
  assert.deepEqual(order, ['# ui.otherTags', 'City', '# ui.inThisFile', 'Artist', 'Make']);
  for (const b of document.body.querySelectorAll('.backdrop')) b.remove();
});

test('the settings: favourites toggle, the active view is one that exists', () => {
  freshStore();
  assert.equal(v.toggleFavorite('Artist'), true);
  assert.equal(v.toggleFavorite('Model'), true);
  assert.equal(v.toggleFavorite('Artist'), false);
  assert.deepEqual(settings.get('favTags'), ['Model']);
  assert.deepEqual([...v.favorites()], ['Model']);

  settings.set('tagViews', [{ id: 'aaaaaaaa', name: 'A', tags: ['Artist'] }, null, 'junk']);
  assert.deepEqual(ids(v.views()), ['aaaaaaaa']);
  settings.set('tagView', 'aaaaaaaa');
  assert.equal(v.activeView().name, 'A');
  settings.set('tagView', 'gone0000');
  assert.equal(v.activeView(), null);
});

test('what a tag views file may bring', () => {
  const long = '🙂'.repeat(90);
  const doc = {
    app: 'Quarlo',
    kind: 'tagViews',
    version: 1,
    views: [
      { name: 'Travel', tags: ['GPSLatitude', 'City', 'City', 'bad name', 7, 'XMP:City'] },
      { name: long, tags: [] },
      { name: '  ', tags: ['ISO'] },
      { name: 5, tags: ['ISO'] },
      { name: 'no tags' },
      { name: 'tags not a list', tags: 'ISO' },
      'Travel',
      null,
    ],
    favorites: ['Artist', 'Artist', '', 'Lens Model', null, 'GPSLatitude'],
  };
  const got = v.tagViewsFromJson(doc, 'Custom View');
  assert.deepEqual(got.views.map((x) => x.tags), [['GPSLatitude', 'City'], [], ['ISO']]);
  assert.equal(got.views[0].name, 'Travel');
  assert.equal(got.views[1].name, '🙂'.repeat(80), 'cut to 80 characters, not 80 code units');
  assert.equal(got.views[2].name, 'Custom View');
  assert.deepEqual(got.favorites, ['Artist', 'GPSLatitude']);

  const nothing = [
    { app: 'Quarlo', kind: 'presets', version: 1, presets: [{ name: 'P', fields: [['EXIF:Artist', 'Ann']] }] },
    [{ name: 'Travel', tags: ['City'] }],
    null,
    'views',
    42,
    { views: {}, favorites: 'Artist' },
  ];
  for (const d of nothing) assert.deepEqual(v.tagViewsFromJson(d), { views: [], favorites: [] }, JSON.stringify(d));
});

test('an import adds every view with a fresh id and joins the favourites', () => {
  const current = { views: [{ id: 'aaaaaaaa', name: 'Travel', tags: ['City'] }], favorites: ['Artist'] };
  const file = { views: [{ name: 'Travel', tags: ['City'] }, { name: 'Camera', tags: ['Make'] }], favorites: ['Artist', 'ISO'] };
  const once = v.mergeTagViews(current, file);
  assert.deepEqual(once.views.map((x) => x.name), ['Travel', 'Travel', 'Camera']);
  assert.equal(new Set(ids(once.views)).size, 3);
  assert.deepEqual(once.favorites, ['Artist', 'ISO']);
  assert.equal(once.added, 3);

  const twice = v.mergeTagViews(once, file);
  assert.deepEqual(twice.views.map((x) => x.name), ['Travel', 'Travel', 'Camera', 'Travel', 'Camera']);
  assert.equal(new Set(ids(twice.views)).size, 5);
  assert.deepEqual(twice.favorites, ['Artist', 'ISO']);
  assert.equal(twice.added, 2);
  assert.deepEqual(current.views.length, 1, 'the current lists are left as they were');
});

test('what a presets file may bring', () => {
  const doc = {
    presets: [
      { name: ' Ann ', fields: [['EXIF:Artist', 'Ann'], ['1Artist', 'x'], ['Artist', 5], ['a:b:c', 'x'], ['XMP-dc:Creator', 'Ann'], 'Artist', ['Copyright']] },
      { name: 'From object', fields: { 'IPTC:By-line': 'Bo', 'bad key': 'x' } },
      { name: 'From tags', tags: [{ group: 'XMP', name: 'Rating', value: '5' }, { name: 'Label', value: 'Red' }, { group: 'XMP', name: 'N', value: 5 }, null] },
      { name: 'Ann', fields: [['Artist', 'x'.repeat(2500)]] },
      { name: 'Nothing usable', fields: [['1Artist', 'x']] },
      { name: '   ', fields: [['Artist', 'x']] },
      { fields: [['Artist', 'x']] },
    ],
  };
  const got = v.presetsFromJson(doc, ['Existing']);
  assert.deepEqual(got.map((p) => p.name), ['Ann', 'From object', 'From tags', 'Ann 2']);
  assert.deepEqual(got[0].fields, [['EXIF:Artist', 'Ann'], ['XMP-dc:Creator', 'Ann']]);
  assert.deepEqual(got[1].fields, [['IPTC:By-line', 'Bo']]);
  assert.deepEqual(got[2].fields, [['XMP:Rating', '5'], ['Label', 'Red']]);
  assert.equal(got[3].fields[0][1].length, 2000);

  assert.deepEqual(v.presetsFromJson([{ name: 'Existing', fields: [['Artist', 'A']] }], ['Existing']).map((p) => p.name), ['Existing 2'],
    'a document that is a list is the list of presets');
  for (const d of [{ views: [] }, { presets: {} }, null, 'x']) assert.deepEqual(v.presetsFromJson(d), [], JSON.stringify(d));
});

test('a presets file names tags only: no file-system pseudo tag, no option, no operator', () => {
  const refused = ['Directory', 'System:FileName', 'filename', 'HardLink', 'SymLink', 'TestName', 'FileModifyDate',
    'File:FilePermissions', 'FileUserID', 'FileGroupID', 'Geotag', 'Geotime', 'Geosync', 'csv', 'JSON', 'j',
    'tagsFromFile', 'Comment<', 'Artist-', 'XMP-dc:Subject+', 'Artist#', 'All Dates', 'Title=x'];
  const kept = ['Comment', 'XMP-dc:Subject', 'Title-de', 'DirectoryName', 'Artist'];
  const doc = { presets: [{ name: 'P', fields: [...refused, ...kept].map((k) => [k, '/tmp/x']) }] };
  assert.deepEqual(v.presetsFromJson(doc)[0].fields.map(([k]) => k), kept);
  assert.deepEqual(v.presetsFromJson({ presets: [{ name: 'Move', fields: [['Directory', '/tmp/x']] }] }), [],
    'a preset holding only a pseudo tag is nothing usable');
  const list = v.presetsFromJson({ presets: [{ name: 'L', fields: [['Keywords', ['Waco, Texas', 'dog']], ['K', ['a', 5]]] }] });
  assert.deepEqual(list[0].fields, [['Keywords', ['Waco, Texas', 'dog']]], 'a list keeps its items');
});

test('exportJson writes the envelope where the user chose, with the extension it needs', async () => {
  freshStore();
  const files = {};
  fakeFiles(files, { save: ['/tmp/out/views', '/tmp/out/Mine.JSON', null] });
  assert.equal(await lib.exportJson('Quarlo tag views.json', 'tagViews', { views: [], favorites: ['Artist'] }), '/tmp/out/views.json');
  assert.deepEqual(calls[0], ['shell:dialog_save', { defaultPath: 'Quarlo tag views.json', filters: [{ name: 'JSON', extensions: ['json'] }] }]);
  const text = files['/tmp/out/views.json'];
  assert.equal(text, '{\n  "app": "Quarlo",\n  "kind": "tagViews",\n  "version": 1,\n  "views": [],\n  "favorites": [\n    "Artist"\n  ]\n}');
  assert.equal(await lib.exportJson('x.json', 'presets', { presets: [] }), '/tmp/out/Mine.JSON');
  assert.equal(await lib.exportJson('x.json', 'presets', { presets: [] }), false, 'a cancelled dialog writes nothing');
  assert.deepEqual(Object.keys(files).sort(), ['/tmp/out/Mine.JSON', '/tmp/out/views.json']);

  answers['shell:dialog_save'] = () => '/tmp/out/a.json';
  answers.write_json_file = () => {
    throw 'The file is too large.';
  };
  await assert.rejects(lib.exportJson('a.json', 'tagViews', {}), (e) => e === 'The file is too large.');
});

test('importJson reads the first file chosen; a cancelled dialog is null, a broken file rejects', async () => {
  freshStore();
  fakeFiles({ '/a.json': '{"views": []}', '/b.json': 'null', '/broken.json': '{"views": [' },
    { open: [['/a.json', '/b.json'], '/b.json', null, '/broken.json', '/missing.json'] });
  assert.deepEqual(await lib.importJson(), { views: [] });
  assert.deepEqual(await lib.importJson(), {});
  assert.equal(await lib.importJson(), null);
  await assert.rejects(lib.importJson(), SyntaxError);
  await assert.rejects(lib.importJson(), (e) => /os error 2/.test(e));
});

test('tag views go out without ids and come back as new views beside the current ones', async () => {
  freshStore();
  const files = {};
  settings.set('tagViews', [{ id: 'aaaaaaaa', name: 'Travel', tags: ['GPSLatitude', 'City'] }, { id: 'bbbbbbbb', name: 'Camera', tags: ['Make'] }]);
  settings.set('favTags', ['Artist']);
  fakeFiles(files, { save: ['/home/u/views'], open: ['/home/u/views.json', '/home/u/views.json'] });
  assert.equal(await v.exportViews(), '/home/u/views.json');
  const doc = JSON.parse(files['/home/u/views.json']);
  assert.deepEqual(doc, {
    app: 'Quarlo', kind: 'tagViews', version: 1,
    views: [{ name: 'Travel', tags: ['GPSLatitude', 'City'] }, { name: 'Camera', tags: ['Make'] }],
    favorites: ['Artist'],
  });

  settings.set('tagViews', []);
  settings.set('favTags', ['ISO']);
  assert.equal(await v.importViews(), 3);
  assert.deepEqual(v.views().map((x) => [x.name, x.tags]), [['Travel', ['GPSLatitude', 'City']], ['Camera', ['Make']]]);
  assert.ok(v.views().every((x) => /^[0-9a-z]{8}$/.test(x.id)));
  assert.deepEqual(settings.get('favTags'), ['ISO', 'Artist']);
  assert.equal(await v.importViews(), 2, 'a second import adds the views again');
  assert.equal(v.views().length, 4);
});

test('a failed or useless import leaves the current views and favourites as they were', async () => {
  const files = {
    '/presets.json': JSON.stringify({ app: 'Quarlo', kind: 'presets', version: 1, presets: [{ name: 'P', fields: [['Artist', 'A']] }] }),
    '/broken.json': '{"views": [',
  };
  for (const open of ['/presets.json', '/broken.json', '/missing.json', null]) {
    freshStore();
    const before = [{ id: 'aaaaaaaa', name: 'Travel', tags: ['City'] }];
    settings.set('tagViews', before);
    settings.set('favTags', ['Artist']);
    settings.set('tagView', 'aaaaaaaa');
    fakeFiles(files, { open: [open] });
    assert.equal(await v.importViews(), 0, String(open));
    assert.deepEqual(settings.get('tagViews'), before, String(open));
    assert.deepEqual(settings.get('favTags'), ['Artist'], String(open));
    assert.equal(settings.get('tagView'), 'aaaaaaaa', String(open));
  }
});

test('presets go to and come from their file; with none there is nothing to export', async () => {
  freshStore();
  const files = {};
  fakeFiles(files, { save: ['/p'], open: ['/p.json'] });
  assert.equal(await v.exportPresets(), false);
  assert.equal(calls.length, 0, 'no dialog opens without presets');

  settings.set('editPresets', [{ name: 'Ann', fields: [['EXIF:Artist', 'Ann']] }]);
  assert.equal(await v.exportPresets(), '/p.json');
  assert.deepEqual(JSON.parse(files['/p.json']), { app: 'Quarlo', kind: 'presets', version: 1, presets: [{ name: 'Ann', fields: [['EXIF:Artist', 'Ann']] }] });
  const got = await v.importPresets();
  assert.deepEqual(got, [{ name: 'Ann 2', fields: [['EXIF:Artist', 'Ann']] }]);
  assert.deepEqual(settings.get('editPresets').map((p) => p.name), ['Ann', 'Ann 2']);
});
