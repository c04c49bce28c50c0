// The page's own maps built on gmaps.js: the location picker of the tool dialogs (a pin fixed in
// the middle of a small map that moves under it). The picker's rules that need no map are
// exported for the Node tests.

import { h, icon, toast } from './dom.js';
import { t } from './i18n.js';
import { settings } from './settings.js';
import { mountMap, placeSearch, fmtLatLng, wrapLng, rememberPlace } from './gmaps.js';

// After the picker moves the map itself, the end of that movement is not the user's choice.
export const QUIET_MS = 900;
// The first settle is the map opening at its start, not the user.
export const ARM_MS = 300;
export const RECENT_CHIPS = 5;
const DEFAULT_VIEW = { center: { lat: 16, lng: 106 }, zoom: 4 };

// [lat, lon] with 7 decimals (about a centimetre), or null.
export function pickerValue(point) {
  if (!point) return null;
  const round = (x) => Math.round(x * 1e7) / 1e7;
  return [round(point.lat), round(point.lng)];
}

export function locationPicker(start, extra, { pick = true } = {}) {
  let point = start ? { lat: start[0], lng: wrapLng(start[1]) } : null;
  let m = null;
  let armed = false;
  let quietUntil = 0;
  let pendingViewport = null;

  const area = h('div.picker-map');
  const pin = h('div.picker-pin', icon('pin'), h('span.picker-pin-shadow'));
  const coords = h('div.picker-coords.ltr');
  const hint = h('div.picker-hint.muted', t('geotag.moveHint'));

  const drawCoords = () => {
    coords.textContent = point ? fmtLatLng(point.lat, point.lng) : t('geotag.hint');
    pin.classList.toggle('unset', !point);
  };
  const showPoint = (p) => {
    point = { lat: p.lat, lng: wrapLng(p.lng) };
    drawCoords();
  };
  const setPoint = (p, move) => {
    showPoint(p);
    if (!m) return;
    quietUntil = Date.now() + QUIET_MS;
    const z = m.zoom();
    m.setView(point, move && z < 14 ? 14 : undefined);
  };

  const search = placeSearch({
    near: () => (m ? m.center() : point),
    onPick: (place) => {
      if (place.viewport && m) {
        // The viewport shows the place; the point stays exactly at the result.
        const [south, west, north, east] = place.viewport;
        showPoint(place);
        pendingViewport = { lat: place.lat, lng: place.lng };
        quietUntil = Date.now() + QUIET_MS;
        m.fitBox([south, west, north, east]);
        m.onceIdle(() => {
          if (pendingViewport) showPoint(pendingViewport);
          pendingViewport = null;
        });
      } else setPoint(place, true);
    },
  });

  const recent = (settings.get('recentPlaces') || []).slice(0, RECENT_CHIPS);
  const chips = recent.length
    // Coordinates read left to right also in a right-to-left page.
    ? h('div.picker-recent', h('span.muted', t('ui.recentPlaces')), recent.map((p) => h('button.chip', {
      type: 'button',
      dir: p.label ? null : 'ltr',
      title: fmtLatLng(p.lat, p.lng),
      onclick: () => setPoint(p, true),
    }, p.label || fmtLatLng(p.lat, p.lng))))
    : null;
  drawCoords();

  const el = pick
    ? h('div.location-picker', search.el, chips, area, h('div.picker-foot', coords, hint))
    : area;

  async function ready() {
    const view = point ? { center: point, zoom: 14 } : DEFAULT_VIEW;
    m = await mountMap(area, { ...view, type: settings.get('mapType') }, { compact: true });
    if (!m) return;
    if (pick) {
      area.appendChild(pin);
      m.onClick((p) => m.panTo(p));
      m.onMove(
        () => {
          if (armed) pin.classList.add('lifted');
        },
        () => {
          pin.classList.remove('lifted');
          if (!armed || Date.now() < quietUntil) return;
          showPoint(m.center());
          pin.classList.remove('drop');
          void pin.offsetWidth;
          pin.classList.add('drop');
        },
      );
      m.onceIdle(() => setTimeout(() => {
        armed = true;
      }, ARM_MS));
    } else if (point) {
      m.marker({ pos: point, el: h('div.gm-search-pin', icon('pin')) });
    }
    extra?.(m);
  }

  return {
    el,
    ready,
    value: () => pickerValue(point),
    map: () => m,
    remember: () => {
      if (point) rememberPlace(point.lat, point.lng);
    },
  };
}

// The buttons of a dialog around a picker: the removal (leading, dangerous), Cancel, and the save
// button, which refuses a dialog without a chosen point. run(op) gets the batch operation.
export function locationButtons(picker, saveLabel, run) {
  return [
    {
      label: t('app.removeLocation'),
      danger: true,
      onClick: (close) => {
        close();
        run({ type: 'removeLocation' });
      },
    },
    'spacer',
    { label: t('app.cancel') },
    {
      label: saveLabel,
      primary: true,
      onClick: (close) => {
        const v = picker.value();
        if (!v) {
          toast(t('geotag.hint'), true);
          return;
        }
        picker.remember();
        close();
        run({ type: 'setLocation', lat: v[0], lon: v[1], alt: null });
      },
    },
  ];
}
