// The location picker against a fake map view: which movements choose the point (only the user's,
// after the map has opened), the quiet time after the picker moved the map itself, search results
// with a viewport, recent places, and the plain map without pick. Then the tools on it: the
// location tool, the tag editor's location dialog and the GPS track tool with its preview and
// drops. Texts are compared by key.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { Element, installDocument, installBridge } from './support/fakedom.js';

const modalRoot = new Element('div');
modalRoot.id = 'modalRoot';
const toasts = new Element('div');
toasts.id = 'toasts';
const dropOverlay = new Element('div');
dropOverlay.id = 'dropOverlay';
const doc = installDocument({ children: [modalRoot, toasts, dropOverlay] });
doc.addEventListener = () => {};
let answers = {};
const calls = installBridge(() => answers);
globalThis.navigator = {};

const memory = new Map();
const { useStorage, settings } = await import('../settings.js');
useStorage({ getItem: (k) => (memory.has(k) ? memory.get(k) : null), setItem: (k, v) => memory.set(k, String(v)), removeItem: (k) => memory.delete(k) });
const gm = await import('../gmaps.js');
const { locationPicker, pickerValue, QUIET_MS, ARM_MS } = await import('../map.js');

// A map view that records what the picker asks and lets the test move the camera.
let view = null;
function fakeView() {
  const v = {
    centre: null, z: null, views: [], boxes: [], markers: [], idle: [], move: null, clicks: [],
    center: () => v.centre,
    zoom: () => v.z,
    setView: (p, z) => {
      v.views.push([p, z]);
      v.centre = p;
      if (z != null) v.z = z;
    },
    panTo: (p) => {
      v.centre = p;
    },
    fitBox: (box) => v.boxes.push(box),
    onceIdle: (fn) => v.idle.push(fn),
    onMove: (start, end) => {
      v.move = { start, end };
    },
    onClick: (fn) => v.clicks.push(fn),
    marker: (opts) => {
      const handle = { opts, removed: false, remove: () => { handle.removed = true; } };
      v.markers.push(handle);
      return handle;
    },
    polyline: (points, style) => {
      v.line = { points, style };
      return { set: (p) => { v.line.points = p; }, remove() {} };
    },
    fits: [],
    fit: (points, padding) => v.fits.push([points.length, padding]),
    // The camera comes to rest at p: the movement handlers, then whoever waits for idle.
    settleAt(p) {
      v.centre = p;
      v.move?.start();
      v.move?.end();
      for (const fn of v.idle.splice(0)) fn();
    },
  };
  return v;
}
gm.ADAPTERS.google = async () => ({
  create: async (_el, opts) => {
    view = fakeView();
    view.centre = opts.center;
    view.z = opts.zoom;
    view.opened = opts;
    return view;
  },
});

const settle = () => new Promise((resolve) => setImmediate(resolve));

beforeEach(() => {
  memory.clear();
  answers = {};
  calls.length = 0;
  view = null;
});

test('the value is the point with 7 decimals, or null', () => {
  assert.deepEqual(pickerValue({ lat: 21.02851234567, lng: 105.85429876543 }), [21.0285123, 105.8542988]);
  assert.deepEqual(pickerValue({ lat: -0.00000004, lng: 0 }), [-0, 0]);
  assert.equal(pickerValue(null), null);
});

test('opening moves the map to its start without choosing; the user\'s movements afterwards do', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
  settings.set('mapType', 'satellite');
  const p = locationPicker([21.0285, 105.8542], null);
  const coords = () => p.el.querySelector('.picker-coords').textContent;
  assert.equal(coords(), '21.028500, 105.854200');
  await p.ready();
  assert.deepEqual(view.opened, { center: { lat: 21.0285, lng: 105.8542 }, zoom: 14, type: 'satellite', compact: true });
  view.settleAt({ lat: 21.02851, lng: 105.85421 });
  assert.deepEqual(p.value(), [21.0285, 105.8542], 'the first settle is the map opening');
  t.mock.timers.tick(ARM_MS - 1);
  view.settleAt({ lat: 21.1, lng: 105.9 });
  assert.deepEqual(p.value(), [21.0285, 105.8542], 'not armed yet');
  t.mock.timers.tick(1);
  view.settleAt({ lat: 21.1, lng: 190 });
  assert.deepEqual(p.value(), [21.1, -170], 'a longitude past the antimeridian wraps');
  assert.equal(coords(), '21.100000, -170.000000');
  assert.ok(p.el.querySelector('.picker-pin').classList.contains('drop'));

  // A click glides there; where the camera comes to rest is the point.
  view.clicks[0]({ lat: 10, lng: 20 });
  view.settleAt(view.centre);
  assert.deepEqual(p.value(), [10, 20]);
  assert.equal(p.map(), view);
});

test('a recent place moves the map and sets the point; the end of that movement does not overwrite it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
  settings.set('recentPlaces', Array.from({ length: 7 }, (_, i) => ({ lat: i, lng: i, label: i ? `Place ${i}` : '' })));
  const p = locationPicker(null, null);
  assert.equal(p.el.querySelector('.picker-coords').textContent, 'geotag.hint');
  assert.ok(p.el.querySelector('.picker-pin') === null || p.el.querySelector('.picker-pin').classList.contains('unset'));
  const chips = p.el.querySelectorAll('button.chip');
  assert.deepEqual(chips.map((c) => c.textContent), ['0.000000, 0.000000', 'Place 1', 'Place 2', 'Place 3', 'Place 4']);
  await p.ready();
  assert.deepEqual(view.opened, { center: { lat: 16, lng: 106 }, zoom: 4, type: 'roadmap', compact: true });
  view.settleAt(view.centre);
  t.mock.timers.tick(ARM_MS);
  chips[3].click();
  assert.deepEqual(view.views.at(-1), [{ lat: 3, lng: 3 }, 14], 'the zoom is raised to 14');
  t.mock.timers.tick(QUIET_MS - 1);
  view.settleAt({ lat: 3.0000004, lng: 3.0000004 });
  assert.deepEqual(p.value(), [3, 3]);
  t.mock.timers.tick(1);
  view.settleAt({ lat: 3.5, lng: 3.5 });
  assert.deepEqual(p.value(), [3.5, 3.5], 'after the quiet time the user moves it again');
  p.remember();
  assert.deepEqual(settings.get('recentPlaces')[0], { lat: 3.5, lng: 3.5, label: '' });
});

test('a search result with a viewport shows the viewport, and the point stays exactly at the result', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1_000_000 });
  const p = locationPicker(null, null);
  await p.ready();
  view.settleAt(view.centre);
  t.mock.timers.tick(ARM_MS + QUIET_MS);
  const input = p.el.querySelector('input.place-input');
  input.fire('focus');
  // A place with a viewport, as Google details give it, handed over by the field.
  globalThis.google = {
    maps: {
      Map: class {},
      places: {
        AutocompleteSessionToken: class {},
        AutocompleteSuggestion: {
          fetchAutocompleteSuggestions: async () => ({
            suggestions: [{
              placePrediction: {
                placeId: 'x', text: 'Hồ Tây', mainText: 'Hồ Tây', secondaryText: null,
                toPlace: () => ({
                  fetchFields: async () => {},
                  displayName: 'Hồ Tây',
                  location: { lat: () => 21.0544, lng: () => 105.8194 },
                  viewport: { getSouthWest: () => ({ lat: () => 21.04, lng: () => 105.8 }), getNorthEast: () => ({ lat: () => 21.07, lng: () => 105.84 }) },
                }),
              },
            }],
          }),
        },
      },
    },
  };
  try {
    const f = locationPicker(null, null);
    await f.ready();
    view.settleAt(view.centre);
    t.mock.timers.tick(ARM_MS + QUIET_MS);
    const field = f.el.querySelector('input.place-input');
    field.fire('focus');
    field.value = 'Ho Tay';
    field.fire('input');
    t.mock.timers.tick(400);
    for (let i = 0; i < 6; i++) await settle();
    f.el.querySelector('.place-row').fire('mousedown');
    for (let i = 0; i < 6; i++) await settle();
    assert.deepEqual(view.boxes, [[21.04, 105.8, 21.07, 105.84]]);
    assert.deepEqual(f.value(), [21.0544, 105.8194], 'shown at once');
    t.mock.timers.tick(QUIET_MS);
    view.settleAt({ lat: 21.055, lng: 105.82 });
    assert.deepEqual(f.value(), [21.0544, 105.8194], 'the centre of the viewport is not the point');
  } finally {
    delete globalThis.google;
  }
  assert.equal(p.value(), null);
});

test('without pick the picker is a plain map: a marker at the start only, and extra gets the view', async () => {
  const got = [];
  const plain = locationPicker(null, (m) => got.push(m), { pick: false });
  assert.ok(plain.el.classList.contains('picker-map'));
  await plain.ready();
  assert.deepEqual(view.markers, []);
  assert.equal(plain.value(), null);
  assert.deepEqual(got, [view]);
  const marked = locationPicker([1, 2], null, { pick: false });
  await marked.ready();
  assert.equal(view.markers.length, 1);
  assert.deepEqual(view.markers[0].opts.pos, { lat: 1, lng: 2 });
  assert.ok(view.markers[0].opts.el.classList.contains('gm-search-pin'));
  assert.equal(view.move, null, 'no pin follows the camera');
});

test('a map that cannot be mounted leaves coordinates working', async () => {
  const saved = gm.ADAPTERS.google;
  gm.ADAPTERS.google = async () => ({ create: async () => { throw new Error('NO_KEY'); } });
  try {
    const p = locationPicker(null, null);
    await p.ready();
    assert.equal(p.map(), null);
    assert.equal(p.el.querySelector('.map-empty').dataset.code, 'NO_KEY');
    const input = p.el.querySelector('input.place-input');
    input.value = '21°01′42.6″N 105°48′17.3″E';
    input.fire('keydown', { key: 'Enter' });
    assert.deepEqual(p.value(), [21.0285, 105.8048056]);
    assert.equal(p.el.querySelector('.picker-coords').textContent, '21.028500, 105.804806');
  } finally {
    gm.ADAPTERS.google = saved;
  }
});

test('the location tool starts at the first file\'s position, refuses no point and runs one job', async () => {
  const { startPoint, open } = await import('../tools/location.js');
  const byPath = new Map([['/a.jpg', { lat: 21, lon: 105 }], ['/b.jpg', { lat: null, lon: null }]]);
  assert.deepEqual(startPoint(['/a.jpg', '/b.jpg'], byPath), [21, 105]);
  assert.equal(startPoint(['/b.jpg', '/a.jpg'], byPath), null);
  assert.equal(startPoint(['/c.jpg'], byPath), null);

  answers.run_batch = [];
  const button = (key) => modalRoot.querySelectorAll('button').find((b) => b.textContent === key);
  open(['/b.jpg']);
  await settle();
  button('map.fixLocation').click();
  assert.equal(toasts.textContent, 'geotag.hint');
  assert.ok(modalRoot.querySelector('div.modal'), 'the dialog stays');
  const input = modalRoot.querySelector('input.place-input');
  input.value = '-33.8568, 151.2153';
  input.fire('keydown', { key: 'Enter' });
  button('map.fixLocation').click();
  for (let i = 0; i < 6; i++) await settle();
  const run = calls.find((c) => c[0] === 'run_batch');
  assert.deepEqual(run[1].op, { type: 'setLocation', lat: -33.8568, lon: 151.2153, alt: null });
  assert.deepEqual(run[1].paths, ['/b.jpg']);
  assert.deepEqual(settings.get('recentPlaces')[0], { lat: -33.8568, lng: 151.2153, label: '' });
  for (const b of modalRoot.querySelectorAll('div.backdrop')) b.remove();
});

test('a map tag opens the location dialog, which writes the whole position or removes it', async () => {
  const editor = await import('../editor.js');
  const { app } = await import('../state.js');
  const tag = { name: 'GPSLatitude', group0: 'EXIF', group1: 'GPS', input: 'map', writable: true, value: '48 deg 6\' 0.00" N' };
  assert.equal(editor.canEdit(tag), true);
  assert.equal(editor.canEdit({ name: 'Artist', input: 'text' }), true);
  app.byPath.set('/p.jpg', { path: '/p.jpg', lat: 48.1, lon: 11.5 });
  answers.run_batch = [];
  answers.read_metadata = null;
  const button = (key) => modalRoot.querySelectorAll('button').find((b) => b.textContent === key);
  assert.equal(editor.openTagEditor({ path: '/p.jpg', readOnly: true }, tag), null, 'a read-only file opens nothing');
  const dlg = editor.openTagEditor({ path: '/p.jpg' }, tag);
  assert.ok(dlg.el.classList.contains('geotag-dialog'));
  assert.equal(dlg.el.querySelector('.modal-title').textContent, 'geotag.title');
  assert.equal(dlg.el.querySelector('.picker-coords').textContent, '48.100000, 11.500000', 'the picker starts at the file');
  const input = dlg.el.querySelector('input.place-input');
  input.value = '40.4168 N 3.7038 W';
  input.fire('keydown', { key: 'Enter' });
  button('app.save').click();
  for (let i = 0; i < 6; i++) await settle();
  assert.deepEqual(calls.find((c) => c[0] === 'run_batch')[1].op, { type: 'setLocation', lat: 40.4168, lon: -3.7038, alt: null });
  assert.deepEqual(calls.find((c) => c[0] === 'run_batch')[1].paths, ['/p.jpg']);

  calls.length = 0;
  app.byPath.set('/q.jpg', { path: '/q.jpg', lat: null, lon: null });
  editor.openTagEditor({ path: '/q.jpg' }, tag);
  button('app.save').click();
  assert.equal(calls.filter((c) => c[0] === 'run_batch').length, 0);
  assert.ok(modalRoot.querySelector('div.geotag-dialog'), 'without a point the dialog stays');
  button('app.removeLocation').click();
  for (let i = 0; i < 6; i++) await settle();
  assert.deepEqual(calls.find((c) => c[0] === 'run_batch')[1], { op: { type: 'removeLocation' }, paths: ['/q.jpg'], opts: calls.find((c) => c[0] === 'run_batch')[1].opts });
  for (const b of modalRoot.querySelectorAll('div.backdrop')) b.remove();
});

test('the track tool\'s rules: the correction, the gap, the drop and the statistics line', async () => {
  const track = await import('../tools/track.js');
  for (const [fields, want] of [
    [{ sign: '+', hours: '1', minutes: '2', seconds: '3' }, 3723],
    [{ sign: '-', hours: '0', minutes: '30', seconds: '' }, -1800],
    [{ sign: '+', hours: 'x', minutes: '-5', seconds: '7' }, 7],
  ]) assert.equal(track.syncSeconds(fields), want, JSON.stringify(fields));
  for (const [text, want] of [['', 30], ['0', 30], ['45', 45], ['abc', 30]]) assert.equal(track.gapMinutes(text), want, text);
  assert.equal(track.dropTrack(['/a.jpg', '/t/Ride.GPX', '/t/b.kml']), '/t/Ride.GPX');
  assert.equal(track.dropTrack(['/a.jpg', '/t/list.csv', '/t/notes.txt']), null, 'the open dialog takes .csv; a drop does not');
  const note = track.trackNote({ line: [], points: 120, start: 1714558830, end: 1714566030, matches: [['/a', 1, 2]], withoutDate: 2 }, 'ride.gpx', 3);
  assert.equal(note, 'gpx.trackLoaded · 120 app.points · \u20662024-05-01 10:20:30 UTC → 2024-05-01 12:20:30 UTC\u2069 · app.trackMatches · map.noDate: 2');
  assert.equal(track.trackNote({ line: [], points: 0, start: null, end: null, matches: [], withoutDate: 0 }, 'x', 1),
    'gpx.trackLoaded · 0 app.points · app.trackUnknown · app.trackMatches');
});

test('the track tool previews on every change, draws the line and the pins, takes dropped tracks and applies one geotag job', async () => {
  const track = await import('../tools/track.js');
  const intake = await import('../intake.js');
  const { app } = await import('../state.js');
  app.byPath.set('/p/a.jpg', { path: '/p/a.jpg', name: 'a.jpg' });
  const previews = [];
  answers.track_preview = (a) => {
    previews.push(a);
    return { line: [[1, 2], [3, 4]], points: 2, start: 0, end: 60, matches: a.syncSeconds ? [['/p/a.jpg', 1, 2]] : [['/p/a.jpg', 1, 2], ['/p/b.jpg', 3, 4]], withoutDate: 0 };
  };
  answers.run_batch = [];
  const button = (key) => modalRoot.querySelectorAll('button').find((b) => b.textContent === key);
  const dlg = track.open(['/p/a.jpg', '/p/b.jpg']);
  await settle();
  toasts.replaceChildren();
  button('app.apply').click();
  assert.equal(toasts.textContent, 'gpx.trackTitle', 'no track yet');
  assert.deepEqual(previews, []);

  // A drop without a track goes on to the browser; one with a track is taken.
  answers.open_paths = [];
  await intake.handleDrop(['/p/c.jpg']);
  assert.deepEqual(previews, []);
  await intake.handleDrop(['/p/c.jpg', '/tracks/ride.gpx']);
  for (let i = 0; i < 6; i++) await settle();
  assert.equal(dlg.el.querySelector('.track-name').textContent, 'ride.gpx');
  const zone = dlg.el.querySelector('select.date-zone');
  assert.deepEqual(previews.at(-1), { track: '/tracks/ride.gpx', paths: ['/p/a.jpg', '/p/b.jpg'], tzMinutes: (await import('../datetime.js')).offsetMinutes(zone.value), syncSeconds: 0, maxGapMinutes: 30 });
  assert.deepEqual(view.line.points, [{ lat: 1, lng: 2 }, { lat: 3, lng: 4 }]);
  assert.deepEqual(view.line.style, { color: '#D81B60', width: 3, opacity: 0.9 });
  assert.equal(view.markers.length, 2);
  assert.equal(view.markers[0].opts.title, 'a.jpg');
  assert.deepEqual(view.fits.at(-1), [2, 30]);

  // A changed clock correction redraws the pins.
  const [sign, hours] = [dlg.el.querySelector('select.track-sign'), dlg.el.querySelectorAll('input.date-amount')[1]];
  sign.value = '-';
  hours.value = '2';
  hours.fire('input');
  for (let i = 0; i < 6; i++) await settle();
  assert.equal(previews.at(-1).syncSeconds, -7200);
  assert.deepEqual(view.markers.map((m) => m.removed), [true, true, false]);
  const gap = dlg.el.querySelectorAll('input.date-amount')[0];
  gap.value = '';
  gap.fire('input');
  for (let i = 0; i < 6; i++) await settle();
  assert.equal(previews.at(-1).maxGapMinutes, 30);

  button('app.apply').click();
  for (let i = 0; i < 6; i++) await settle();
  const run = calls.find((c) => c[0] === 'run_batch')[1];
  assert.deepEqual(run.op, { type: 'geotag', options: { track: '/tracks/ride.gpx', tz: zone.value, syncSeconds: -7200, maxGapMinutes: 30 } });
  assert.deepEqual(run.paths, ['/p/a.jpg', '/p/b.jpg']);

  // Closed, the dialog no longer takes drops.
  const before = previews.length;
  await intake.handleDrop(['/tracks/other.gpx']);
  assert.equal(previews.length, before);
  for (const b of modalRoot.querySelectorAll('div.backdrop')) b.remove();
});
