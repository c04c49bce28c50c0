// The page's map services against a small document and a fake command bridge: reading and
// writing coordinates, the recent places, the map language, the empty states and their buttons,
// loading the Google script (its query, time-out, refused key), mounting a map through an
// adapter, the current position and its problems, and the place search field (debounce, stale
// answers, the Google engine falling back to the free one). Texts are compared by key.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';

import { Element, installDocument, installBridge } from './support/fakedom.js';

const modalRoot = new Element('div');
modalRoot.id = 'modalRoot';
const toasts = new Element('div');
toasts.id = 'toasts';
const doc = installDocument({ children: [modalRoot, toasts] });
const events = new EventTarget();
doc.addEventListener = events.addEventListener.bind(events);
doc.removeEventListener = events.removeEventListener.bind(events);
doc.dispatchEvent = events.dispatchEvent.bind(events);
let os = 'linux';
doc.documentElement.getAttribute = (k) => (k === 'data-os' ? os : null);

let answers = {};
const calls = installBridge(() => answers);
globalThis.navigator = {};

const memory = new Map();
const { useStorage, settings } = await import('../settings.js');
useStorage({ getItem: (k) => (memory.has(k) ? memory.get(k) : null), setItem: (k, v) => memory.set(k, String(v)), removeItem: (k) => memory.delete(k) });
const gm = await import('../gmaps.js');

const settle = () => new Promise((resolve) => setImmediate(resolve));
const settleAll = async () => {
  for (let i = 0; i < 6; i++) await settle();
};
const button = (root, key) => root.querySelectorAll('button').find((b) => b.textContent === key) ?? null;
const buttons = (root) => root.querySelectorAll('button').map((b) => b.textContent);
const closeDialogs = () => {
  for (const b of modalRoot.querySelectorAll('div.backdrop')) b.remove();
};

beforeEach(() => {
  os = 'linux';
  answers = {};
  calls.length = 0;
  memory.clear();
  closeDialogs();
  toasts.replaceChildren();
  globalThis.navigator = {};
  delete globalThis.google;
});

test('coordinates and map links are read as the user means them; anything else is not a position', () => {
  const HANOI = { lat: 21.0285, lng: 105.8542 };
  const cases = [
    ['21.0285, 105.8542', HANOI],
    ['21.0285 N 105.8542 E', HANOI],
    ['105.8542 E 21.0285 N', HANOI],
    ['N21.0285 E105.8542', HANOI],
    ['E 105.8542, N 21.0285', HANOI],
    ['(21.0285, 105.8542)', HANOI],
    ['  21.0285,105.8542  ', HANOI],
    ['-33.8568, 151.2153', { lat: -33.8568, lng: 151.2153 }],
    ['33.8568 S 151.2153 E', { lat: -33.8568, lng: 151.2153 }],
    ['S33.8568 W70.6483', { lat: -33.8568, lng: -70.6483 }],
    ['21°01′42.6″N 105°48′17.3″E', { lat: 21.0285, lng: 105.80481 }],
    ['21°01’42.6”N 105°48’17.3”E', { lat: 21.0285, lng: 105.80481 }],
    ['21°01\'42.6\'\'N 105°48\'17.3\'\'E', { lat: 21.0285, lng: 105.80481 }],
    ['21 deg 1\' 42.60" N, 105 deg 48\' 17.30" E', { lat: 21.0285, lng: 105.80481 }],
    ['33 deg 51\' 24.48" S, 151 deg 12\' 55.08" E', { lat: -33.8568, lng: 151.2153 }],
    ['https://www.google.com/maps/@21.0285,105.8542,15z', HANOI],
    ['https://www.google.com/maps/place/Hoan+Kiem/@21.0285,105.8542,17z/data=!3m1', HANOI],
    ['https://www.google.com/maps?q=21.0285,105.8542', HANOI],
    ['https://maps.google.com/?ll=21.0285%2C105.8542&z=15', HANOI],
    ['https://maps.google.com/?Q=21.0285,%20105.8542'.replace('%20', ' '), HANOI],
    ['https://www.google.com/maps/dir/?api=1&destination=21.0285,105.8542', HANOI],
    ['https://maps.apple.com/?ll=21.0285,105.8542&q=Hanoi', HANOI],
    ['https://maps.apple.com/?daddr=21.0285,105.8542', HANOI],
    ['https://www.openstreetmap.org/#map=15/21.0285/105.8542', HANOI],
    ['https://www.openstreetmap.org/?mlat=1&mlon=2#map=15/21.0285/105.8542', HANOI],
    ['geo:21.0285,105.8542', HANOI],
    ['GEO:21.0285,105.8542?z=15', HANOI],
    ['21 1 42 105 48 17', null],
    ['21 N 22 S', null],
    ['105 E 106 W', null],
    ['95, 10', null],
    ['10, 190', null],
    ['https://www.google.com/maps?q=95,10', null],
    ['21.0285', null],
    ['Hanoi', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
  ];
  for (const [input, want] of cases) {
    const got = gm.parseLatLng(input);
    if (want === null) {
      assert.equal(got, null, String(input));
      continue;
    }
    assert.ok(got, String(input));
    assert.equal(got.lat.toFixed(5), want.lat.toFixed(5), `${input}: lat`);
    assert.equal(got.lng.toFixed(5), want.lng.toFixed(5), `${input}: lng`);
  }
});

test('coordinates are written with six decimals, and longitudes wrap into [-180, 180)', () => {
  for (const [lat, lng, want] of [
    [21.0285, 105.8542, '21.028500, 105.854200'],
    [-33.85678, -70.6483333, '-33.856780, -70.648333'],
    [0, 0, '0.000000, 0.000000'],
    ['1.5', '2', '1.500000, 2.000000'],
  ]) assert.equal(gm.fmtLatLng(lat, lng), want);
  for (const [x, want] of [[190, -170], [180, -180], [-180, -180], [0, 0], [179.5, 179.5], [540, -180], [-190, 170], [359, -1], [-540, -180], [151.2153, 151.2153], [-70.6483333, -70.6483333], [105.8542, 105.8542]]) {
    assert.equal(gm.wrapLng(x), want, String(x));
  }
});

test('a remembered place goes first, replaces one at the same spot and the list keeps eight', () => {
  for (let i = 1; i <= 8; i++) gm.rememberPlace(i, i, `P${i}`);
  assert.deepEqual(settings.get('recentPlaces').map((p) => p.label), ['P8', 'P7', 'P6', 'P5', 'P4', 'P3', 'P2', 'P1']);
  gm.rememberPlace(3.000005, 2.999995, 'Near three');
  assert.deepEqual(settings.get('recentPlaces').map((p) => p.label), ['Near three', 'P8', 'P7', 'P6', 'P5', 'P4', 'P2', 'P1']);
  gm.rememberPlace(3.00002, 3, 'Beside three');
  assert.equal(settings.get('recentPlaces').length, 8);
  assert.deepEqual(settings.get('recentPlaces').slice(0, 2).map((p) => p.label), ['Beside three', 'Near three']);
  assert.equal(settings.get('recentPlaces').at(-1).label, 'P2');
  gm.rememberPlace(50, 50);
  assert.deepEqual(settings.get('recentPlaces')[0], { lat: 50, lng: 50, label: '' });
});

test('the map labels use the languages Google knows', () => {
  for (const [code, want] of [
    ['zh-Hans', 'zh-CN'], ['zh-Hant', 'zh-TW'], ['pt-PT', 'pt-PT'], ['pt-BR', 'pt-BR'], ['fil', 'fil'],
    ['en', 'en'], ['ar', 'ar'], ['de-CH', 'de'], ['sr-Latn-RS', 'sr'],
  ]) assert.equal(gm.mapLanguage(code), want, code);
});

test('each empty state has its texts, and its buttons by code and provider', () => {
  const retry = () => {};
  const cases = [
    // code, apple, with retry, title, text, buttons
    ['NOT_CONFIGURED', true, true, 'ui.mapNotConfiguredTitle', 'ui.mapNotConfiguredText', []],
    ['NO_KEY', false, true, 'ui.mapNoKeyTitle', 'ui.mapNoKeyText', ['ui.mapOpenSettings']],
    ['AUTH', false, true, 'ui.mapAuthTitle', 'ui.mapAuthText', ['ui.mapOpenSettings']],
    ['AUTH', true, true, 'ui.mapAppleAuthTitle', 'ui.mapAppleAuthText', ['ui.retry']],
    ['AUTH', true, false, 'ui.mapAppleAuthTitle', 'ui.mapAppleAuthText', []],
    ['OFFLINE', false, true, 'ui.mapOfflineTitle', 'ui.mapOfflineText', ['ui.retry']],
    ['OFFLINE', false, false, 'ui.mapOfflineTitle', 'ui.mapOfflineText', []],
    ['OFFLINE', true, true, 'ui.mapOfflineTitle', 'ui.mapOfflineText', ['ui.retry']],
    ['Script error 42', false, true, 'ui.mapOfflineTitle', 'Script error 42', []],
  ];
  for (const [code, apple, withRetry, title, text, want] of cases) {
    const el = gm.mapEmptyState(code, { apple, retry: withRetry ? retry : null });
    const name = `${code} apple=${apple} retry=${withRetry}`;
    assert.ok(el.classList.contains('map-empty'), name);
    assert.equal(el.getAttribute('role'), 'status', name);
    assert.equal(el.dataset.code, code, name);
    assert.equal(el.querySelector('.map-empty-title').textContent, title, name);
    assert.equal(el.querySelector('.map-empty-text').textContent, text, name);
    assert.deepEqual(buttons(el), want, name);
  }
  // The settings button is the primary action unless the map is a compact one.
  assert.ok(button(gm.mapEmptyState('NO_KEY', { apple: false }), 'ui.mapOpenSettings').classList.contains('primary'));
  const compact = gm.mapEmptyState('NO_KEY', { apple: false, compact: true });
  assert.ok(compact.classList.contains('compact'));
  assert.ok(!button(compact, 'ui.mapOpenSettings').classList.contains('primary'));
  const opened = [];
  gm.bindMaps({ openSettings: (section) => opened.push(section) });
  button(compact, 'ui.mapOpenSettings').click();
  assert.deepEqual(opened, ['maps']);
});

// A fresh copy of the loader: its refused-key flag and running load are per page load.
let loaderCopy = 0;
const freshLoader = () => import(`../gmaps-load.js?copy=${++loaderCopy}`);
const scripts = () => doc.head.querySelectorAll('script');
const clearScripts = () => doc.head.replaceChildren();

test('the Google script is loaded once with its query; a load that never answers is OFFLINE and the next one starts again', async (t) => {
  clearScripts();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const load = await freshLoader();
  settings.set('mapsKey', 'KEY 1&2');
  const first = load.loadMaps();
  assert.equal(load.loadMaps(), first, 'a second call while loading gets the same promise');
  await settleAll();
  assert.equal(scripts().length, 1);
  const url = new URL(scripts()[0].src);
  assert.equal(url.origin + url.pathname, 'https://maps.googleapis.com/maps/api/js');
  assert.deepEqual([...url.searchParams], [
    ['v', 'weekly'], ['region', 'VN'], ['language', 'en'], ['libraries', 'marker,places,geometry'],
    ['callback', '__gmReady'], ['loading', 'async'], ['key', 'KEY 1&2'],
  ]);
  t.mock.timers.tick(load.LOAD_TIMEOUT_MS - 1);
  await settleAll();
  let outcome = 'pending';
  first.then(() => { outcome = 'resolved'; }, (e) => { outcome = e.message; });
  await settleAll();
  assert.equal(outcome, 'pending');
  t.mock.timers.tick(1);
  await settleAll();
  assert.equal(outcome, 'OFFLINE');

  const second = load.loadMaps();
  assert.notEqual(second, first);
  await settleAll();
  assert.equal(scripts().length, 2);
  globalThis.google = { maps: { Map: class {} } };
  globalThis.__gmReady();
  assert.equal(await second, globalThis.google.maps);
  assert.equal(await load.loadMaps(), globalThis.google.maps, 'a loaded namespace is answered at once');
  assert.equal(scripts().length, 2);
});

test('no key, macOS, an offline browser and a refused key each stop the load before or after the script', async () => {
  clearScripts();
  let load = await freshLoader();
  answers.maps_key = '';
  await assert.rejects(load.loadMaps(), { message: 'NO_KEY' });
  answers.maps_key = new Error('no key service');
  await assert.rejects(load.loadMaps(), { message: 'NO_KEY' });
  assert.equal(scripts().length, 0);

  // Without a key the development mode loads the script without one.
  settings.set('mapsDevMode', true);
  const keyless = load.loadMaps();
  await settleAll();
  assert.equal(new URL(scripts()[0].src).searchParams.has('key'), false);
  settings.set('mapsDevMode', false);
  scripts()[0].fire('error');
  await assert.rejects(keyless, { message: 'OFFLINE' });
  clearScripts();

  answers.maps_key = 'NATIVE';
  globalThis.navigator = { onLine: false };
  await assert.rejects(load.loadMaps(), { message: 'OFFLINE' });
  globalThis.navigator = {};

  os = 'mac';
  await assert.rejects(load.loadMaps(), { message: 'MAC_USES_MAPKIT' });
  assert.equal(scripts().length, 0);
  os = 'linux';

  load = await freshLoader();
  const failures = [];
  const onFail = () => failures.push(1);
  doc.addEventListener('maps-auth-failure', onFail);
  const pending = load.loadMaps();
  await settleAll();
  assert.equal(new URL(scripts()[0].src).searchParams.get('key'), 'NATIVE');
  globalThis.gm_authFailure();
  assert.deepEqual(failures, [1]);
  assert.equal(load.authRefused(), true);
  globalThis.google = { maps: { Map: class {} } };
  globalThis.__gmReady();
  await pending;
  await assert.rejects(load.loadMaps(), { message: 'AUTH' }, 'a refused key is not tried again');
  doc.removeEventListener('maps-auth-failure', onFail);
  clearScripts();
});

test('a map is mounted through its adapter; a failure draws its empty state whose retry mounts again; a refused key replaces the map', async () => {
  const created = [];
  let fail = 'OFFLINE';
  const original = gm.ADAPTERS.google;
  gm.ADAPTERS.google = async () => ({
    create: async (el, opts) => {
      created.push(opts);
      if (fail) throw new Error(fail);
      el.replaceChildren(new Element('canvas'));
      return { kind: 'google', el };
    },
  });
  try {
    const host = new Element('div');
    assert.equal(await gm.mountMap(host, { center: { lat: 1, lng: 2 }, zoom: 7 }, { compact: true }), null);
    assert.deepEqual(created, [{ center: { lat: 1, lng: 2 }, zoom: 7, compact: true }]);
    const state = host.querySelector('.map-empty');
    assert.equal(state.dataset.code, 'OFFLINE');
    assert.ok(state.classList.contains('compact'));
    fail = null;
    button(host, 'ui.retry').click();
    await settleAll();
    assert.equal(created.length, 2);
    assert.equal(host.querySelector('.map-empty'), null);
    assert.ok(host.querySelector('canvas'));

    const other = new Element('div');
    assert.equal((await gm.mountMap(other, {}, {})).kind, 'google');
    doc.dispatchEvent(new Event('maps-auth-failure'));
    for (const el of [host, other]) {
      assert.equal(el.querySelector('.map-empty').dataset.code, 'AUTH');
      assert.deepEqual(buttons(el), ['ui.mapOpenSettings'], 'no retry for a refused Google key');
    }
  } finally {
    gm.ADAPTERS.google = original;
  }
});

test('labels for positions come from place_reverse, and a failed lookup is no label', async () => {
  answers.place_reverse = 'Hoàn Kiếm, Hà Nội, Việt Nam';
  assert.equal(await gm.reverseGeocode(21.0285, 105.8542), 'Hoàn Kiếm, Hà Nội, Việt Nam');
  assert.deepEqual(calls.at(-1), ['place_reverse', { lat: 21.0285, lon: 105.8542, lang: 'en' }]);
  answers.place_reverse = new Error('OFFLINE: no network');
  assert.equal(await gm.reverseGeocode(1, 2), null);
  answers.place_reverse = null;
  assert.equal(await gm.reverseGeocode(1, 2), null);
});

test('the current position: the native source, the web view and its permission, and the browser errors', async () => {
  answers.location_source = 'native';
  answers.current_location = (a) => ({ lat: 1, lon: 2, accuracy: a.prompt ? 5 : 50 });
  assert.deepEqual(await gm.locate(), { lat: 1, lon: 2, accuracy: 5 });
  assert.deepEqual(await gm.locate({ prompt: false }), { lat: 1, lon: 2, accuracy: 50 });
  answers.current_location = new Error('OFF');
  await assert.rejects(gm.locate(), { message: 'OFF' });

  answers.location_source = new Error('unknown command');
  await assert.rejects(gm.locate(), { message: 'UNAVAILABLE' }, 'a web view without geolocation');

  const asked = [];
  let outcome = { coords: { latitude: 3, longitude: 4, accuracy: 30 } };
  let permission = 'prompt';
  globalThis.navigator = {
    permissions: { query: async () => (permission instanceof Error ? Promise.reject(permission) : { state: permission }) },
    geolocation: {
      getCurrentPosition: (ok, bad, opts) => {
        asked.push(opts);
        if (outcome.coords) ok(outcome);
        else bad(outcome);
      },
    },
  };
  answers.location_source = 'webview';
  for (const [state, want] of [['prompt', 'NOT_DETERMINED'], ['denied', 'DENIED'], [new Error('no permissions API'), 'NOT_DETERMINED']]) {
    permission = state;
    await assert.rejects(gm.locate({ prompt: false }), { message: want }, String(state));
  }
  assert.deepEqual(asked, [], 'without prompt the browser is never asked');
  permission = 'granted';
  assert.deepEqual(await gm.locate({ prompt: false }), { lat: 3, lon: 4, accuracy: 30 });
  assert.deepEqual(asked, [{ enableHighAccuracy: false, timeout: 20000, maximumAge: 60000 }]);
  for (const [code, want] of [[1, 'DENIED'], [2, 'UNAVAILABLE'], [3, 'TIMEOUT']]) {
    outcome = { code };
    await assert.rejects(gm.locate(), { message: want }, String(code));
  }
});

test('a missing position is explained by code and system: a dialog, a toast or nothing', async () => {
  const cases = [
    // os, code, dialog text or 'toast' or null, buttons
    ['linux', 'NOT_DETERMINED', null, []],
    ['linux', 'TIMEOUT', 'toast', []],
    ['linux', 'UNAVAILABLE', 'toast', []],
    ['linux', 'DENIED', 'map.locDenied', ['app.cancel']],
    ['linux', 'OFF', 'map.locOff', ['app.cancel']],
    ['linux', 'RESTRICTED', 'map.locRestricted', ['app.cancel']],
    ['mac', 'DENIED', 'map.locDenied', ['app.cancel', 'map.openSettings']],
    ['mac', 'OFF', 'map.locOff', ['app.cancel', 'map.openSettings']],
    ['mac', 'RESTRICTED', 'map.locRestricted', ['app.cancel']],
    ['windows', 'DENIED', 'map.locDenied', ['app.cancel', 'map.openSettings']],
  ];
  for (const [system, code, want, wantButtons] of cases) {
    os = system;
    closeDialogs();
    toasts.replaceChildren();
    gm.locationProblem(code);
    const dialog = modalRoot.querySelector('div.modal');
    const name = `${system} ${code}`;
    if (want === 'toast') {
      assert.equal(dialog, null, name);
      assert.equal(toasts.textContent, 'map.locUnavailable', name);
    } else if (want === null) {
      assert.equal(dialog, null, name);
      assert.equal(toasts.textContent, '', name);
    } else {
      assert.equal(dialog.querySelector('.modal-title').textContent, 'map.locTitle', name);
      assert.equal(dialog.querySelector('.modal-body').textContent, want, name);
      assert.deepEqual(buttons(dialog.querySelector('footer')), wantButtons, name);
    }
  }
  os = 'mac';
  closeDialogs();
  calls.length = 0;
  gm.locationProblem('DENIED');
  button(modalRoot, 'map.openSettings').click();
  assert.equal(modalRoot.querySelector('div.modal'), null, 'the dialog closes');
  assert.deepEqual(calls.map((c) => c[0]), ['open_location_settings']);
});

test('failed place lookups become the message that fits the error', () => {
  const free = [
    ['OFFLINE: no route to host', false, 'ui.placesOffline'],
    ['Network is unreachable', false, 'ui.placesOffline'],
    ['request TIMEOUT', false, 'ui.placesOffline'],
    ['THROTTLED: one request a second', false, 'place.busy'],
    ['HTTP 500', false, 'ui.placesUnavailable'],
    ['HTTP 500', true, 'ui.placesOffline'],
  ];
  for (const [text, isOffline, want] of free) assert.equal(gm.freeFailureKey(text, isOffline), want, text);
  assert.equal(gm.freeFailureKey(new Error('THROTTLED'), false), 'place.busy');
  const google = [
    ['OFFLINE: no route to host', false, 'ui.placesOffline'],
    ['Failed to fetch', false, 'ui.placesOffline'],
    ['NO_KEY', false, 'ui.placesNotEnabled'],
    ['PERMISSION_DENIED: Places API (New) has not been used', false, 'ui.placesNotEnabled'],
    ['ApiNotActivatedMapError', false, 'ui.placesNotEnabled'],
    ['The provided API key is invalid', false, 'ui.placesNotEnabled'],
    ['HTTP 403', false, 'ui.placesNotEnabled'],
    ['You must enable Billing', false, 'ui.placesNotEnabled'],
    ['THROTTLED', false, 'ui.placesUnavailable'],
    ['HTTP 403', true, 'ui.placesOffline'],
  ];
  for (const [text, isOffline, want] of google) assert.equal(gm.googleFailureKey(text, isOffline), want, text);
});

test('the free engine and the privacy note follow the system', () => {
  os = 'linux';
  assert.deepEqual([gm.freeEngine(), gm.freeEngineName(), gm.mapPrivacyText()], ['osm', 'OpenStreetMap', 'ui.mapPrivacy place.privacyOsm']);
  os = 'mac';
  assert.deepEqual([gm.freeEngine(), gm.freeEngineName(), gm.mapPrivacyText()], ['apple', 'Apple Maps', 'ui.mapPrivacyApple place.privacyApple']);
});

// ---------------------------------------------------------------------------------------
// The place search field

function field(options = {}) {
  const picked = [];
  const f = gm.placeSearch({ onPick: (p) => picked.push(p), near: () => ({ lat: 10, lng: 20 }), ...options });
  f.input.focus();
  f.input.fire('focus');
  const type = (text) => {
    f.input.value = text;
    f.input.fire('input');
  };
  const key = (k) => f.input.fire('keydown', { key: k });
  const list = f.el.querySelector('.place-list');
  const rows = () => list.querySelectorAll('.place-row').map((r) => r.textContent);
  const note = () => list.querySelector('.place-note')?.textContent ?? null;
  return { ...f, picked, type, key, list, rows, note };
}
const sent = (name) => calls.filter((c) => c[0] === name);
const HANOI_PLACES = [
  { title: 'Hà Nội', subtitle: 'Việt Nam', lat: 21.0285, lon: 105.8542 },
  { title: 'Hanoi Station', subtitle: '', lat: 21.0245, lon: 105.8412 },
];

test('OpenStreetMap is asked only on Enter: typing shows a note, Enter sends one search, and its rows carry the credit', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  answers.place_search = HANOI_PLACES;
  const f = field();
  assert.equal(f.input.placeholder, 'ui.searchPlaceOrCoords');
  for (const text of ['H', 'Ha', 'Han', 'Hanoi']) f.type(text);
  t.mock.timers.tick(1000);
  await settleAll();
  assert.deepEqual(sent('place_search'), []);
  assert.equal(f.note(), 'place.pressEnter');
  assert.equal(f.list.hidden, false);
  f.key('Enter');
  await settleAll();
  assert.deepEqual(sent('place_search'), [['place_search', { query: 'Hanoi', lat: 10, lon: 20, lang: 'en', engine: '' }]]);
  assert.deepEqual(f.rows(), ['Hà Nội Việt Nam', 'Hanoi Station']);
  assert.equal(f.list.querySelector('.place-credit').textContent, '© OpenStreetMap contributors');
  assert.equal(f.note(), null);
  f.key('ArrowDown');
  f.key('ArrowDown');
  f.key('ArrowDown');
  assert.equal(f.list.querySelector('.place-row.hi').textContent, 'Hà Nội Việt Nam', 'the highlight wraps around');
  f.key('ArrowUp');
  f.key('Enter');
  await settleAll();
  assert.deepEqual(f.picked, [{ lat: 21.0245, lng: 105.8412, label: 'Hanoi Station' }]);
  assert.equal(f.input.value, 'Hanoi Station');
  assert.equal(f.list.hidden, true);
  assert.equal(sent('place_search').length, 1);

  answers.place_search = [];
  f.type('Nowhere at all');
  f.key('Enter');
  await settleAll();
  assert.equal(f.note(), 'ui.placesNone');
  answers.place_search = new Error('THROTTLED: wait');
  f.key('Enter');
  await settleAll();
  assert.equal(f.note(), 'place.busy');
});

test('coordinates and map links need no request: Enter hands the position with its text', async () => {
  const f = field();
  for (const text of ['21.0285, 105.8542', 'https://www.openstreetmap.org/#map=15/21.0285/105.8542']) {
    f.type(text);
    assert.deepEqual(f.rows(), []);
    assert.equal(f.note(), null);
    f.key('Enter');
  }
  await settleAll();
  assert.deepEqual(calls, []);
  assert.deepEqual(f.picked, [
    { lat: 21.0285, lng: 105.8542, label: '21.028500, 105.854200' },
    { lat: 21.0285, lng: 105.8542, label: '21.028500, 105.854200' },
  ]);
});

test('Apple suggestions wait 250 ms after the last keystroke, and an answer to older text is dropped', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  os = 'mac';
  const pending = [];
  answers.place_complete = (a) => new Promise((resolve) => pending.push({ query: a.query, resolve }));
  const f = field();
  f.type('Ha');
  t.mock.timers.tick(1000);
  assert.deepEqual(sent('place_complete'), [], 'two characters send nothing');
  f.type('Han');
  t.mock.timers.tick(249);
  f.type('Hano');
  t.mock.timers.tick(249);
  assert.deepEqual(sent('place_complete'), [], 'each keystroke restarts the wait');
  t.mock.timers.tick(1);
  assert.deepEqual(sent('place_complete').map((c) => c[1]), [{ query: 'Hano', lat: 10, lon: 20 }]);
  f.type('Hanoi');
  t.mock.timers.tick(250);
  assert.equal(pending.length, 2);
  pending[1].resolve([{ title: 'Hanoi', subtitle: 'Vietnam', lat: null, lon: null }]);
  await settleAll();
  pending[0].resolve([{ title: 'Hanover', subtitle: 'Germany', lat: null, lon: null }]);
  await settleAll();
  assert.deepEqual(f.rows(), ['Hanoi Vietnam'], 'the stale answer for "Hano" is dropped');
  assert.equal(f.list.querySelector('.place-credit'), null, 'the credit line belongs to OpenStreetMap');

  // An Apple completion has no position: its text is searched, and the first result is used.
  answers.place_search = [{ title: 'Hà Nội', subtitle: 'Việt Nam', lat: 21.0285, lon: 105.8542 }];
  f.list.querySelector('.place-row').fire('mousedown');
  await settleAll();
  assert.deepEqual(sent('place_search').map((c) => c[1]), [{ query: 'Hanoi, Vietnam', lat: 10, lon: 20, lang: 'en', engine: '' }]);
  assert.deepEqual(f.picked, [{ lat: 21.0285, lng: 105.8542, label: 'Hà Nội' }]);

  // Enter with no highlighted row searches and picks the first result at once.
  answers.place_search = HANOI_PLACES;
  f.type('Hanoi');
  f.key('Enter');
  await settleAll();
  assert.deepEqual(f.picked.at(-1), { lat: 21.0285, lng: 105.8542, label: 'Hà Nội' });

  answers.place_search = [];
  answers.place_complete = [{ title: 'Atlantis', subtitle: '', lat: null, lon: null }];
  f.type('Atlantis');
  t.mock.timers.tick(250);
  await settleAll();
  f.list.querySelector('.place-row').fire('mousedown');
  await settleAll();
  assert.equal(f.note(), 'ui.placesNone');
  assert.equal(f.picked.length, 2);
});

// The Places library of the Google script, as much of it as the field uses.
function fakePlaces({ suggest }) {
  const tokens = [];
  const requests = [];
  class AutocompleteSessionToken {
    constructor() {
      tokens.push(this);
    }
  }
  const places = {
    AutocompleteSessionToken,
    AutocompleteSuggestion: {
      fetchAutocompleteSuggestions: (req) => {
        requests.push(req);
        return suggest(req);
      },
    },
  };
  globalThis.google = { maps: { Map: class {}, places } };
  return { tokens, requests };
}
const prediction = (id, main, secondary, place) => ({
  placePrediction: {
    placeId: id,
    text: { toString: () => [main, secondary].filter(Boolean).join(', ') },
    mainText: { toString: () => main },
    secondaryText: secondary ? { toString: () => secondary } : null,
    toPlace: () => ({
      fetchFields: async ({ fields }) => {
        place.asked = fields;
      },
      displayName: place.name,
      location: { lat: () => place.lat, lng: () => place.lng },
      viewport: { getSouthWest: () => ({ lat: () => 20, lng: () => 105 }), getNorthEast: () => ({ lat: () => 22, lng: () => 106 }) },
    }),
  },
});

test('Google suggestions wait 400 ms, one token serves the session, and a pick ends it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const place = { name: 'Hồ Hoàn Kiếm', lat: 21.0288, lng: 105.8525 };
  const { tokens, requests } = fakePlaces({
    suggest: async () => ({ suggestions: [prediction('p1', 'Hồ Hoàn Kiếm', 'Hà Nội', place), { queryPrediction: {} }, prediction('p2', 'Hoàn Kiếm', '', place)] }),
  });
  const f = field();
  assert.equal(f.input.placeholder, 'place.searchGoogle');
  assert.deepEqual(f.list.querySelectorAll('.place-engine').map((b) => [b.textContent, b.getAttribute('aria-checked')]),
    [['OpenStreetMap', 'false'], ['Google', 'true']]);
  f.type('Hoan');
  t.mock.timers.tick(399);
  assert.equal(requests.length, 0);
  t.mock.timers.tick(1);
  await settleAll();
  f.type('Hoan K');
  t.mock.timers.tick(400);
  await settleAll();
  assert.equal(requests.length, 2);
  assert.equal(tokens.length, 1);
  assert.ok(requests.every((r) => r.sessionToken === tokens[0] && r.region === 'vn'));
  assert.deepEqual(requests[1], { input: 'Hoan K', sessionToken: tokens[0], region: 'vn' });
  assert.deepEqual(f.rows(), ['Hồ Hoàn Kiếm Hà Nội', 'Hoàn Kiếm'], 'suggestions without a place are dropped');
  assert.equal(f.list.querySelector('.place-credit'), null);
  f.list.querySelectorAll('.place-row')[0].fire('mousedown');
  await settleAll();
  assert.deepEqual(f.picked, [{ lat: 21.0288, lng: 105.8525, label: 'Hồ Hoàn Kiếm', viewport: [20, 105, 22, 106] }]);
  assert.deepEqual(place.asked, ['displayName', 'location', 'viewport']);
  f.type('Hoan Kiem');
  t.mock.timers.tick(400);
  await settleAll();
  assert.equal(tokens.length, 2, 'the next session has a new token');
  assert.equal(requests.at(-1).sessionToken, tokens[1]);
  assert.deepEqual(calls, [], 'no native command is involved');
});

test('a failing Google request ends the session and the free engine answers with a note', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let fail = true;
  const { tokens } = fakePlaces({
    suggest: async () => {
      if (fail) throw new Error('PERMISSION_DENIED');
      return { suggestions: [prediction('p1', 'Hoàn Kiếm', '', {})] };
    },
  });
  answers.place_search = HANOI_PLACES;
  const f = field();
  f.type('Hanoi');
  t.mock.timers.tick(400);
  await settleAll();
  assert.deepEqual(sent('place_search').map((c) => c[1].query), ['Hanoi']);
  assert.deepEqual(f.rows(), ['Hà Nội Việt Nam', 'Hanoi Station']);
  assert.equal(f.note(), 'place.googleFallback');
  fail = false;
  f.type('Hanoi Old');
  t.mock.timers.tick(400);
  await settleAll();
  assert.equal(tokens.length, 2, 'the failure ended the first session');
  assert.deepEqual(f.rows(), ['Hoàn Kiếm']);
  assert.equal(f.note(), null);
});

test('switching the engine drops the answer on its way and keeps the focus in the field', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let release;
  fakePlaces({ suggest: () => new Promise((resolve) => { release = () => resolve({ suggestions: [prediction('p1', 'Late', '', {})] }); }) });
  const f = field();
  f.type('Hanoi');
  t.mock.timers.tick(400);
  await settleAll();
  doc.activeElement = null;
  f.list.querySelectorAll('.place-engine')[0].fire('mousedown', { preventDefault() {} });
  assert.equal(doc.activeElement, f.input);
  assert.equal(f.input.placeholder, 'ui.searchPlaceOrCoords');
  release();
  await settleAll();
  assert.deepEqual(f.rows(), []);
  f.type('Hanoi');
  assert.equal(f.note(), 'place.pressEnter', 'the free engine now answers');
});

test('without Google Places there is no engine switch and the field uses the free engine', () => {
  const f = field();
  assert.equal(f.list.querySelector('.place-engines'), null);
  f.type('Hanoi');
  assert.equal(f.note(), 'place.pressEnter');
});
