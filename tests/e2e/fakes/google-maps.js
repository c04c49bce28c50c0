// A small stand-in for the Google Maps JavaScript API, served on loopback to the maps test
// window: a Web Mercator map drawn as a plain box, markers as positioned elements, and the
// events the page's adapter listens to. `window.__fakeMaps` lets a test refuse the key.
(function () {
  // A key with "silent" in it is a script that never calls back and defines nothing.
  if (/silent/.test(document.currentScript.src)) return;
  const TILE = 256;
  const listeners = new WeakMap();
  const on = (target, type, fn) => {
    let m = listeners.get(target);
    if (!m) listeners.set(target, (m = {}));
    (m[type] ??= []).push(fn);
    return { remove: () => m[type].splice(m[type].indexOf(fn), 1) };
  };
  const fire = (target, type, arg) => [...(listeners.get(target)?.[type] ?? [])].forEach((fn) => fn(arg));
  const event = {
    addListener: on,
    addListenerOnce: (t, type, fn) => {
      const h = on(t, type, (a) => { h.remove(); fn(a); });
      return h;
    },
    trigger: fire,
    clearInstanceListeners: (t) => listeners.delete(t),
  };
  class LatLng {
    constructor(lat, lng) {
      if (typeof lat === 'object') ({ lat, lng } = lat);
      this._lat = lat;
      this._lng = lng;
    }
    lat() { return this._lat; }
    lng() { return this._lng; }
    toJSON() { return { lat: this._lat, lng: this._lng }; }
  }
  const ll = (p) => (p instanceof LatLng ? p : new LatLng(typeof p.lat === 'function' ? p.lat() : p.lat, typeof p.lng === 'function' ? p.lng() : p.lng));
  class LatLngBounds {
    constructor(sw, ne) {
      this.s = Infinity; this.w = Infinity; this.n = -Infinity; this.e = -Infinity;
      if (sw) this.extend(sw);
      if (ne) this.extend(ne);
    }
    extend(p) {
      const q = ll(p);
      this.s = Math.min(this.s, q.lat()); this.n = Math.max(this.n, q.lat());
      this.w = Math.min(this.w, q.lng()); this.e = Math.max(this.e, q.lng());
      return this;
    }
    contains(p) {
      const q = ll(p);
      return q.lat() >= this.s && q.lat() <= this.n && q.lng() >= this.w && q.lng() <= this.e;
    }
    getSouthWest() { return new LatLng(this.s, this.w); }
    getNorthEast() { return new LatLng(this.n, this.e); }
    getCenter() { return new LatLng((this.s + this.n) / 2, (this.w + this.e) / 2); }
    isEmpty() { return this.s > this.n; }
  }
  class Point {
    constructor(x, y) { this.x = x; this.y = y; }
  }
  const world = (p, z) => {
    const s = TILE * 2 ** z;
    const sin = Math.sin((p.lat() * Math.PI) / 180);
    return new Point(((p.lng() + 180) / 360) * s, (0.5 - Math.log((1 + sin) / (1 - sin)) / (4 * Math.PI)) * s);
  };
  const unworld = (pt, z) => {
    const s = TILE * 2 ** z;
    const lng = (pt.x / s) * 360 - 180;
    const n = Math.PI - (2 * Math.PI * pt.y) / s;
    return new LatLng((180 / Math.PI) * Math.atan(0.5 * (Math.exp(n) - Math.exp(-n))), lng);
  };
  const maps = [];
  class MVCArray extends Array {}
  class Map {
    constructor(el, opts = {}) {
      this.el = el;
      this.opts = opts;
      this.center = ll(opts.center ?? { lat: 0, lng: 0 });
      this.z = opts.zoom ?? 3;
      this.type = opts.mapTypeId ?? 'roadmap';
      this.controls = Object.fromEntries(Object.values(ControlPosition).map((k) => [k, new MVCArray()]));
      this.box = document.createElement('div');
      this.box.className = 'fake-map';
      this.box.style.cssText = 'position:absolute;inset:0;overflow:hidden;background:#cfe3cf;';
      el.appendChild(this.box);
      this.box.addEventListener('click', (e) => {
        if (e.target !== this.box) return;
        const r = this.box.getBoundingClientRect();
        fire(this, 'click', { latLng: this.fromContainer(e.clientX - r.left, e.clientY - r.top) });
      });
      maps.push(this);
      setTimeout(() => { fire(this, 'tilesloaded'); this.moved(); }, 50);
    }
    size() { return { w: this.box.clientWidth || 1, h: this.box.clientHeight || 1 }; }
    fromContainer(x, y) {
      const c = world(this.center, this.z);
      const { w, h } = this.size();
      return unworld(new Point(c.x + x - w / 2, c.y + y - h / 2), this.z);
    }
    toContainer(p) {
      const c = world(this.center, this.z);
      const q = world(ll(p), this.z);
      const { w, h } = this.size();
      return new Point(q.x - c.x + w / 2, q.y - c.y + h / 2);
    }
    moved() {
      fire(this, 'center_changed');
      for (const m of this.markers ?? []) m.place();
      clearTimeout(this.idleTimer);
      this.idleTimer = setTimeout(() => fire(this, 'idle'), 30);
    }
    addListener(type, fn) { return on(this, type, fn); }
    getCenter() { return this.center; }
    setCenter(p) { this.center = ll(p); this.moved(); }
    panTo(p) { this.setCenter(p); }
    getZoom() { return this.z; }
    setZoom(z) { this.z = z; this.moved(); }
    getMapTypeId() { return this.type; }
    setMapTypeId(t) { this.type = t; }
    setOptions(o) { Object.assign(this.opts, o); }
    getBounds() {
      const { w, h } = this.size();
      return new LatLngBounds(this.fromContainer(0, h), this.fromContainer(w, 0));
    }
    fitBounds(b, padding = 0) {
      const bounds = b instanceof LatLngBounds ? b : new LatLngBounds({ lat: b.south, lng: b.west }, { lat: b.north, lng: b.east });
      const pad = typeof padding === 'number' ? padding : 0;
      const { w, h } = this.size();
      let z = 21;
      while (z > 0) {
        const a = world(bounds.getSouthWest(), z);
        const c = world(bounds.getNorthEast(), z);
        if (Math.abs(c.x - a.x) <= w - 2 * pad && Math.abs(a.y - c.y) <= h - 2 * pad) break;
        z--;
      }
      this.z = z;
      this.center = bounds.getCenter();
      this.moved();
    }
    getDiv() { return this.el; }
  }
  const ControlPosition = { TOP_LEFT: 1, RIGHT_TOP: 2, RIGHT_BOTTOM: 3 };
  class OverlayView {
    setMap(map) {
      this.map = map;
      if (map) setTimeout(() => { this.onAdd?.(); this.draw?.(); }, 0);
      else this.onRemove?.();
    }
    getMap() { return this.map; }
    getPanes() { return { overlayMouseTarget: this.map.box, markerLayer: this.map.box }; }
    getProjection() {
      const m = this.map;
      return m && {
        fromContainerPixelToLatLng: (p) => m.fromContainer(p.x, p.y),
        fromLatLngToContainerPixel: (p) => m.toContainer(p),
        fromLatLngToDivPixel: (p) => m.toContainer(p),
        fromDivPixelToLatLng: (p) => m.fromContainer(p.x, p.y),
      };
    }
  }
  class AdvancedMarkerElement {
    constructor(o = {}) {
      this.content = o.content ?? document.createElement('div');
      this._position = o.position ? ll(o.position) : null;
      this.title = o.title ?? '';
      this.zIndex = o.zIndex ?? null;
      this.gmpDraggable = !!o.gmpDraggable;
      this.element = document.createElement('div');
      this.element.className = 'fake-marker';
      this.element.style.cssText = 'position:absolute;transform:translate(-50%,-100%);';
      this.element.title = this.title;
      this.element.appendChild(this.content);
      this.element.addEventListener('click', (e) => { e.stopPropagation(); fire(this, 'click', {}); });
      if (o.map) this.map = o.map;
    }
    get position() { return this._position; }
    set position(p) { this._position = p ? ll(p) : null; this.place(); }
    get map() { return this._map ?? null; }
    set map(m) {
      if (this._map) this._map.markers.splice(this._map.markers.indexOf(this), 1);
      this.element.remove();
      this._map = m;
      if (!m) return;
      (m.markers ??= []).push(this);
      m.box.appendChild(this.element);
      this.place();
    }
    place() {
      if (!this._map || !this._position) return;
      const p = this._map.toContainer(this._position);
      this.element.style.left = `${p.x}px`;
      this.element.style.top = `${p.y}px`;
    }
    addListener(type, fn) { return on(this, type, fn); }
  }
  class InfoWindow {
    constructor(o = {}) { this.o = o; this.box = null; }
    setContent(c) { this.content = c; }
    setPosition(p) { this.pos = p; }
    open({ map }) { this.close(); this.box = document.createElement('div'); this.box.className = 'fake-info'; this.box.append(this.content); map.box.appendChild(this.box); }
    close() { this.box?.remove(); this.box = null; }
  }
  class Polyline {
    constructor(o) { this.o = o; window.__fakeMaps.lines.push(this); }
    setPath(p) { this.o.path = p; }
    setMap(m) { this.o.map = m; }
  }
  class Circle {
    constructor(o) { this.o = o; }
    setMap(m) { this.o.map = m; }
  }
  window.__fakeMaps = {
    maps,
    lines: [],
    authFail: () => window.gm_authFailure?.(),
  };
  window.google = {
    maps: {
      Map, LatLng, LatLngBounds, Point, OverlayView, InfoWindow, Polyline, Circle, ControlPosition, event,
      MapTypeId: { ROADMAP: 'roadmap', SATELLITE: 'satellite', HYBRID: 'hybrid', TERRAIN: 'terrain' },
      ColorScheme: { LIGHT: 'LIGHT', DARK: 'DARK' },
      marker: { AdvancedMarkerElement },
    },
  };
  const cb = new URL(document.currentScript.src).searchParams.get('callback');
  if (cb) setTimeout(() => window[cb]?.(), 0);
})();
