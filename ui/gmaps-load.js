// Loading the Google Maps script and what it needs: the key, the map style id and the map
// language. A module of its own below gmaps.js, so that the Google adapter can load the script
// without importing gmaps.js, which loads the adapter.

import { invoke } from './lib.js';
import { lang } from './i18n.js';
import { settings } from './settings.js';
import { h } from './dom.js';

// Read at each use: the Node tests switch systems, and the page sets it before any map exists.
export const system = () => globalThis.document?.documentElement?.getAttribute('data-os') || 'mac';

// The page's build settings name where the Google script comes from (a loopback fake in the
// end-to-end build).
const DEFAULT_SCRIPT = 'https://maps.googleapis.com/maps/api/js';
export function mapsScriptUrl() {
  return globalThis.__QUARLO_BUILD__?.mapsScript || DEFAULT_SCRIPT;
}

export const LOAD_TIMEOUT_MS = 15000;

export function mapId() {
  return settings.get('mapsMapId') || 'DEMO_MAP_ID';
}

export async function mapsKey() {
  const own = settings.get('mapsKey');
  if (own) return own;
  try {
    return (await invoke('maps_key')) || '';
  } catch {
    return '';
  }
}

// The languages Google's map labels know under another code than the page's.
export function mapLanguage(code) {
  const c = String(code || 'en');
  if (c === 'zh-Hans') return 'zh-CN';
  if (c === 'zh-Hant') return 'zh-TW';
  if (c === 'pt-PT' || c === 'pt-BR' || c === 'fil') return c;
  return c.split('-')[0];
}

let loading = null;
let refused = false;

// A refused key stays refused until the page reloads: every later map shows AUTH at once
// instead of loading the script again.
export function authRefused() {
  return refused;
}

function announceAuthFailure() {
  refused = true;
  globalThis.document?.dispatchEvent?.(new Event('maps-auth-failure'));
}

export function loadMaps() {
  if (system() === 'mac') return Promise.reject(new Error('MAC_USES_MAPKIT'));
  if (refused) return Promise.reject(new Error('AUTH'));
  if (globalThis.google?.maps?.Map) return Promise.resolve(globalThis.google.maps);
  if (loading) return loading;
  loading = startLoad().catch((e) => {
    loading = null;
    throw e;
  });
  return loading;
}

async function startLoad() {
  const key = await mapsKey();
  if (!key && !settings.get('mapsDevMode')) throw new Error('NO_KEY');
  if (globalThis.navigator?.onLine === false) throw new Error('OFFLINE');
  globalThis.gm_authFailure = announceAuthFailure;
  const params = new URLSearchParams({
    v: 'weekly',
    region: 'VN',
    language: mapLanguage(lang),
    libraries: 'marker,places,geometry',
    callback: '__gmReady',
    loading: 'async',
  });
  if (key) params.set('key', key);
  const load = settleWithin(LOAD_TIMEOUT_MS, (_, reject) => reject(new Error('OFFLINE')));
  globalThis.__gmReady = () => load.resolve(globalThis.google?.maps);
  const script = h('script', { src: `${mapsScriptUrl()}?${params}` });
  script.async = true;
  script.addEventListener('error', () => {
    script.remove();
    load.reject(new Error('OFFLINE'));
  });
  document.head.appendChild(script);
  return load.promise;
}

// A promise that its resolve or reject settles, or `late(resolve, reject)` once ms have passed
// (scripts that never call back, services that never answer).
export function settleWithin(ms, late) {
  let settle;
  const promise = new Promise((resolve, reject) => {
    const timer = setTimeout(() => late(resolve, reject), ms);
    settle = {
      resolve: (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      reject: (e) => {
        clearTimeout(timer);
        reject(e);
      },
    };
  });
  return { promise, ...settle };
}

