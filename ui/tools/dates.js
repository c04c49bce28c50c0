// The dates tool: shift the capture dates by a fixed amount (a camera clock that was wrong), set
// them to one date, or take them from the file names. A table shows each file's date before and
// after while the inputs change; nothing is written until Apply.

import { invoke } from '../lib.js';
import { localOffset, exifToInput, inputToExif } from '../datetime.js';
import { h, modal, toast } from '../dom.js';
import { t, fmtNumber } from '../i18n.js';
import { writeOpts } from '../settings.js';
import { runJob, subtitleFor, field, radioOption, baseName } from '../jobs.js';
import { app, refreshItems } from '../state.js';

// ---------------------------------------------------------------------------------------
// Rules without the DOM

const pad2 = (n) => String(n).padStart(2, '0');
const fmtOffset = (minutes) => `${minutes < 0 ? '-' : '+'}${pad2(Math.floor(Math.abs(minutes) / 60))}:${pad2(Math.abs(minutes) % 60)}`;

// Whole hours from -12 to +14 and the zones that sit between them, ascending.
const HALF_ZONES = [-570, -210, 210, 270, 330, 345, 390, 525, 570, 630, 765];
export const ZONES = Object.freeze([...Array.from({ length: 27 }, (_, i) => (i - 12) * 60), ...HALF_ZONES]
  .sort((a, b) => a - b).map(fmtOffset));

export const PREVIEW_LIMIT = 50;

// One amount field: empty is 0; anything but a whole number from 0 is refused (null).
export function amount(text) {
  const s = String(text ?? '').trim();
  if (!s) return 0;
  return /^\d+$/.test(s) ? Number(s) : null;
}

// The signed shift in seconds, or null when an amount is not a whole number from 0.
export function shiftSeconds({ later = true, days, hours, minutes, seconds }) {
  const parts = [amount(days), amount(hours), amount(minutes), amount(seconds)];
  if (parts.some((p) => p === null)) return null;
  const total = parts[0] * 86400 + parts[1] * 3600 + parts[2] * 60 + parts[3];
  if (!Number.isSafeInteger(total)) return null;
  return later ? total : -total;
}

const EXIF_DATE = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})/;

// A file's date taken as the table shows it: "2024-03-31 01:30:00", or "—".
export function shownDate(exif) {
  const s = String(exif ?? '').slice(0, 19);
  if (!s) return '—';
  return s.slice(0, 10).replace(/:/g, '-') + s.slice(10);
}

// The date moved by `seconds` on the calendar alone: the camera wrote wall-clock time without a
// zone, so no daylight-saving change may add or take an hour.
export function shiftExif(exif, seconds) {
  const m = EXIF_DATE.exec(String(exif ?? ''));
  if (!m) return null;
  const ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) + seconds * 1000;
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return null;
  const y = d.getUTCFullYear();
  if (y < 0 || y > 9999) return null;
  return `${String(y).padStart(4, '0')}:${pad2(d.getUTCMonth() + 1)}:${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
}

// What the name table shows for one finding of names_to_dates.
export function foundText(finding) {
  const d = finding?.date;
  if (!d) return null;
  const day = `${String(d.year).padStart(4, '0')}-${pad2(d.month)}-${pad2(d.day)}`;
  return finding.hasTime ? `${day} ${pad2(d.hour)}:${pad2(d.minute)}:${pad2(d.second)}` : day;
}

function localOffsetAt(y, mo, d, hh, mi, ss) {
  return localOffset(new Date(y, mo - 1, d, hh, mi, ss));
}

// The setDates items: each file whose name gave a date (files that already have a date taken
// are skipped when `onlyMissing`), at the name's time or else at `time` ("HH:MM"), with the
// local offset valid at that date and time (summer and winter differ).
export function nameItems(findings, { onlyMissing = true, hasDate = () => false, time = '12:00' } = {}, offsetAt = localOffsetAt) {
  const tm = /^(\d{2}):(\d{2})/.exec(String(time ?? '')) ?? [null, '12', '00'];
  const out = [];
  for (const entry of findings ?? []) {
    if (!Array.isArray(entry)) continue;
    const [path, finding] = entry;
    const d = finding?.date;
    if (!d || typeof path !== 'string') continue;
    if (onlyMissing && hasDate(path)) continue;
    const [hh, mi, ss] = finding.hasTime ? [d.hour, d.minute, d.second] : [Number(tm[1]), Number(tm[2]), 0];
    const text = `${String(d.year).padStart(4, '0')}:${pad2(d.month)}:${pad2(d.day)} ${pad2(hh)}:${pad2(mi)}:${pad2(ss)}`;
    out.push([path, text, offsetAt(d.year, d.month, d.day, hh, mi, ss)]);
  }
  return out;
}

// The picker's starting value: the first file's date taken, else now in local time.
export function pickerStart(exif, now = new Date()) {
  const fromFile = exifToInput(String(exif ?? '').slice(0, 19));
  if (fromFile) return fromFile;
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}T${pad2(now.getHours())}:${pad2(now.getMinutes())}:${pad2(now.getSeconds())}`;
}

// ---------------------------------------------------------------------------------------
// The dialog

function numberInput(value) {
  return h('input.date-amount', { type: 'number', min: 0, step: 1, value: String(value), inputMode: 'numeric' });
}

export async function open(paths) {
  const taken = (p) => app.byPath.get(p)?.dateTaken || '';
  let mode = 'shift';
  const redraws = [];
  const redraw = () => redraws.forEach((f) => f());

  // Shift
  const later = h('input', { type: 'radio', name: 'dateDir', value: 'later', checked: true, onchange: redraw });
  const earlier = h('input', { type: 'radio', name: 'dateDir', value: 'earlier', onchange: redraw });
  const amounts = { days: numberInput(0), hours: numberInput(1), minutes: numberInput(0), seconds: numberInput(0) };
  for (const el of Object.values(amounts)) el.addEventListener('input', redraw);
  const shiftPane = h('div.date-pane', { dataset: { mode: 'shift' } },
    h('p.hint', t('date.shiftHint')),
    h('div.date-dir', h('label', later, ` ${t('date.later')}`), h('label', earlier, ` ${t('date.earlier')}`)),
    h('div.date-amounts',
      field(t('date.days'), amounts.days), field(t('date.hours'), amounts.hours),
      field(t('date.minutes'), amounts.minutes), field(t('app.seconds'), amounts.seconds)));
  const seconds = () => shiftSeconds({
    later: later.checked, days: amounts.days.value, hours: amounts.hours.value,
    minutes: amounts.minutes.value, seconds: amounts.seconds.value,
  });

  // Set
  const picker = h('input.date-picker.ltr', { type: 'datetime-local', step: 1, value: pickerStart(taken(paths[0])), oninput: redraw });
  const here = localOffset(new Date());
  const zone = h('select.date-zone',
    h('option', { value: '' }, '—'),
    ZONES.map((z) => h('option', { value: z, selected: z === here }, `UTC${z}`)));
  const setPane = h('div.date-pane', { dataset: { mode: 'set' }, hidden: true },
    field(t('date.title'), picker), field(t('gpx.tz'), zone, t('app.tzHint')));

  // From the file names
  const nameRows = h('tbody');
  const noTime = h('input.date-notime.ltr', { type: 'time', value: '12:00' });
  const onlyMissing = h('input', { type: 'checkbox', checked: true });
  let findings = [];
  let asked = false;
  const loadNames = async () => {
    if (asked && findings.some(([, f]) => f)) return;
    asked = true;
    try {
      const got = await invoke('names_to_dates', { paths, localOffset: -new Date().getTimezoneOffset() });
      findings = Array.isArray(got) ? got : [];
    } catch {
      findings = [];
    }
    nameRows.replaceChildren(...findings.map(([p, f]) => h('tr',
      h('td.ltr', baseName(p)), h(`td.ltr${f ? '' : '.muted'}`, foundText(f) ?? t('filedate.none')))));
  };
  const namePane = h('div.date-pane', { dataset: { mode: 'name' }, hidden: true },
    h('p.hint', t('filedate.hint')),
    h('div.date-table-wrap', h('table.date-table',
      h('thead', h('tr', h('th', t('filedate.file')), h('th', t('filedate.found')))), nameRows)),
    field(t('filedate.noTime'), noTime),
    h('label.date-only', onlyMissing, ` ${t('filedate.onlyMissing')}`));

  // Which dates, and before and after
  const scopeAll = radioOption('dateScope', 'all', t('date.allDates'), null, true, redraw);
  const scopeTaken = radioOption('dateScope', 'taken', t('date.takenOnly'), null, false, redraw);
  const scope = () => (scopeTaken.querySelector('input').checked ? 'taken' : 'all');
  const which = h('div.date-which', h('div.tool-field-label', t('date.which')), scopeAll, scopeTaken);
  const previewRows = h('tbody');
  const previewNote = h('p.hint');
  const preview = h('div.date-preview',
    h('div.date-table-wrap', h('table.date-table',
      h('thead', h('tr', h('th', t('ui.name')), h('th', t('ui.before')), h('th', t('ui.after')))), previewRows)),
    previewNote);
  redraws.push(() => {
    const shown = paths.slice(0, PREVIEW_LIMIT);
    const s = seconds();
    const chosen = inputToExif(picker.value);
    previewRows.replaceChildren(...shown.map((p) => {
      const before = taken(p);
      let after;
      if (mode === 'set') after = chosen ? shownDate(chosen) : '—';
      else after = before && s !== null ? shownDate(shiftExif(before, s)) : '—';
      return h('tr', h('td.ltr', baseName(p)), h('td.ltr', shownDate(before)), h('td.ltr', after));
    }));
    previewNote.textContent = paths.length > PREVIEW_LIMIT
      ? t('ui.previewFirst', { count: fmtNumber(PREVIEW_LIMIT), total: fmtNumber(paths.length) }) : '';
  });

  const panes = { shift: shiftPane, set: setPane, name: namePane };
  const segButtons = [['shift', 'date.modeShift'], ['set', 'date.modeSet'], ['name', 'app.fromFileName']].map(([m, key]) =>
    h('button.seg-btn', { type: 'button', role: 'radio', 'aria-checked': String(m === mode), dataset: { mode: m }, onclick: () => setMode(m) }, t(key)));
  const setMode = (m) => {
    mode = m;
    for (const b of segButtons) b.setAttribute('aria-checked', String(b.dataset.mode === m));
    for (const [k, pane] of Object.entries(panes)) pane.hidden = k !== m;
    which.hidden = m === 'name';
    preview.hidden = m === 'name';
    if (m === 'name') loadNames();
    redraw();
  };

  const opFor = () => {
    if (mode === 'set') {
      const value = inputToExif(picker.value);
      if (!value) return null;
      return { type: 'setDate', value, offset: zone.value || null, scope: scope() };
    }
    if (mode === 'shift') {
      const bad = Object.values(amounts).find((el) => amount(el.value) === null);
      if (bad) {
        bad.reportValidity?.();
        bad.focus();
        return null;
      }
      const s = seconds();
      if (!s) {
        toast(t('app.nothingToDo'), true);
        return null;
      }
      return { type: 'shiftDate', seconds: s, scope: scope() };
    }
    const items = nameItems(findings, { onlyMissing: onlyMissing.checked, hasDate: (p) => !!taken(p), time: noTime.value });
    if (!items.length) {
      toast(t('filedate.notFound'), true);
      return null;
    }
    return { type: 'setDates', items, scope: 'all' };
  };

  const apply = (close) => {
    const op = opFor();
    if (!op) return;
    close();
    const list = [...paths];
    runJob(t('copy.dates'), () => invoke('run_batch', { op, paths: list, opts: writeOpts() }),
      { after: () => refreshItems(list) });
  };

  const dlg = modal({
    title: t('copy.dates'),
    sub: subtitleFor(paths),
    help: 'dates',
    wide: true,
    body: [h('div.seg.date-modes', { role: 'radiogroup' }, segButtons), shiftPane, setPane, namePane, which, preview],
    buttons: [{ label: t('app.cancel') }, { label: t('app.apply'), primary: true, onClick: apply }],
  });
  dlg.el.classList.add('dates-dialog');
  redraw();
  return dlg;
}
