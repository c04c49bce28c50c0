// Restore from Google Takeout: the JSON sidecars next to the selected files give dates, places,
// descriptions and people; the ticked kinds are written, by default only where a file lacks them.

import { invoke } from '../lib.js';
import { localExif, localOffset } from '../datetime.js';
import { h, modal } from '../dom.js';
import { t, fmtNumber } from '../i18n.js';
import { writeOpts } from '../settings.js';
import { runJob, subtitleFor } from '../jobs.js';
import { refreshItems } from '../state.js';

export const KINDS = Object.freeze([['date', 'tk.date', true], ['place', 'tk.place', true], ['description', 'tk.description', true], ['people', 'tk.people', false]]);

const has = {
  date: (e) => e?.taken != null,
  place: (e) => e?.lat != null,
  description: (e) => typeof e?.description === 'string' && e.description !== '',
  people: (e) => Array.isArray(e?.people) && e.people.length > 0,
};

export function kindCounts(entries) {
  const out = {};
  for (const [kind] of KINDS) out[kind] = (entries ?? []).filter(has[kind]).length;
  return out;
}

// The restore items for the ticked kinds: [path, record] for each entry that gives anything. A
// time stamp becomes this computer's local time with the offset valid at that moment, not the
// zone where the picture was taken.
export function takeoutItems(entries, ticked) {
  const out = [];
  for (const e of entries ?? []) {
    if (typeof e?.path !== 'string') continue;
    const r = {};
    if (ticked.date && has.date(e)) {
      const when = new Date(Number(e.taken) * 1000);
      if (!Number.isNaN(when.getTime())) {
        r.date = localExif(when);
        r.offset = localOffset(when);
      }
    }
    if (ticked.place && has.place(e)) {
      r.lat = e.lat;
      r.lon = e.lon;
      r.alt = e.alt ?? null;
    }
    if (ticked.description && has.description(e)) r.description = e.description;
    if (ticked.people && has.people(e)) r.people = [...e.people];
    if (Object.keys(r).length) out.push([e.path, r]);
  }
  return out;
}

export function open(paths) {
  let entries = [];
  const status = h('p.tk-status', t('tk.scanning'));
  const boxes = KINDS.map(([kind, , on]) => h('input', { type: 'checkbox', checked: on, dataset: { kind }, onchange: () => draw() }));
  const counts = KINDS.map(() => h('span.muted.tk-count', ''));
  const onlyMissing = h('input', { type: 'checkbox', checked: true });
  const ticked = () => Object.fromEntries(boxes.map((b) => [b.dataset.kind, b.checked]));
  let items = [];
  let dlg = null;

  const buttons = () => [
    { label: t('app.cancel') },
    { label: t('tk.run'), primary: true, disabled: !items.length, onClick: run },
  ];
  const draw = () => {
    items = takeoutItems(entries, ticked());
    dlg?.setButtons(buttons());
  };
  const run = (close) => {
    if (!items.length) return;
    close();
    const list = items;
    const only = onlyMissing.checked;
    const all = [...paths];
    runJob(t('tk.title'), () => invoke('run_batch', { op: { type: 'restore', items: list, onlyMissing: only }, paths: list.map(([p]) => p), opts: writeOpts() }),
      { after: () => refreshItems(all) });
  };

  dlg = modal({
    title: t('tk.title'),
    sub: subtitleFor(paths),
    help: 'takeout',
    body: [
      h('p.hint', t('tk.hint')),
      status,
      h('div.tk-kinds', boxes.map((b, i) => h('label.tk-kind', b, ` ${t(KINDS[i][1])} `, counts[i]))),
      h('label.tk-only', onlyMissing, ` ${t('tk.onlyMissing')}`),
    ],
    buttons: buttons(),
  });
  dlg.el.classList.add('takeout-dialog');

  invoke('takeout_scan', { paths: [...paths] }).then((got) => {
    entries = Array.isArray(got) ? got : [];
    const n = kindCounts(entries);
    KINDS.forEach(([kind], i) => { counts[i].textContent = fmtNumber(n[kind]); });
    if (entries.length) {
      status.textContent = t('tk.found', { count: fmtNumber(entries.length), total: fmtNumber(paths.length) });
      status.classList.remove('muted');
    } else {
      status.textContent = t('tk.none');
      status.classList.add('muted');
    }
    draw();
  }, (e) => {
    // The status stays on "scanning" and nothing can run.
    console.error('takeout_scan:', e);
  });
  return dlg;
}
