// What every map of the page shares: which map provider this system uses, the loader of the
// Google Maps script, `mountMap` (a map, or the designed empty state when there can be none),
// labels for positions, the current position, reading and writing coordinates, the recent
// places and the place search field. The map libraries themselves stay in the adapters
// (map-google.js, map-apple.js); the photo map and the location picker build on this module.
// Opening the Settings dialog is handed in by the composition root (`bindMaps`).

import { invoke } from './lib.js';
import { t, lang } from './i18n.js';
import { settings } from './settings.js';
import { h, icon, modal, toast } from './dom.js';
import { system } from './gmaps-load.js';

let deps = { openSettings: () => {} };

// deps: openSettings(section).
export function bindMaps(d) {
  deps = { ...deps, ...d };
}

export { mapsScriptUrl, LOAD_TIMEOUT_MS, mapId, mapsKey, mapLanguage, authRefused, loadMaps } from './gmaps-load.js';

// The adapters, by provider; a table so that the tests can hand in fakes.
export const ADAPTERS = {
  apple: () => import('./map-apple.js'),
  google: () => import('./map-google.js'),
};

let provider = null;
export function mapProvider() {
  provider ??= invoke('map_provider', { requested: settings.get('mapProvider') ?? null }).then(
    (answer) => (answer === 'mapkit' ? 'apple' : 'google'),
    () => (system() === 'mac' ? 'apple' : 'google'),
  );
  return provider;
}

// The texts of each empty state, by code (AUTH depends on the provider).
export function emptyStateKeys(code, apple) {
  switch (code) {
    case 'NOT_CONFIGURED':
      return { title: 'ui.mapNotConfiguredTitle', text: 'ui.mapNotConfiguredText' };
    case 'NO_KEY':
      return { title: 'ui.mapNoKeyTitle', text: 'ui.mapNoKeyText' };
    case 'AUTH':
      return apple ? { title: 'ui.mapAppleAuthTitle', text: 'ui.mapAppleAuthText' } : { title: 'ui.mapAuthTitle', text: 'ui.mapAuthText' };
    case 'OFFLINE':
      return { title: 'ui.mapOfflineTitle', text: 'ui.mapOfflineText' };
    default:
      return { title: 'ui.mapOfflineTitle', text: null };
  }
}

export function mapEmptyState(code, { compact = false, retry = null, apple = system() === 'mac' } = {}) {
  const keys = emptyStateKeys(code, apple);
  const canRetry = typeof retry === 'function' && (code === 'OFFLINE' || (code === 'AUTH' && apple));
  const canSettle = !apple && (code === 'NO_KEY' || code === 'AUTH');
  const actions = [
    canRetry ? h('button.btn', { type: 'button', onclick: () => retry() }, t('ui.retry')) : null,
    canSettle ? h(`button.btn${compact ? '' : '.primary'}`, { type: 'button', onclick: () => deps.openSettings('maps') }, t('ui.mapOpenSettings')) : null,
  ].filter(Boolean);
  return h(`div.map-empty${compact ? '.compact' : ''}`, { role: 'status', dataset: { code } },
    icon('map', 'map-empty-icon'),
    h('div.map-empty-title', t(keys.title)),
    h('div.map-empty-text', keys.text ? t(keys.text) : String(code)),
    actions.length ? h('div.map-empty-actions', actions) : null);
}

export async function mountMap(el, options = {}, { compact = false } = {}) {
  const kind = await mapProvider();
  const apple = kind === 'apple';
  try {
    const adapter = await ADAPTERS[kind]();
    const view = await adapter.create(el, { ...options, compact });
    const onAuth = () => {
      document.removeEventListener('maps-auth-failure', onAuth);
      el.replaceChildren(mapEmptyState('AUTH', { compact, apple }));
    };
    document.addEventListener('maps-auth-failure', onAuth);
    return view;
  } catch (e) {
    const code = String(e?.message ?? e);
    el.replaceChildren(mapEmptyState(code, { compact, apple, retry: () => mountMap(el, options, { compact }) }));
    return null;
  }
}

export async function reverseGeocode(lat, lng) {
  if ((await mapProvider()) === 'apple') {
    const adapter = await ADAPTERS.apple();
    return adapter.reverse({ lat, lng });
  }
  try {
    return (await invoke('place_reverse', { lat, lon: lng, lang })) || null;
  } catch {
    return null;
  }
}

export function fmtLatLng(lat, lng) {
  return `${Number(lat).toFixed(6)}, ${Number(lng).toFixed(6)}`;
}

const NUM = '(-?\\d+(?:\\.\\d+)?)';
// Map links, in the order they are tried: the first that matches decides.
const LINKS = [
  new RegExp(`@${NUM},${NUM}`),
  new RegExp(`(?:^|[^a-z0-9_])(?:q|ll|sll|query|daddr|center|destination)=${NUM}(?:,|%2C)\\s*${NUM}`, 'i'),
  new RegExp(`#map=\\d+(?:\\.\\d+)?/${NUM}/${NUM}`),
  new RegExp(`^geo:${NUM},${NUM}`, 'i'),
];
// One coordinate: hemisphere, number, degree sign, minutes, seconds, hemisphere.
const PART = /([NSEW])?\s*(-?\d+(?:\.\d+)?)\s*(°)?(?:\s*(\d+(?:\.\d+)?)\s*')?(?:\s*(\d+(?:\.\d+)?)\s*")?(?:\s*([NSEW]))?/g;

function valid(lat, lng) {
  return Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180 ? { lat, lng } : null;
}

export function parseLatLng(input) {
  const text = String(input ?? '').trim();
  if (!text) return null;
  for (const re of LINKS) {
    const m = re.exec(text);
    if (m) return valid(Number(m[1]), Number(m[2]));
  }
  const s = text
    .toUpperCase()
    .replace(/DEG/g, '°')
    .replace(/[′’‘`]/g, "'")
    .replace(/[″“”]/g, '"')
    .replace(/''/g, '"')
    .replace(/[()]/g, ' ');
  const parts = [];
  PART.lastIndex = 0;
  for (let m = PART.exec(s); m; m = PART.exec(s)) {
    let after = m[6];
    // "S21 W105": a letter after a part that already has one starts the next part.
    if (m[1] && after && /^\s*-?\d/.test(s.slice(PART.lastIndex))) {
      PART.lastIndex = m.index + m[0].lastIndexOf(after);
      after = undefined;
    }
    const hemi = m[1] || after || null;
    const value = Math.abs(Number(m[2])) + Number(m[4] || 0) / 60 + Number(m[5] || 0) / 3600;
    const negative = m[2].startsWith('-') || hemi === 'S' || hemi === 'W';
    parts.push({ value: negative ? -value : value, hemi });
  }
  if (parts.length !== 2) return null;
  let [a, b] = parts;
  const isLng = (p) => p.hemi === 'E' || p.hemi === 'W';
  const isLat = (p) => p.hemi === 'N' || p.hemi === 'S';
  if (a.hemi && b.hemi && ((isLat(a) && isLat(b)) || (isLng(a) && isLng(b)))) return null;
  if (isLng(a) && (!b.hemi || isLat(b))) [a, b] = [b, a];
  return valid(a.value, b.value);
}

// A longitude already in range comes back unchanged: the arithmetic would add rounding noise
// (151.2153 becomes 151.21530000000007).
export function wrapLng(x) {
  if (x >= -180 && x < 180) return x;
  return ((((x + 180) % 360) + 360) % 360) - 180;
}

export const RECENT_PLACES = 8;

export function rememberPlace(lat, lng, label = '') {
  const old = settings.get('recentPlaces');
  const others = (Array.isArray(old) ? old : []).filter((p) => Math.abs(p.lat - lat) > 0.00001 || Math.abs(p.lng - lng) > 0.00001);
  settings.set('recentPlaces', [{ lat, lng, label }, ...others].slice(0, RECENT_PLACES));
}

const errorText = (e) => String(e?.message ?? e);

export async function locate({ prompt = true } = {}) {
  let source = 'webview';
  try {
    source = await invoke('location_source');
  } catch {
    source = 'webview';
  }
  if (source === 'native') {
    try {
      return await invoke('current_location', { prompt });
    } catch (e) {
      throw new Error(errorText(e));
    }
  }
  const nav = globalThis.navigator;
  const geo = nav?.geolocation;
  if (!geo) throw new Error('UNAVAILABLE');
  if (!prompt) {
    // Asking for a position would show the browser's own prompt: without one, only an
    // already granted permission counts.
    let state = null;
    try {
      state = (await nav.permissions.query({ name: 'geolocation' })).state;
    } catch {
      state = null;
    }
    if (state !== 'granted') throw new Error(state === 'denied' ? 'DENIED' : 'NOT_DETERMINED');
  }
  return new Promise((resolve, reject) => {
    geo.getCurrentPosition(
      (p) => resolve({ lat: p.coords.latitude, lon: p.coords.longitude, accuracy: p.coords.accuracy }),
      (e) => reject(new Error(e?.code === 1 ? 'DENIED' : e?.code === 3 ? 'TIMEOUT' : 'UNAVAILABLE')),
      { enableHighAccuracy: false, timeout: 20000, maximumAge: 60000 },
    );
  });
}

const LOCATION_TEXTS = { OFF: 'map.locOff', RESTRICTED: 'map.locRestricted', DENIED: 'map.locDenied' };

export function locationProblem(code) {
  if (code === 'NOT_DETERMINED') return;
  const text = LOCATION_TEXTS[code];
  if (!text) {
    toast(t('map.locUnavailable'), true);
    return;
  }
  // Linux has no privacy panel the app could open.
  const settingsButton = code !== 'RESTRICTED' && system() !== 'linux';
  modal({
    title: t('map.locTitle'),
    body: [h('p', t(text))],
    buttons: [
      { label: t('app.cancel') },
      settingsButton
        ? {
          label: t('map.openSettings'),
          primary: true,
          onClick: (close) => {
            close();
            invoke('open_location_settings').catch(() => {});
          },
        }
        : null,
    ],
  });
}

// ---------------------------------------------------------------------------------------
// The place search field

export function freeEngine() {
  return system() === 'mac' ? 'apple' : 'osm';
}

export function freeEngineName() {
  return freeEngine() === 'apple' ? 'Apple Maps' : 'OpenStreetMap';
}

export function mapPrivacyText() {
  return freeEngine() === 'apple'
    ? `${t('ui.mapPrivacyApple')} ${t('place.privacyApple')}`
    : `${t('ui.mapPrivacy')} ${t('place.privacyOsm')}`;
}

const offline = () => globalThis.navigator?.onLine === false;

// The message of a failed free-engine lookup, by the error's text.
export function freeFailureKey(error, isOffline = offline()) {
  const s = errorText(error);
  if (isOffline || /offline|network|timeout/i.test(s)) return 'ui.placesOffline';
  if (s.includes('THROTTLED')) return 'place.busy';
  return 'ui.placesUnavailable';
}

export function googleFailureKey(error, isOffline = offline()) {
  const s = errorText(error);
  if (isOffline || /network|fetch|timeout|offline/i.test(s)) return 'ui.placesOffline';
  if (/NO_KEY|denied|not authorized|ApiNotActivated|API key|API_KEY|billing|PERMISSION|403/i.test(s)) return 'ui.placesNotEnabled';
  return 'ui.placesUnavailable';
}

// macOS asks its native Places client once per page load whether a key is there.
let macPlacesReady = false;
if (system() === 'mac' && globalThis.window?.__QUARLO__) {
  invoke('google_places_ready', { key: settings.get('mapsKey') || null }).then(
    (ready) => { macPlacesReady = ready === true; },
    () => { macPlacesReady = false; },
  );
}

const textOf = (v) => (v == null ? '' : String(v));

// Google Places behind the field: the native client on macOS, the Places library of the
// Google script elsewhere.
export const googlePlaces = {
  ready() {
    if (system() === 'mac') return macPlacesReady;
    return !!globalThis.google?.maps?.places?.AutocompleteSuggestion;
  },
  newToken() {
    if (system() === 'mac') return globalThis.crypto.randomUUID();
    return new globalThis.google.maps.places.AutocompleteSessionToken();
  },
  async suggest(q, centre, token) {
    if (system() === 'mac') {
      const items = await invoke('google_place_complete', {
        query: q, lat: centre.lat, lon: centre.lon, lang, session: token, key: settings.get('mapsKey') || null,
      });
      return (items || []).map((i) => ({ id: i.id, text: i.text, main: i.main, secondary: i.secondary }));
    }
    const request = { input: q, sessionToken: token, region: 'vn' };
    const docLang = globalThis.document?.documentElement?.lang;
    if (docLang) request.language = docLang;
    const { suggestions } = await globalThis.google.maps.places.AutocompleteSuggestion.fetchAutocompleteSuggestions(request);
    return (suggestions || []).filter((s) => s.placePrediction).slice(0, 6).map((s) => {
      const p = s.placePrediction;
      const text = textOf(p.text);
      return { id: p.placeId, text, main: textOf(p.mainText) || text, secondary: textOf(p.secondaryText), prediction: p };
    });
  },
  async details(item, token) {
    if (system() === 'mac') {
      const d = await invoke('google_place_details', { id: item.id, lang, session: token, key: settings.get('mapsKey') || null });
      return { lat: d.lat, lng: d.lon, label: d.label || item.text, viewport: d.viewport ?? null };
    }
    const place = item.prediction.toPlace();
    await place.fetchFields({ fields: ['displayName', 'location', 'viewport'] });
    const vp = place.viewport;
    const sw = vp?.getSouthWest?.();
    const ne = vp?.getNorthEast?.();
    return {
      lat: place.location.lat(),
      lng: place.location.lng(),
      label: textOf(place.displayName) || item.text,
      viewport: sw && ne ? [sw.lat(), sw.lng(), ne.lat(), ne.lng()] : null,
    };
  },
};

export const GOOGLE_DELAY_MS = 400;
export const FREE_DELAY_MS = 250;
const BLUR_CLOSE_MS = 150;

const joinPlace = (p) => [p.title, p.subtitle].filter(Boolean).join(', ');

export function placeSearch({ onPick, near } = {}) {
  const free = freeEngine();
  const input = h('input.place-input', { type: 'search', autocomplete: 'off', spellcheck: false, autocorrect: 'off' });
  const list = h('div.place-list', { role: 'listbox', hidden: true });
  const el = h('div.place-search', icon('search', 'place-icon'), input, list);
  let engine = null;
  let token = null;
  let seq = 0;
  let rows = [];
  let note = null;
  let hi = -1;
  let timer = null;
  let focused = false;
  let shut = false;

  const centre = () => {
    const p = near?.();
    const lon = p?.lng ?? p?.lon;
    return p && Number.isFinite(p.lat) && Number.isFinite(lon) ? { lat: p.lat, lon } : { lat: 0, lon: 0 };
  };
  const placeholder = () => {
    const text = t(engine === 'google' ? 'place.searchGoogle' : 'ui.searchPlaceOrCoords');
    input.placeholder = text;
    input.setAttribute('aria-label', text);
  };
  const choose = () => {
    if (engine) return;
    engine = googlePlaces.ready() ? 'google' : 'free';
    placeholder();
  };
  // Ending the session also drops every answer still on its way.
  const end = () => {
    token = null;
    seq++;
  };
  const cancelTimer = () => {
    clearTimeout(timer);
    timer = null;
  };
  const close = () => {
    shut = true;
    draw();
  };
  const show = () => {
    shut = false;
    draw();
  };

  function draw() {
    const parts = [];
    if (googlePlaces.ready()) {
      parts.push(h('div.place-engines', { role: 'radiogroup', 'aria-label': t('place.engine') },
        [['free', freeEngineName()], ['google', 'Google']].map(([id, label]) => h('button.place-engine', {
          type: 'button',
          role: 'radio',
          tabIndex: -1,
          'aria-checked': String(engine === id),
          onmousedown: (e) => {
            e.preventDefault();
            if (engine !== id) switchEngine();
          },
        }, label))));
    }
    if (note) parts.push(h('div.place-note', { role: 'status' }, icon('info'), h('span', note)));
    rows.forEach((r, i) => {
      parts.push(h(`div.place-row${i === hi ? '.hi' : ''}`, {
        role: 'option',
        'aria-selected': String(i === hi),
        onmousedown: (e) => {
          e.preventDefault();
          pick(i);
        },
      }, icon('pin'), h('b', r.main), r.secondary ? [' ', h('span.place-sub', r.secondary)] : null));
    });
    if (engine === 'free' && free === 'osm' && rows.length) parts.push(h('div.place-credit', '© OpenStreetMap contributors'));
    list.replaceChildren(...parts);
    list.hidden = !(focused && !shut && parts.length);
  }

  function switchEngine() {
    engine = engine === 'google' ? 'free' : 'google';
    end();
    rows = [];
    note = null;
    placeholder();
    draw();
    input.focus();
  }

  async function lookup(q, submitted) {
    const n = ++seq;
    if (engine !== 'google') return freeLookup(q, submitted, n, null);
    token ??= googlePlaces.newToken();
    try {
      const items = await googlePlaces.suggest(q, centre(), token);
      if (n !== seq) return;
      rows = items.map((i) => ({ ...i, google: true }));
      hi = -1;
      note = rows.length ? null : t('ui.placesNone');
      if (submitted && rows.length) return pick(0);
      show();
    } catch {
      if (n !== seq) return;
      end();
      return freeLookup(q, submitted, ++seq, t('place.googleFallback', { engine: freeEngineName() }));
    }
  }

  async function freeLookup(q, submitted, n, givenNote) {
    const c = centre();
    const mac = system() === 'mac';
    try {
      const places = mac && !submitted
        ? await invoke('place_complete', { query: q, lat: c.lat, lon: c.lon })
        : await invoke('place_search', { query: q, lat: c.lat, lon: c.lon, lang, engine: '' });
      if (n !== seq) return;
      rows = (places || []).slice(0, 8).map((p) => ({ text: joinPlace(p), main: p.title, secondary: p.subtitle, place: p }));
      hi = -1;
      note = givenNote || (rows.length ? null : t('ui.placesNone'));
      if (submitted && mac && rows.length) return pick(0);
      show();
    } catch (e) {
      if (n !== seq) return;
      rows = [];
      note = t(freeFailureKey(e));
      show();
    }
  }

  async function pick(i) {
    const row = rows[i];
    if (!row) return;
    rows = [];
    note = null;
    hi = -1;
    close();
    input.value = row.text;
    if (row.google) {
      const session = token;
      end();
      try {
        onPick?.(await googlePlaces.details(row, session));
      } catch (e) {
        note = t(googleFailureKey(e));
        show();
      }
      return;
    }
    try {
      let p = row.place;
      if (!Number.isFinite(p.lat) || !Number.isFinite(p.lon)) {
        // An Apple completion carries no position: search its text for one.
        const c = centre();
        const found = await invoke('place_search', { query: joinPlace(p), lat: c.lat, lon: c.lon, lang, engine: '' });
        p = found?.[0];
        if (!p) {
          note = t('ui.placesNone');
          show();
          return;
        }
      }
      onPick?.({ lat: p.lat, lng: p.lon, label: p.title });
    } catch (e) {
      note = t(freeFailureKey(e));
      show();
    }
  }

  input.addEventListener('focus', () => {
    focused = true;
    shut = false;
    choose();
    draw();
  });
  input.addEventListener('blur', () => {
    setTimeout(() => {
      focused = false;
      draw();
    }, BLUR_CLOSE_MS);
  });
  input.addEventListener('input', () => {
    const q = input.value.trim();
    cancelTimer();
    choose();
    shut = false;
    if (!q || parseLatLng(q)) {
      rows = [];
      note = null;
      draw();
      return;
    }
    if (engine === 'free' && free === 'osm') {
      rows = [];
      note = t('place.pressEnter');
      draw();
      return;
    }
    if ([...q].length < 3) return;
    timer = setTimeout(() => lookup(q, false), engine === 'google' ? GOOGLE_DELAY_MS : FREE_DELAY_MS);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!rows.length) return;
      e.preventDefault();
      hi = e.key === 'ArrowDown' ? (hi + 1) % rows.length : (hi - 1 + rows.length) % rows.length;
      draw();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      cancelTimer();
      choose();
      const p = parseLatLng(input.value);
      const q = input.value.trim();
      if (p) {
        close();
        onPick?.({ lat: p.lat, lng: p.lng, label: fmtLatLng(p.lat, p.lng) });
      } else if (hi >= 0 && rows[hi]) pick(hi);
      else if (q) lookup(q, true);
    } else if (e.key === 'Escape') {
      close();
    }
  });
  placeholder();

  return {
    el,
    input,
    set: (text) => {
      input.value = text;
    },
    end,
  };
}
