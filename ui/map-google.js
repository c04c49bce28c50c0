// The map view over the Google Maps JavaScript API (Windows and Linux), with the vendored
// marker-clustering library grouping photo markers. Callers see only the map view interface
// that map-apple.js offers too; loading the script and its failures belong to gmaps-load.js.

import { loadMaps, mapId } from './gmaps-load.js';

export const TYPES = ['roadmap', 'satellite', 'hybrid', 'terrain'];
export const CLUSTERER_URL = new URL('./vendor/markerclusterer.min.js', import.meta.url).href;

// The library is a classic script that defines the global `markerClusterer`; a failed load
// leaves the markers ungrouped.
let clusterLoad = null;
export function loadClusterer() {
  clusterLoad ??= new Promise((resolve) => {
    if (globalThis.markerClusterer?.MarkerClusterer) {
      resolve(globalThis.markerClusterer);
      return;
    }
    const script = document.createElement('script');
    script.src = CLUSTERER_URL;
    script.addEventListener('load', () => resolve(globalThis.markerClusterer ?? null));
    script.addEventListener('error', () => resolve(null));
    document.head.appendChild(script);
  });
  return clusterLoad;
}

const scheme = () => (document.documentElement.dataset?.scheme === 'dark' ? 'DARK' : 'LIGHT');
const toPos = (ll) => (ll ? { lat: ll.lat(), lng: ll.lng() } : null);

export async function create(el, { center, zoom, type, compact = false } = {}) {
  const maps = await loadMaps();
  const clusters = await loadClusterer();
  el.replaceChildren();
  const colorScheme = maps.ColorScheme?.[scheme()];
  const map = new maps.Map(el, {
    mapId: mapId(),
    ...(colorScheme ? { colorScheme } : {}),
    center: center ?? { lat: 16, lng: 106 },
    zoom: zoom ?? 5,
    mapTypeId: TYPES.includes(type) ? type : 'roadmap',
    clickableIcons: false,
    streetViewControl: false,
    fullscreenControl: false,
    cameraControl: false,
    mapTypeControl: false,
    zoomControl: true,
    zoomControlOptions: { position: maps.ControlPosition?.RIGHT_BOTTOM },
    gestureHandling: 'greedy',
  });
  maps.event.addListenerOnce(map, 'tilesloaded', () => {
    el.dataset.tiles = '1';
  });
  const info = new maps.InfoWindow({ headerDisabled: true, maxWidth: 280 });
  const overlay = new maps.OverlayView();
  overlay.onAdd = () => {};
  overlay.draw = () => {};
  overlay.onRemove = () => {};
  overlay.setMap(map);

  let clusterer = null;
  const clickFns = [];
  map.addListener('click', (e) => {
    info.close();
    const pos = toPos(e.latLng);
    if (pos) for (const fn of clickFns) fn(pos);
  });

  function marker({ pos, el: content, title, draggable = false, zIndex, onClick, onDragEnd }) {
    const m = new maps.marker.AdvancedMarkerElement({
      position: pos,
      content,
      gmpDraggable: !!draggable,
      title: title ?? '',
      zIndex: zIndex ?? null,
    });
    if (onClick) m.addListener('click', () => onClick());
    if (onDragEnd) m.addListener('dragend', () => onDragEnd(handle.pos()));
    const handle = {
      raw: m,
      el: content,
      pos: () => {
        const p = m.position;
        if (!p) return null;
        return typeof p.lat === 'function' ? toPos(p) : { lat: p.lat, lng: p.lng };
      },
      setPos: (p) => {
        m.position = p;
      },
      setZ: (z) => {
        m.zIndex = z;
      },
      remove: () => {
        m.map = null;
      },
    };
    return handle;
  }

  const view = {
    kind: 'google',
    el,
    types: TYPES,
    raw: map,
    compact,
    type: () => map.getMapTypeId(),
    setType: (id) => {
      if (TYPES.includes(id)) map.setMapTypeId(id);
    },
    center: () => toPos(map.getCenter()),
    zoom: () => map.getZoom(),
    setView: (pos, z) => {
      map.setCenter(pos);
      if (z != null) map.setZoom(z);
    },
    panTo: (pos, minZoom) => {
      map.panTo(pos);
      if (minZoom != null && map.getZoom() < minZoom) map.setZoom(minZoom);
    },
    fit: (points, padding = 60) => {
      if (!points?.length) return;
      if (points.length === 1) {
        view.panTo(points[0], 14);
        return;
      }
      const b = new maps.LatLngBounds();
      for (const p of points) b.extend(p);
      map.fitBounds(b, padding);
    },
    fitBox: ([south, west, north, east]) => {
      map.fitBounds({ south, west, north, east }, 0);
    },
    contains: (pos) => !!map.getBounds()?.contains(pos),
    onClick: (fn) => clickFns.push(fn),
    setCrosshair: (on) => {
      map.setOptions({ draggableCursor: on ? 'crosshair' : null });
    },
    pointAt: (x, y) => {
      const projection = overlay.getProjection?.();
      if (!projection) return null;
      const r = el.getBoundingClientRect();
      return toPos(projection.fromContainerPixelToLatLng(new maps.Point(x - r.left, y - r.top)));
    },
    marker: (opts) => {
      const m = marker(opts);
      m.raw.map = map;
      return m;
    },
    photoMarkers: (items, { clusterEl, onCluster } = {}) => {
      clusterer?.clearMarkers();
      clusterer = null;
      const handles = new Map();
      for (const it of items) handles.set(it.id, marker({ ...it, draggable: true }));
      const raws = [...handles.values()].map((m) => m.raw);
      const idOf = new Map([...handles].map(([id, m]) => [m.raw, id]));
      if (clusters?.MarkerClusterer) {
        clusterer = new clusters.MarkerClusterer({
          map,
          markers: raws,
          renderer: {
            render: ({ count, position, markers }) => new maps.marker.AdvancedMarkerElement({
              position,
              content: clusterEl(markers.map((m) => idOf.get(m)), count),
              zIndex: 1000 + count,
            }),
          },
          onClusterClick: (_e, cluster) => {
            onCluster?.(cluster.markers.map((m) => idOf.get(m)), toPos(cluster.position));
          },
        });
      } else {
        for (const r of raws) r.map = map;
      }
      const own = clusterer;
      return {
        handles,
        clear: () => {
          own?.clearMarkers();
          if (clusterer === own) clusterer = null;
          for (const m of handles.values()) m.remove();
        },
      };
    },
    popup: (content, { marker: m, pos } = {}) => {
      info.close();
      info.setContent(content);
      if (m) info.open({ map, anchor: m.raw });
      else {
        info.setPosition(pos);
        info.open({ map });
      }
    },
    closePopup: () => info.close(),
    polyline: (points, { color = '#D81B60', width = 3, opacity = 0.9 } = {}) => {
      const line = new maps.Polyline({ map, path: points, strokeColor: color, strokeWeight: width, strokeOpacity: opacity, clickable: false });
      return { set: (p) => line.setPath(p), remove: () => line.setMap(null) };
    },
    circle: (pos, radius) => {
      const c = new maps.Circle({
        map, center: pos, radius, clickable: false,
        strokeColor: '#0a84ff', strokeOpacity: 0.35, strokeWeight: 1, fillColor: '#0a84ff', fillOpacity: 0.1,
      });
      return { remove: () => c.setMap(null) };
    },
    addControl: (control, where) => {
      const pos = where === 'top-left' ? maps.ControlPosition?.TOP_LEFT : maps.ControlPosition?.RIGHT_TOP;
      map.controls[pos]?.push(control);
    },
    onceIdle: (fn) => {
      maps.event.addListenerOnce(map, 'idle', () => fn());
    },
    onMove: (start, end) => {
      let moving = false;
      map.addListener('center_changed', () => {
        if (moving) return;
        moving = true;
        start?.();
      });
      map.addListener('idle', () => {
        if (!moving) return;
        moving = false;
        end?.();
      });
    },
  };

  // The map follows the page's colour scheme while it lives.
  if (globalThis.MutationObserver) {
    const watch = new MutationObserver(() => {
      const next = maps.ColorScheme?.[scheme()];
      if (next) map.setOptions({ colorScheme: next });
      if (!el.isConnected) watch.disconnect();
    });
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-scheme'] });
  }
  return view;
}
