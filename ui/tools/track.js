// The GPS track tool: each selected file's position from a track log, with a live preview on a
// plain map (the track as a line, a pin per placed file) that follows the camera's time zone,
// its clock correction and the largest allowed gap. A track file dropped on the window while the
// dialog is open becomes the track.

import { invoke, dialog } from '../lib.js';
import { h, modal, toast } from '../dom.js';
import { t, fmtNumber } from '../i18n.js';
import { writeOpts } from '../settings.js';
import { localOffset, offsetMinutes } from '../datetime.js';
import { runJob, subtitleFor, field, baseName } from '../jobs.js';
import { app, refreshItems, thumbUrl } from '../state.js';
import { setDropHandler } from '../intake.js';
import { mapPrivacyText } from '../gmaps.js';
import { locationPicker } from '../map.js';
import { ZONES, amount } from './dates.js';

// ---------------------------------------------------------------------------------------
// Rules without the DOM

export const TRACK_EXTENSIONS = ['gpx', 'kml', 'nmea', 'igc', 'csv', 'log', 'txt', 'tcx'];
// A drop holds any files; only these endings are taken for a track (a .csv or .txt dropped on the
// window is far more likely a list than a track).
const DROP_TRACK = /\.(gpx|kml|nmea|igc|log|tcx)$/i;
export const DEFAULT_GAP = 30;
export const LINE_STYLE = Object.freeze({ color: '#D81B60', width: 3, opacity: 0.9 });

export function dropTrack(paths) {
  return (paths || []).find((p) => DROP_TRACK.test(String(p))) ?? null;
}

// The correction in seconds; a field that is not a whole number from 0 counts as 0.
export function syncSeconds({ sign = '+', hours, minutes, seconds }) {
  const n = (v) => amount(v) ?? 0;
  const total = n(hours) * 3600 + n(minutes) * 60 + n(seconds);
  return sign === '-' ? -total : total;
}

export function gapMinutes(text) {
  const n = amount(text);
  return n ? n : DEFAULT_GAP;
}

const pad2 = (n) => String(n).padStart(2, '0');
export function utcText(seconds) {
  const d = new Date(seconds * 1000);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} `
    + `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())} UTC`;
}

// The statistics line under the fields for a preview answer.
export function trackNote(preview, name, total) {
  const parts = [`${t('gpx.trackLoaded', { name })} · ${fmtNumber(preview.points)} ${t('app.points')}`];
  parts.push(preview.points && preview.start != null && preview.end != null
    // Isolated left to right: in a right-to-left line the two times would swap places.
    ? `\u2066${utcText(preview.start)} → ${utcText(preview.end)}\u2069`
    : t('app.trackUnknown'));
  let text = `${parts.join(' · ')} · ${t('app.trackMatches', { count: fmtNumber(preview.matches.length), total: fmtNumber(total) })}`;
  if (preview.withoutDate) text += ` · ${t('map.noDate')}: ${fmtNumber(preview.withoutDate)}`;
  return text;
}

// ---------------------------------------------------------------------------------------
// The dialog

const numberInput = (value, min) => h('input.date-amount', { type: 'number', min, step: 1, value });

export function open(paths) {
  const list = [...paths];
  let track = null;
  let asked = 0;
  let line = null;
  let pins = [];

  const name = h('span.track-name', '—');
  const choose = h('button.btn', {
    type: 'button',
    onclick: async () => {
      const picked = await dialog.open({ filters: [{ name: 'GPS track', extensions: TRACK_EXTENSIONS }] }).catch(() => null);
      const p = Array.isArray(picked) ? picked[0] : picked;
      if (typeof p === 'string' && p) setTrack(p);
    },
  }, t('app.chooseTrack'));
  const here = localOffset(new Date());
  const zone = h('select.date-zone', ZONES.map((z) => h('option', { value: z, selected: z === here }, `UTC${z}`)));
  const gap = numberInput(DEFAULT_GAP, 1);
  const sign = h('select.track-sign', h('option', { value: '+' }, '+'), h('option', { value: '-' }, '−'));
  const hours = numberInput(0, 0);
  const minutes = numberInput(0, 0);
  const seconds = numberInput(0, 0);
  const note = h('p.hint.track-note', t('gpx.trackHint'));
  const picker = locationPicker(null, null, { pick: false });
  const correction = () => syncSeconds({ sign: sign.value, hours: hours.value, minutes: minutes.value, seconds: seconds.value });

  function setTrack(p) {
    track = p;
    name.textContent = baseName(p);
    preview();
  }

  async function preview() {
    if (!track) return;
    const mine = ++asked;
    let answer;
    try {
      answer = await invoke('track_preview', {
        track, paths: list, tzMinutes: offsetMinutes(zone.value), syncSeconds: correction(), maxGapMinutes: gapMinutes(gap.value),
      });
    } catch (e) {
      if (mine === asked) note.textContent = String(e?.message ?? e);
      return;
    }
    // A slower answer to an earlier change never replaces the latest one.
    if (mine !== asked) return;
    note.textContent = trackNote(answer, baseName(track), list.length);
    const m = picker.map();
    if (!m) return;
    const points = answer.line.map(([lat, lng]) => ({ lat, lng }));
    if (line) line.set(points);
    else line = m.polyline(points, LINE_STYLE);
    for (const pin of pins) pin.remove();
    pins = answer.matches.map(([path, lat, lng]) => {
      const img = h('img', { src: thumbUrl(path), alt: '', draggable: false });
      return m.marker({ pos: { lat, lng }, el: h('div.track-pin', img), title: app.byPath.get(path)?.name ?? baseName(path) });
    });
    m.fit(points, 30);
  }

  for (const el of [zone, sign, hours, minutes, seconds, gap]) {
    el.addEventListener('change', preview);
    if (el.tagName === 'INPUT') el.addEventListener('input', preview);
  }

  setDropHandler((dropped) => {
    const p = dropTrack(dropped);
    if (!p) return false;
    setTrack(p);
    return true;
  });

  const dlg = modal({
    title: t('app.toolTrack'),
    sub: subtitleFor(list),
    help: 'track',
    wide: true,
    body: [
      field(t('gpx.trackTitle'), h('div.track-file', choose, name), t('app.dropTrack')),
      h('div.track-fields',
        field(t('gpx.tz'), zone),
        field(t('gpx.gap'), gap),
        field(t('gpx.sync'), h('div.track-sync', sign, hours, ':', minutes, ':', seconds), t('gpx.syncHint'))),
      note,
      picker.el,
      h('p.hint.map-privacy', mapPrivacyText()),
    ],
    onClose: () => setDropHandler(null),
    buttons: [
      { label: t('app.cancel') },
      {
        label: t('app.apply'),
        primary: true,
        onClick: (close) => {
          if (!track) {
            toast(t('gpx.trackTitle'), true);
            return;
          }
          const options = { track, tz: zone.value, syncSeconds: correction(), maxGapMinutes: gapMinutes(gap.value) };
          close();
          runJob(t('app.toolTrack'), () => invoke('run_batch', { op: { type: 'geotag', options }, paths: list, opts: writeOpts() }),
            { after: () => refreshItems(list) });
        },
      },
    ],
  });
  dlg.el.classList.add('track-dialog');
  picker.ready().then(preview);
  return dlg;
}
