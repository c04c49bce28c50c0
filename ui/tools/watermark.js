// The watermark tool: a dialog with a live preview in which the user picks a style or builds one,
// fills in camera data a photo lacks, and saves watermarked JPEG copies one file after another.
// Drawing and the plan are the renderer's (../watermark.js); the originals change only through
// the explicit fill-in.

import { invoke, mediaUrl, dialog } from '../lib.js';
import { h, modal, toast } from '../dom.js';
import { t } from '../i18n.js';
import { reverseGeocode } from '../gmaps.js';
import { settings, writeOpts } from '../settings.js';
import { app } from '../state.js';
import { runJob, subtitleFor, resultMessage } from '../jobs.js';
import {
  FIELDS, CATEGORIES, FRAMES, POSITIONS, TOGGLES, CUSTOM_FIELDS, templatesIn, templateById, styleOf, fieldsOf,
  makePlan, render, valuesFromTags, mergeConfig,
} from '../watermark.js';

const ACCEPTED = /\.(jpe?g|png|webp|heic|heif|avif|tiff?)$/i;
const TEXT_SWATCHES = ['#FFFFFF', '#111111', '#D81B60', '#FFD54F'];
const BG_SWATCHES = ['#000000', '#FFFFFF', '#1E3A5F', '#D81B60'];
const PLACE_WAIT_MS = 3000;

export function acceptedPhotos(paths) {
  return (paths ?? []).filter((p) => ACCEPTED.test(String(p)));
}

// The saved copy's path: the folder (the chosen one or the photo's own), its separator and the
// photo's name without its last extension followed by "_watermark.jpg".
export function watermarkDest(path, folder) {
  const p = String(path);
  const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  const dir = folder ?? p.slice(0, Math.max(cut, 0));
  const name = p.slice(cut + 1);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return `${dir.replace(/[\\/]+$/, '')}${sep}${stem}_watermark.jpg`;
}

// Place names by position rounded to 4 decimals, for the page's life; a miss is kept as null.
const places = new Map();

export async function placeName(lat, lon, lookup = reverseGeocode) {
  const key = `${lat.toFixed(4)},${lon.toFixed(4)}`;
  if (places.has(key)) return places.get(key);
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), PLACE_WAIT_MS);
  });
  let name = null;
  try {
    name = await Promise.race([Promise.resolve(lookup(lat, lon)).catch(() => null), late]);
  } finally {
    clearTimeout(timer);
  }
  places.set(key, name ?? null);
  return name ?? null;
}

async function valuesFor(path) {
  const meta = await invoke('read_metadata', { path, numeric: false });
  const record = app.byPath?.get(path) ?? null;
  const values = valuesFromTags(meta?.tags, record);
  if (Number.isFinite(record?.lat) && Number.isFinite(record?.lon)) values.location = await placeName(record.lat, record.lon);
  return values;
}

function loadImage(path) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    // Anonymous CORS keeps the canvas exportable: the media scheme answers with an allowing origin.
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(t('wm.decode')));
    img.src = mediaUrl(path, 'file');
  });
}

function canvasToBase64(canvas) {
  const url = canvas.toDataURL('image/jpeg', 0.92);
  const at = url.indexOf(',');
  return at >= 0 ? url.slice(at + 1) : '';
}

async function saveOne(path, o, folder) {
  try {
    const [img, values] = await Promise.all([loadImage(path), valuesFor(path)]);
    const jpegBase64 = canvasToBase64(render(img, makePlan(o, values), 0));
    return await invoke('save_rendered', { source: path, dest: watermarkDest(path, folder), jpegBase64, keepMetadata: !!o.keep });
  } catch (e) {
    return { path, ok: false, changed: false, output: null, message: String(e?.message ?? e) };
  }
}

export function open(paths) {
  const photos = acceptedPhotos(paths);
  if (!photos.length) {
    toast(t('wm.hint'), true);
    return null;
  }
  const o = mergeConfig(settings.get('wm2'));
  let image = null;
  let small = null;
  let values = null;
  let saveTo = 'next';
  let timer = null;

  const preview = h('div.wm-preview', t('engine.reading'));
  const missing = h('div.wm-missing');
  const side = h('div.wm-side');
  // Typing and dragging redraw only the pictures: rebuilding the controls would take the focus
  // from the field being typed in.
  const soon = () => {
    clearTimeout(timer);
    timer = setTimeout(redraw, 120);
  };
  const set = (patch) => {
    Object.assign(o, patch);
    update();
  };
  const plan = (style = o) => makePlan(style, values ?? {});
  const framed = () => (styleOf(o).frame ?? 'none') !== 'none';
  const uses = (field) => fieldsOf(styleOf(o).components).includes(field);

  const chip = (label, on, onClick, disabled = false) =>
    h(`button.chip${on ? '.on' : ''}`, { type: 'button', disabled, 'aria-pressed': on ? 'true' : 'false', onclick: onClick }, label);
  const check = (label, checked, onChange) =>
    h('label.check', h('input', { type: 'checkbox', checked, onchange: (e) => onChange(e.target.checked) }), h('span', label));

  function cards() {
    return h('div.wm-cards', templatesIn(o.cat).map((tpl) => {
      const on = o.mode === 'template' && tpl.id === templateById(o.tpl).id;
      const card = h(`button.wm-card${on ? '.on' : ''}`, { type: 'button', dataset: { tpl: tpl.id }, onclick: () => set({ tpl: tpl.id }) },
        small ? render(small, plan({ ...o, mode: 'template', tpl: tpl.id }), 220) : h('div.wm-card-empty'), h('span.wm-card-name', tpl.name));
      return card;
    }));
  }

  function positionGrid() {
    const current = o.mode === 'custom' ? o.anchor : o.pos || templateById(o.tpl).anchor;
    return h('div.wm-grid', POSITIONS.map((p) =>
      chip('', p === current, () => set(o.mode === 'custom' ? { anchor: p } : { pos: p }), framed())));
  }

  function swatches(list, key) {
    const picker = h('input', {
      type: 'color', value: (o[key] || list[0]).toLowerCase(), disabled: framed(),
      oninput: (e) => {
        o[key] = String(e.target.value).toUpperCase();
        soon();
      },
    });
    return h('div.wm-swatches', list.map((c) =>
      h(`button.swatch${o[key] === c ? '.on' : ''}`, { type: 'button', disabled: framed(), style: { background: c }, title: c, onclick: () => set({ [key]: c }) })), picker);
  }

  function controls() {
    const p = plan();
    const parts = [h('div.wm-switch', chip(t('wmt.templates'), o.mode === 'template', () => set({ mode: 'template' })),
      chip(t('wmt.custom'), o.mode === 'custom', () => set({ mode: 'custom' })))];
    if (o.mode === 'template') {
      parts.push(h('div.wm-cats', CATEGORIES.map((c) => chip(t(`wmt.${c}`), o.cat === c, () => set({ cat: c })))), cards());
    } else {
      parts.push(h('div.wm-section', h('h4', t('wm.fields')), CUSTOM_FIELDS.map((f) => check(t(FIELDS.find((x) => x.id === f).label), o.fields.includes(f), (on) => {
        const chosen = new Set(o.fields);
        if (on) chosen.add(f);
        else chosen.delete(f);
        set({ fields: CUSTOM_FIELDS.filter((x) => chosen.has(x)) });
      }))), h('div.wm-section', h('h4', t('wmt.frame')), h('div.wm-switch', FRAMES.map((f) => chip(t(`wmt.${f}`), o.frame === f, () => set({ frame: f }))))));
    }
    for (const [key, fields] of Object.entries(TOGGLES)) {
      if (fields.some(uses)) parts.push(check(t(`wmt.${key}`), !!o[key], (on) => set({ [key]: on })));
    }
    if (uses('signature')) {
      parts.push(h('label.field', h('span', t('wmt.signature')), h('input', {
        type: 'text', value: o.signature, placeholder: t('wmt.yourName'),
        oninput: (e) => {
          o.signature = e.target.value;
          soon();
        },
      })));
    }
    const slider = h('input', {
      type: 'range', min: 0, max: 100, step: 5, value: Math.round((p.bgOpacity ?? 0) * 100), disabled: framed(),
      oninput: (e) => {
        o.opacity = Number(e.target.value) / 100;
        pct.textContent = `${e.target.value}%`;
        soon();
      },
    });
    const pct = h('span.muted', `${Math.round((p.bgOpacity ?? 0) * 100)}%`);
    parts.push(h('details.wm-section', { open: true }, h('summary', t('wmt.style')),
      h('h4', t('wmt.position')), positionGrid(),
      o.mode === 'template' && o.pos && !framed() ? h('button.btn.small', { type: 'button', onclick: () => set({ pos: '' }) }, t('wmt.useDefault')) : null,
      h('h4', t('app.size')), h('div.wm-switch', [['s', 'wmt.small'], ['m', 'wmt.medium'], ['l', 'wmt.large']].map(([s, k]) => chip(t(k), o.size === s, () => set({ size: s })))),
      h('h4', t('wmt.textColor')), swatches(TEXT_SWATCHES, 'textColor'),
      h('h4', t('wmt.bgColor')), swatches(BG_SWATCHES, 'bgColor'),
      h('h4', t('wmt.bgOpacity')), h('div.wm-slider', slider, pct),
      o.textColor || o.bgColor || o.opacity != null ? h('button.btn.small', { type: 'button', onclick: () => set({ textColor: '', bgColor: '', opacity: null }) }, t('wmt.useDefault')) : null));
    parts.push(h('details.wm-section', h('summary', t('wmt.protection')),
      check(t('wmt.doNotCopy'), !!o.protect, (on) => set({ protect: on })),
      h('input', {
        type: 'text', value: o.protectText, placeholder: t('wmt.protectHint'), disabled: !o.protect,
        oninput: (e) => {
          o.protectText = e.target.value;
          soon();
        },
      })));
    const where = h('select', { onchange: (e) => (saveTo = e.target.value) },
      h('option', { value: 'next', selected: saveTo === 'next' }, t('app.saveNextTo')),
      h('option', { value: 'folder', selected: saveTo === 'folder' }, t('app.saveToFolder')));
    parts.push(check(t('wm.keep'), !!o.keep, (on) => (o.keep = on)), where, h('p.hint', t('app.wmHint')));
    return parts;
  }

  function missingRows() {
    if (photos.length !== 1 || !values) return [];
    const p = plan();
    const rows = FIELDS.filter((f) => f.fill && Object.prototype.hasOwnProperty.call(p.values, f.id) && p.values[f.id] == null).map((f) => {
      const input = h(`input${f.id === 'dateTime' ? '.mono' : ''}`, { type: 'text', placeholder: f.hint, dataset: { field: f.id } });
      const button = h('button.btn.small', { type: 'button', disabled: true }, t('app.save'));
      input.addEventListener('input', () => (button.disabled = !input.value.trim()));
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !button.disabled) button.click();
      });
      button.addEventListener('click', async () => {
        button.disabled = true;
        try {
          const [r] = await invoke('write_tag', { paths: [photos[0]], key: `EXIF:${f.fill}`, value: input.value.trim(), raw: false, isList: false, opts: writeOpts() });
          if (!r?.ok) {
            toast(resultMessage(r?.message ?? ''), true);
            button.disabled = false;
            return;
          }
          values = await valuesFor(photos[0]);
          update();
        } catch (e) {
          toast(String(e?.message ?? e), true);
          button.disabled = false;
        }
      });
      return h('div.wm-missing-row', h('span', t(f.label)), input, button);
    });
    return rows.length ? [h('h4', t('wmt.missing')), ...rows] : [];
  }

  function pictures() {
    clearTimeout(timer);
    missing.replaceChildren(...missingRows());
    if (image) preview.replaceChildren(render(image, plan(), 1000));
  }

  function redraw() {
    side.querySelector('.wm-cards')?.replaceWith(cards());
    pictures();
  }

  function update() {
    const scrolled = side.scrollTop;
    side.replaceChildren(...controls().filter(Boolean));
    side.scrollTop = scrolled;
    pictures();
  }

  const save = async (close) => {
    let folder = null;
    if (saveTo === 'folder') {
      const picked = await dialog.open({ directory: true, title: t('app.saveToFolder') });
      folder = Array.isArray(picked) ? picked[0] : picked;
      if (!folder) return;
    }
    settings.set('wm2', { ...o });
    close();
    const config = { ...o, fields: [...o.fields] };
    const list = [...photos];
    runJob(t('app.toolWatermark'), async (job) => {
      const results = [];
      for (const [i, path] of list.entries()) {
        if (job.cancelled) {
          results.push({ path, ok: false, changed: false, output: null, message: 'CANCELLED' });
          continue;
        }
        job.progress({ done: i, total: list.length, name: path.slice(path.lastIndexOf('/') + 1) });
        results.push(await saveOne(path, config, folder));
      }
      job.progress({ done: list.length, total: list.length, name: '' });
      return results;
    }, { outputs: true });
  };

  const dlg = modal({
    title: t('app.toolWatermark'),
    sub: subtitleFor(photos),
    help: 'watermark',
    wide: true,
    body: h('div.wm-layout', h('div.wm-left', preview, missing), side),
    buttons: [{ label: t('app.cancel') }, { label: t('app.save'), primary: true, onClick: save }],
  });
  dlg.el.classList.add('watermark-dialog');
  update();

  Promise.all([loadImage(photos[0]), valuesFor(photos[0])]).then(([img, v]) => {
    image = img;
    values = v;
    // The cards draw from a small copy: 23 full-size renders per change would stall the page.
    const c = document.createElement('canvas');
    const k = Math.min(1, 220 / Math.max(img.naturalWidth, img.naturalHeight));
    c.width = Math.max(1, Math.round(img.naturalWidth * k));
    c.height = Math.max(1, Math.round(img.naturalHeight * k));
    c.getContext('2d').drawImage(img, 0, 0, c.width, c.height);
    small = c;
    update();
    side.querySelector('.wm-card.on')?.scrollIntoView?.({ block: 'nearest' });
  }, (e) => {
    preview.replaceChildren(h('div.bad', String(e?.message ?? e)));
  });
  return dlg;
}
