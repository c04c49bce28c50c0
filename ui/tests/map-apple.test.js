// The MapKit JS map view against a small fake `mapkit` namespace: when the token is reused or
// asked for again, what a token failure becomes, the zoom scale of Google's maps as MapKit
// spans, the padding fitBox keeps free, and the geocoder's label.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { Element, installDocument, installBridge } from './support/fakedom.js';

const doc = installDocument({ os: 'mac' });
doc.dispatchEvent = () => true;
let answers = {};
const calls = installBridge(() => answers);

// What create and reverse use of MapKit JS, recording what the adapter asks of it.
class Coordinate {
  constructor(latitude, longitude) {
    Object.assign(this, { latitude, longitude });
  }
}
class CoordinateSpan {
  constructor(latitudeDelta, longitudeDelta) {
    Object.assign(this, { latitudeDelta, longitudeDelta });
  }
}
class CoordinateRegion {
  constructor(center, span) {
    Object.assign(this, { center, span });
  }
}
class BoundingRegion {
  constructor(north, east, south, west) {
    Object.assign(this, { north, east, south, west });
  }
  toCoordinateRegion() {
    return { box: { north: this.north, east: this.east, south: this.south, west: this.west } };
  }
}
const maps = [];
class FakeMap {
  constructor(el, options) {
    Object.assign(this, { el, options, mapType: options.mapType, animated: [], listeners: {} });
    maps.push(this);
  }
  get center() {
    return this.region.center;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  setRegionAnimated(region, animated) {
    this.animated.push({ region, animated });
  }
}
FakeMap.ColorSchemes = { Light: 'light', Dark: 'dark' };
let geocoderAnswer = null;
const mkListeners = {};
globalThis.mapkit = {
  Map: FakeMap,
  Coordinate,
  CoordinateSpan,
  CoordinateRegion,
  BoundingRegion,
  FeatureVisibility: { Hidden: 'hidden' },
  inits: [],
  addEventListener: (type, fn) => (mkListeners[type] ??= []).push(fn),
  init(options) {
    this.inits.push(options);
    for (const fn of mkListeners['configuration-change'] ?? []) fn({ status: 'Initialized' });
  },
  Geocoder: class {
    reverseLookup(coordinate, done) {
      done(...geocoderAnswer(coordinate));
    }
  },
};

const apple = await import('../map-apple.js');

const now = () => Date.now() / 1000;

beforeEach(() => {
  answers = {};
  calls.length = 0;
});

test('a token is reused until a minute before it runs out; a failing token service is NOT_CONFIGURED or OFFLINE', async () => {
  answers.mapkit_token = { token: 'T59', expires: now() + 59 };
  assert.equal(await apple.token(), 'T59');
  answers.mapkit_token = { token: 'T61', expires: now() + 61 };
  assert.equal(await apple.token(), 'T61', 'a token with 59 s left is not reused');
  answers.mapkit_token = { token: 'unused', expires: now() + 3600 };
  assert.equal(await apple.token(), 'T61', 'a token with 61 s left is reused');
  assert.equal(calls.filter((c) => c[0] === 'mapkit_token').length, 2);
});

test('a token service that is not set up adds no script; one that fails otherwise is OFFLINE', async () => {
  // A fresh copy: the token and the running load belong to one page load.
  const copy = await import('../map-apple.js?tokenless');
  const saved = globalThis.mapkit;
  delete globalThis.mapkit;
  try {
    answers.mapkit_token = new Error('NOT_CONFIGURED: no token service in this build');
    await assert.rejects(copy.loadMapKit(), { message: 'NOT_CONFIGURED' });
    answers.mapkit_token = new Error('OFFLINE: HTTP 500 Internal Server Error');
    await assert.rejects(copy.loadMapKit(), { message: 'OFFLINE' });
    assert.equal(doc.head.querySelectorAll('script').length, 0);
  } finally {
    globalThis.mapkit = saved;
  }
});

test('zoom levels follow the Google scale as MapKit spans, capped at the whole world', () => {
  assert.deepEqual(apple.spanFor(5, 800, 600), { lat: 26.3671875, lng: 35.15625 });
  assert.deepEqual(apple.spanFor(0, 800, 600), { lat: 170, lng: 360 });
  assert.deepEqual(apple.spanFor(1, 0, 0), { lat: 0.703125, lng: 0.703125 }, 'an element without size counts as 1 px');
  for (const z of [2, 5, 14, 19.25]) assert.ok(Math.abs(apple.zoomFor(apple.spanFor(z, 800, 600).lng, 800) - z) < 1e-9, String(z));
  assert.ok(Number.isFinite(apple.zoomFor(0, 800)), 'a zero span does not divide by zero');
});

test('fitBox grows the box by the padding at its own scale, within the world', () => {
  const box = [20, 100, 30, 110];
  const cases = [
    [40, 800, 600, { north: 30 + (10 / 520) * 40, east: 110 + (10 / 720) * 40, south: 20 - (10 / 520) * 40, west: 100 - (10 / 720) * 40 }],
    [{ top: 100, right: 0, bottom: 0, left: 0 }, 800, 600, { north: 30 + (10 / 500) * 100, east: 110, south: 20, west: 100 }],
    // Padding wider than the element: one pixel is left, and the box grows to the world's edge.
    [400, 800, 600, { north: 89, east: 180, south: -89, west: -180 }],
  ];
  for (const [padding, w, h, want] of cases) {
    const got = apple.paddedBox(box, padding, w, h);
    for (const k of Object.keys(want)) assert.ok(Math.abs(got[k] - want[k]) < 1e-9, `${JSON.stringify(padding)} ${k}: ${got[k]} vs ${want[k]}`);
  }
  assert.deepEqual(apple.paddedBox([-88, -179, 88, 179], 40, 800, 600), { north: 89, east: 180, south: -89, west: -180 });
});

test('the map opens at the given view with the span of its zoom, and fit uses the padded box', async () => {
  answers.mapkit_token = { token: 'T', expires: now() + 3600 };
  const el = new Element('div');
  el.clientWidth = 800;
  el.clientHeight = 600;
  const view = await apple.create(el, { center: { lat: 21, lng: 105 }, zoom: 5, type: 'satellite' });
  const map = maps.at(-1);
  assert.equal(view.kind, 'apple');
  assert.ok(el.classList.contains('mk-host'));
  assert.equal(map.options.mapType, 'satellite');
  assert.deepEqual(map.region.span, new CoordinateSpan(26.3671875, 35.15625));
  assert.deepEqual(map.region.center, new Coordinate(21, 105));
  assert.ok(Math.abs(view.zoom() - 5) < 1e-9);
  assert.equal(globalThis.mapkit.inits.at(-1).language, 'en');

  view.fit([{ lat: 20, lng: 100 }, { lat: 30, lng: 110 }, { lat: 25, lng: 105 }]);
  const { box } = map.animated.at(-1).region;
  assert.ok(Math.abs(box.north - (30 + (10 / 480) * 60)) < 1e-9, 'fit pads by 60 px');
  assert.ok(Math.abs(box.west - (100 - (10 / 680) * 60)) < 1e-9);
  const before = map.animated.length;
  view.fit([]);
  assert.equal(map.animated.length, before, 'no points: nothing');
  view.fit([{ lat: 1, lng: 2 }]);
  const one = map.animated.at(-1).region;
  assert.deepEqual(one.center, new Coordinate(1, 2));
  assert.deepEqual(one.span, new CoordinateSpan(...Object.values(apple.spanFor(14, 800, 600))), 'one point: zoom at least 14');
  view.setType('roadmap');
  assert.equal(view.type(), 'satellite', 'a Google type id is ignored');
});

test('the geocoder label joins locality (or sub-area), region and country; a failure is no label', async () => {
  answers.mapkit_token = { token: 'T', expires: now() + 3600 };
  const cases = [
    [[null, { results: [{ locality: 'Hoàn Kiếm', administrativeArea: 'Hà Nội', country: 'Việt Nam' }] }], 'Hoàn Kiếm, Hà Nội, Việt Nam'],
    [[null, { results: [{ subAdministrativeArea: 'Sa Pa', administrativeArea: 'Lào Cai', country: 'Việt Nam' }] }], 'Sa Pa, Lào Cai, Việt Nam'],
    [[null, { results: [{ locality: 'Paris', subAdministrativeArea: 'Paris', country: 'France' }] }], 'Paris, France'],
    [[null, { results: [{}] }], null],
    [[null, { results: [] }], null],
    [[new Error('geocoder failed'), null], null],
  ];
  for (const [answer, want] of cases) {
    geocoderAnswer = () => answer;
    assert.equal(await apple.reverse({ lat: 21, lng: 105 }), want, JSON.stringify(answer));
  }
});
