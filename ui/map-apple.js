// The map view over Apple's MapKit JS (macOS), the same interface map-google.js offers, and the
// MapKit geocoder for labels. The token comes from the native side; without one no script is
// loaded, so a copy without a token service never contacts Apple. Popups and controls live in
// this module's own layers above the map, since MapKit JS has neither in Google's form.

import { invoke } from './lib.js';
import { lang } from './i18n.js';
import { settleWithin } from './gmaps-load.js';

export const TYPES = ['standard', 'muted', 'satellite', 'hybrid'];
const DEFAULT_SCRIPT = 'https://cdn.apple-mapkit.com/mk/5.x.x/mapkit.core.js';
export const LOAD_TIMEOUT_MS = 15000;
const INIT_WAIT_MS = 8000;
const SETTLE_MS = 600;
const TILES_MS = 400;

export function mapkitScriptUrl() {
  return globalThis.__QUARLO_BUILD__?.mapkitScript || DEFAULT_SCRIPT;
}

// MapKit JS knows the Chinese and Portuguese variants under the page's own codes.
export function mapkitLanguage(code) {
  const c = String(code || 'en');
  if (['zh-Hans', 'zh-Hant', 'pt-PT', 'pt-BR'].includes(c)) return c;
  return c.split('-')[0];
}

let lastToken = null;
const now = () => Date.now() / 1000;

export async function token() {
  if (lastToken && lastToken.expires - 60 > now()) return lastToken.token;
  let answer;
  try {
    answer = await invoke('mapkit_token');
  } catch (e) {
    throw new Error(String(e?.message ?? e).startsWith('NOT_CONFIGURED') ? 'NOT_CONFIGURED' : 'OFFLINE');
  }
  lastToken = { token: answer.token, expires: answer.expires };
  return answer.token;
}

let loading = null;
let refused = false;

export function loadMapKit() {
  if (refused) return Promise.reject(new Error('AUTH'));
  if (loading) return loading;
  loading = startLoad().catch((e) => {
    loading = null;
    throw e;
  });
  return loading;
}

function addScript() {
  if (globalThis.mapkit?.Map) return Promise.resolve(globalThis.mapkit);
  const load = settleWithin(LOAD_TIMEOUT_MS, (_, reject) => reject(new Error('OFFLINE')));
  globalThis.__mkReady = () => load.resolve(globalThis.mapkit);
  const script = document.createElement('script');
  script.src = mapkitScriptUrl();
  script.crossOrigin = 'anonymous';
  script.async = true;
  script.setAttribute('data-callback', '__mkReady');
  script.setAttribute('data-libraries', 'map,annotations,overlays,services');
  script.addEventListener('error', () => load.reject(new Error('OFFLINE')));
  document.head.appendChild(script);
  return load.promise;
}

async function startLoad() {
  await token();
  if (globalThis.navigator?.onLine === false) throw new Error('OFFLINE');
  const mk = await addScript();
  // Older MapKit JS versions announce nothing once initialised; errors may still come later.
  const ready = settleWithin(INIT_WAIT_MS, (resolve) => resolve(mk));
  mk.addEventListener('configuration-change', (e) => {
    if (e.status === 'Initialized' || e.status === 'Refreshed') ready.resolve(mk);
  });
  mk.addEventListener('error', (e) => {
    if (e.status !== 'Unauthorized') return;
    refused = true;
    globalThis.document?.dispatchEvent?.(new Event('maps-auth-failure'));
    ready.reject(new Error('AUTH'));
  });
  mk.init({
    language: mapkitLanguage(lang),
    authorizationCallback: (done) => {
      token().then(done, () => done(''));
    },
  });
  return ready.promise;
}

// The zoom scale of Google's maps (the world 256 px wide at zoom 0) as MapKit's spans.
export function spanFor(zoom, w, h) {
  const width = Math.max(1, w);
  const height = Math.max(1, h);
  const lng = Math.min(360, (360 * width) / (256 * 2 ** zoom));
  return { lat: Math.min(170, (lng * height) / width), lng };
}

export function zoomFor(lngSpan, w) {
  return Math.log2((360 * Math.max(1, w)) / (256 * Math.max(lngSpan, 0.000000001)));
}

// The box to show so that the padding stays free: [south, west, north, east] grown by the padding
// at the box's own degrees per pixel.
export function paddedBox([south, west, north, east], padding, w, h) {
  const p = typeof padding === 'number' ? { top: padding, right: padding, bottom: padding, left: padding } : padding;
  const fx = (east - west) / Math.max(1, w - p.left - p.right);
  const fy = (north - south) / Math.max(1, h - p.top - p.bottom);
  return {
    north: Math.min(89, north + fy * p.top),
    east: Math.min(180, east + fx * p.right),
    south: Math.max(-89, south - fy * p.bottom),
    west: Math.max(-180, west - fx * p.left),
  };
}

export function placeLabel(place) {
  if (!place) return null;
  const parts = [place.locality || place.subAdministrativeArea, place.administrativeArea, place.country].filter(Boolean);
  return parts.length ? parts.join(', ') : null;
}

export async function reverse(pos) {
  const mk = await loadMapKit();
  return new Promise((resolve) => {
    try {
      const geocoder = new mk.Geocoder({ language: mapkitLanguage(lang), getsUserLocation: false });
      geocoder.reverseLookup(new mk.Coordinate(pos.lat, pos.lng), (error, data) => {
        resolve(error ? null : placeLabel(data?.results?.[0]));
      });
    } catch {
      resolve(null);
    }
  });
}

const scheme = (mk) => (document.documentElement.dataset?.scheme === 'dark' ? mk.Map.ColorSchemes?.Dark : mk.Map.ColorSchemes?.Light);

export async function create(el, { center, zoom, type, compact = false } = {}) {
  const mk = await loadMapKit();
  el.replaceChildren();
  el.classList.add('mk-host');
  const size = () => ({ w: Math.max(1, el.clientWidth || 0), h: Math.max(1, el.clientHeight || 0) });
  const map = new mk.Map(el, {
    mapType: TYPES.includes(type) ? type : 'standard',
    colorScheme: scheme(mk),
    showsMapTypeControl: false,
    showsUserLocationControl: false,
    showsCompass: mk.FeatureVisibility?.Hidden,
    showsScale: mk.FeatureVisibility?.Hidden,
    showsZoomControl: true,
    isRotationEnabled: false,
    showsPointsOfInterest: true,
  });
  const layer = document.createElement('div');
  layer.className = 'mk-layer';
  const topLeft = document.createElement('div');
  topLeft.className = 'mk-ctl top-left';
  const rightTop = document.createElement('div');
  rightTop.className = 'mk-ctl right-top';
  el.append(layer, topLeft, rightTop);

  const region = (pos, z) => {
    const { w, h } = size();
    const span = spanFor(z, w, h);
    return new mk.CoordinateRegion(new mk.Coordinate(pos.lat, pos.lng), new mk.CoordinateSpan(span.lat, span.lng));
  };
  const currentZoom = () => zoomFor(map.region.span.longitudeDelta, size().w);
  const centre = () => ({ lat: map.center.latitude, lng: map.center.longitude });
  map.region = region(center ?? { lat: 16, lng: 106 }, zoom ?? 5);

  // Settling: the first region-change end, or a fixed wait for maps that send none.
  let settled = false;
  const idle = [];
  const settle = () => {
    if (settled) return;
    settled = true;
    for (const fn of idle.splice(0)) fn();
    setTimeout(() => {
      el.dataset.tiles = '1';
    }, TILES_MS);
  };
  map.addEventListener('region-change-end', settle);
  setTimeout(settle, SETTLE_MS);

  const clickFns = [];
  let popup = null;
  const closePopup = () => {
    if (!popup) return;
    cancelAnimationFrame?.(popup.frame);
    popup.box.remove();
    popup = null;
  };
  map.addEventListener('single-tap', (e) => {
    closePopup();
    const c = map.convertPointOnPageToCoordinate(e.pointOnPage);
    for (const fn of clickFns) fn({ lat: c.latitude, lng: c.longitude });
  });

  function marker({ pos, el: content, title, draggable = false, zIndex, onClick, onDragEnd, clusteringIdentifier = null }) {
    if (title && !content.getAttribute('title')) content.setAttribute('title', title);
    const a = new mk.Annotation(new mk.Coordinate(pos.lat, pos.lng), () => content, {
      title: '',
      accessibilityLabel: title ?? '',
      enabled: true,
      draggable: !!draggable,
      calloutEnabled: false,
      animates: false,
      clusteringIdentifier,
      displayPriority: zIndex != null ? mk.Annotation.DisplayPriority?.Required : mk.Annotation.DisplayPriority?.High,
    });
    // A selected annotation that a zoom regroups keeps MapKit busy: deselect, then act.
    a.addEventListener('select', () => {
      a.selected = false;
      if (onClick) setTimeout(onClick, 0);
    });
    if (onDragEnd) a.addEventListener('drag-end', () => onDragEnd(handle.pos()));
    if (zIndex != null) content.style.zIndex = String(zIndex);
    const handle = {
      raw: a,
      el: content,
      pos: () => ({ lat: a.coordinate.latitude, lng: a.coordinate.longitude }),
      setPos: (p) => {
        a.coordinate = new mk.Coordinate(p.lat, p.lng);
      },
      setZ: (z) => {
        content.style.zIndex = String(z);
        if (content.parentNode?.style) content.parentNode.style.zIndex = String(z);
      },
      remove: () => map.removeAnnotation(a),
    };
    return handle;
  }

  const fitBox = (box, padding = 40) => {
    const { w, h } = size();
    const b = paddedBox(box, padding, w, h);
    const r = new mk.BoundingRegion(b.north, b.east, b.south, b.west).toCoordinateRegion();
    map.setRegionAnimated(r, true);
  };

  const view = {
    kind: 'apple',
    el,
    types: TYPES,
    raw: map,
    compact,
    type: () => map.mapType,
    setType: (id) => {
      if (TYPES.includes(id)) map.mapType = id;
    },
    center: centre,
    zoom: currentZoom,
    setView: (pos, z) => {
      map.region = region(pos, z ?? currentZoom());
    },
    panTo: (pos, minZoom) => {
      const z = currentZoom();
      map.setRegionAnimated(region(pos, minZoom != null && z < minZoom ? minZoom : z), true);
    },
    fit: (points, padding = 60) => {
      if (!points?.length) return;
      if (points.length === 1) {
        view.panTo(points[0], 14);
        return;
      }
      const lats = points.map((p) => p.lat);
      const lngs = points.map((p) => p.lng);
      fitBox([Math.min(...lats), Math.min(...lngs), Math.max(...lats), Math.max(...lngs)], padding);
    },
    fitBox,
    contains: (pos) => {
      const r = map.region;
      const c = r.center;
      return Math.abs(pos.lat - c.latitude) <= r.span.latitudeDelta / 2 && Math.abs(pos.lng - c.longitude) <= r.span.longitudeDelta / 2;
    },
    onClick: (fn) => clickFns.push(fn),
    setCrosshair: (on) => el.classList.toggle('mk-picking', !!on),
    pointAt: (x, y) => {
      const c = map.convertPointOnPageToCoordinate(new DOMPoint(x + (globalThis.scrollX || 0), y + (globalThis.scrollY || 0)));
      return c ? { lat: c.latitude, lng: c.longitude } : null;
    },
    marker: (opts) => {
      const m = marker(opts);
      map.addAnnotation(m.raw);
      return m;
    },
    photoMarkers: (items, { clusterEl, onCluster } = {}) => {
      const handles = new Map();
      const idOf = new Map();
      for (const it of items) {
        const m = marker({ ...it, draggable: true, clusteringIdentifier: 'photos' });
        handles.set(it.id, m);
        idOf.set(m.raw, it.id);
      }
      map.annotationForCluster = (cluster) => {
        const ids = cluster.memberAnnotations.map((a) => idOf.get(a));
        const c = cluster.coordinate;
        const a = new mk.Annotation(c, () => clusterEl(ids, ids.length), { title: '', calloutEnabled: false, animates: false });
        a.addEventListener('select', () => {
          a.selected = false;
          setTimeout(() => onCluster?.(ids, { lat: c.latitude, lng: c.longitude }), 0);
        });
        return a;
      };
      map.addAnnotations([...handles.values()].map((m) => m.raw));
      return {
        handles,
        clear: () => map.removeAnnotations([...handles.values()].map((m) => m.raw)),
      };
    },
    popup: (content, { marker: m, pos } = {}) => {
      closePopup();
      const box = document.createElement('div');
      box.className = 'mk-popup';
      box.append(content);
      box.addEventListener('mousedown', (e) => e.stopPropagation());
      layer.append(box);
      popup = { box, frame: 0 };
      const place = () => {
        if (!popup || popup.box !== box) return;
        const at = m ? m.pos() : pos;
        const p = map.convertCoordinateToPointOnPage(new mk.Coordinate(at.lat, at.lng));
        const r = el.getBoundingClientRect();
        const lift = m ? (m.el.offsetHeight || 40) + 10 : 6;
        box.style.left = `${p.x - r.left - box.offsetWidth / 2}px`;
        box.style.top = `${p.y - r.top - lift - box.offsetHeight}px`;
        popup.frame = requestAnimationFrame(place);
      };
      place();
      // Bring the popup inside the map, clear of the top-left controls.
      const r = el.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      const top = r.top + Math.max(10, topLeft.offsetHeight + 10);
      const dx = b.left < r.left + 10 ? b.left - r.left - 10 : b.right > r.right - 10 ? b.right - r.right + 10 : 0;
      const dy = b.top < top ? b.top - top : 0;
      if (dx || dy) {
        const c = map.convertPointOnPageToCoordinate(new DOMPoint(r.left + r.width / 2 + dx, r.top + r.height / 2 + dy));
        if (c) map.setCenterAnimated(c, true);
      }
    },
    closePopup,
    polyline: (points, { color = '#D81B60', width = 3, opacity = 0.9 } = {}) => {
      let line = null;
      const set = (pts) => {
        if (line) map.removeOverlay(line);
        line = null;
        if (!pts || pts.length < 2) return;
        line = new mk.PolylineOverlay(pts.map((p) => new mk.Coordinate(p.lat, p.lng)), {
          style: new mk.Style({ strokeColor: color, lineWidth: width, strokeOpacity: opacity }),
        });
        map.addOverlay(line);
      };
      set(points);
      return { set, remove: () => set(null) };
    },
    circle: (pos, radius) => {
      const c = new mk.CircleOverlay(new mk.Coordinate(pos.lat, pos.lng), radius, {
        style: new mk.Style({ strokeColor: '#0a84ff', strokeOpacity: 0.35, lineWidth: 1, fillColor: '#0a84ff', fillOpacity: 0.1 }),
      });
      c.enabled = false;
      map.addOverlay(c);
      return { remove: () => map.removeOverlay(c) };
    },
    addControl: (control, where) => (where === 'top-left' ? topLeft : rightTop).append(control),
    onceIdle: (fn) => {
      if (settled) setTimeout(fn, 0);
      else idle.push(fn);
    },
    onMove: (start, end) => {
      map.addEventListener('region-change-start', () => start?.());
      map.addEventListener('region-change-end', () => end?.());
    },
    reverse,
  };

  if (globalThis.MutationObserver) {
    const watch = new MutationObserver(() => {
      map.colorScheme = scheme(mk);
      if (!el.isConnected) watch.disconnect();
    });
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-scheme'] });
  }
  return view;
}
