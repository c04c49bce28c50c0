// Metadata presets: saved sets of tag values, applied to the selection in two clicks, managed,
// edited, exported and imported. The list lives in the setting "editPresets" in the user's order;
// every call reads it afresh, so the toolbar, the inspector and the dialogs never disagree.

import { invoke } from '../lib.js';
import { h, modal, toast, confirmBox, popupMenu } from '../dom.js';
import { t, fmtNumber, noDots } from '../i18n.js';
import { settings, writeOpts } from '../settings.js';
import { runJob, subtitleFor, field } from '../jobs.js';
import { selectedPaths, refreshItems } from '../state.js';
import { mgrRow, uniqueName, exportPresets, importPresets } from '../tagviews.js';
import { listToLines, lineItems } from '../tagedit.js';

// ---------------------------------------------------------------------------------------
// Rules without the DOM

// The fixed fields of Edit fields, in their order, with the tags a current value is read from.
export const EDIT_FIELDS = Object.freeze([
  ['Title', ['Title', 'ObjectName', 'XPTitle']],
  ['Description', ['Description', 'ImageDescription', 'Caption-Abstract']],
  ['Artist', ['Artist', 'Creator', 'By-line']],
  ['Copyright', ['Copyright', 'Rights', 'CopyrightNotice']],
  ['Keywords', ['Keywords', 'Subject']],
  ['Rating', ['Rating']],
  ['Make', ['Make']],
  ['Model', ['Model']],
  ['Software', ['Software']],
  ['UserComment', ['UserComment']],
].map(([name, sources]) => Object.freeze({ name, sources: Object.freeze(sources) })));

export const FIELD_NAMES = EDIT_FIELDS.map((f) => f.name);

// The camera's own facts describe one shot, not a set of photos to stamp alike.
const NOT_IN_PRESETS = new Set(['Make', 'Model', 'Software']);

// Keywords travel as a list of items, one per line of the field, so an item may hold ", ".
// Presets saved before that hold one ", "-separated text, which the batch still splits there.
export function isListField(name) {
  return name === 'Keywords';
}

export function toFieldText(name, value) {
  if (Array.isArray(value)) return value.join('\n');
  return isListField(name) ? listToLines(value) : String(value ?? '');
}

export function fromFieldText(name, text) {
  return isListField(name) ? lineItems(text) : String(text ?? '').trim();
}

// A pair's value: a text, or a list's items.
export function isFieldValue(v) {
  return typeof v === 'string' || (Array.isArray(v) && v.every((x) => typeof x === 'string'));
}

// Whether a value writes anything: a text that is not empty, or at least one item.
function filled(v) {
  return Array.isArray(v) ? v.length > 0 : !!v;
}

// A value as one line of text, for lists and names.
export function valueLabel(v) {
  return Array.isArray(v) ? v.join(', ') : String(v ?? '');
}

const copyValue = (v) => (Array.isArray(v) ? [...v] : v);

// The saved presets as stored; anything that is not a preset stays out of sight.
export function readPresets(value) {
  if (!Array.isArray(value)) return [];
  return value.filter((p) => p && typeof p === 'object' && typeof p.name === 'string' && Array.isArray(p.fields))
    .map((p) => ({
      name: p.name,
      fields: p.fields.filter((f) => Array.isArray(f) && typeof f[0] === 'string' && isFieldValue(f[1]))
        .map(([k, v]) => [k, copyValue(v)]),
    }));
}

export function presets() {
  return readPresets(settings.get('editPresets'));
}

function savePresets(list) {
  settings.set('editPresets', list.map((p) => ({ name: p.name, fields: p.fields.map(([k, v]) => [k, copyValue(v)]) })));
}

// A preset saved under a name already taken replaces that one; the new one always goes last.
export function savePresetAs(list, preset) {
  return [...list.filter((p) => p.name !== preset.name), preset];
}

// The preset's name made unique among the others (the one at `except` does not count).
export function freeName(list, name, except = -1) {
  return uniqueName(name, list.filter((_, i) => i !== except).map((p) => p.name));
}

export function renamePreset(list, index, name) {
  return list.map((p, i) => (i === index ? { ...p, name: freeName(list, name, index) } : p));
}

export function duplicatePreset(list, index) {
  const p = list[index];
  return p ? [...list, { name: freeName(list, p.name), fields: p.fields.map(([k, v]) => [k, copyValue(v)]) }] : list;
}

// What a preset gives the fixed rows of Edit fields: only keys that are a field's name exactly
// (a grouped key such as "EXIF:Artist" names a tag the row does not write).
export function presetRowValues(preset) {
  const out = new Map();
  for (const [k, v] of preset?.fields ?? []) if (FIELD_NAMES.includes(k)) out.set(k, v);
  return out;
}

// The fields a preset is saved with from Edit fields' fixed rows (name, text in row order).
export function fieldsForPreset(rows) {
  const out = [];
  for (const { name, text } of rows) {
    if (NOT_IN_PRESETS.has(name)) continue;
    const value = fromFieldText(name, text);
    if (filled(value)) out.push([name, value]);
  }
  return out;
}

// The name proposed for a new preset: the copyright holder when there is one.
export function proposedName(fields) {
  const copyright = fields.find(([k]) => k === 'Copyright');
  return valueLabel((copyright ?? fields[0])?.[1] ?? '');
}

// The preset editor splits a preset into its Edit fields and the pairs it keeps as they are.
export function splitPreset(preset) {
  const values = new Map();
  const others = [];
  for (const [k, v] of preset?.fields ?? []) {
    if (FIELD_NAMES.includes(k) && !values.has(k)) values.set(k, v);
    else others.push([k, v]);
  }
  return { values, others };
}

export function joinPreset(rows, others) {
  const fields = [];
  for (const { name, text } of rows) {
    const value = fromFieldText(name, text);
    if (filled(value)) fields.push([name, value]);
  }
  return [...fields, ...others.map(([k, v]) => [k, copyValue(v)])];
}

export function pairsText(pairs) {
  return pairs.map(([k, v]) => `${k}=${valueLabel(v)}`).join(', ');
}

// The tag a key names, without its group.
export function keyTail(key) {
  const s = String(key ?? '');
  return s.slice(s.lastIndexOf(':') + 1);
}

// ---------------------------------------------------------------------------------------
// Applying

export async function runSetMany(title, fields, paths) {
  return runJob(title, () => invoke('run_batch', {
    op: { type: 'setMany', fields: fields.map(([k, v]) => [k, copyValue(v)]) },
    paths,
    opts: writeOpts(),
  }), { after: () => refreshItems(paths) });
}

export async function applyPreset(preset, paths) {
  const list = paths ?? selectedPaths();
  if (!list?.length) {
    toast(t('app.selectHint'), true);
    return null;
  }
  const rows = preset.fields.map(([k, v]) => h('div.preset-pair',
    h('span.preset-key.ltr', { title: k }, keyTail(k)),
    h('span.preset-value', filled(v) ? valueLabel(v) : '—')));
  return modal({
    title: preset.name,
    sub: subtitleFor(list),
    help: 'presets',
    body: [h('p', t('ui.presetConfirm', { count: fmtNumber(list.length) })), h('div.preset-pairs', rows)],
    buttons: [
      { label: t('app.cancel') },
      {
        label: t('app.apply'),
        primary: true,
        onClick: (close) => {
          close();
          runSetMany(preset.name, preset.fields, [...list]);
        },
      },
    ],
  });
}

// The toolbar's Presets button; the tool registry comes from the caller, which loads this module.
export async function presetsMenu(anchor, paths, { hasTool, openTool }) {
  const list = paths ?? selectedPaths();
  const any = list.length > 0;
  const saved = presets();
  const items = saved.map((p) => ({ text: p.name, enabled: any, action: () => applyPreset(p, list) }));
  items.push(saved.length ? '-' : { text: t('ui.noPresets'), enabled: false });
  items.push({ text: t('ui.newPreset'), enabled: any, action: () => openTool('edit', list) });
  items.push({ text: t('ui.managePresets'), action: () => managePresets() });
  if (hasTool('watermark')) {
    items.push('-', { text: t('ui.watermarkTemplates'), enabled: any, action: () => openTool('watermark', list) });
  }
  return popupMenu(items, anchor);
}

// ---------------------------------------------------------------------------------------
// Editing and managing

// One input per Edit field; Keywords takes one value per line.
export function fieldInput(name, value = '', extra = {}) {
  const text = toFieldText(name, value);
  if (isListField(name)) {
    return h('textarea.edit-input', { rows: 2, value: text, placeholder: t('app.listHint'), spellcheck: false, ...extra });
  }
  return h('input.edit-input', { type: 'text', value: text, spellcheck: false, ...extra });
}

// Asks the name of a preset made from Edit fields and saves it.
export function savePresetDialog(fields, onSaved) {
  if (!fields.length) {
    toast(t('app.nothingToDo'), true);
    return null;
  }
  const name = h('input.preset-name', { type: 'text', value: proposedName(fields), spellcheck: false });
  const save = (close) => {
    const n = name.value.trim();
    if (!n) return;
    savePresets(savePresetAs(presets(), { name: n, fields }));
    toast(t('ui.presetSaved', { name: n }));
    close();
    onSaved?.();
  };
  name.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      save(dlg.close);
    }
  });
  const dlg = modal({
    title: noDots(t('ui.savePreset')),
    help: 'presets',
    body: [field(t('ui.presetName'), name), h('p.hint.ltr', fields.map(([k]) => k).join(', '))],
    buttons: [{ label: t('app.cancel') }, { label: t('app.save'), primary: true, onClick: save }],
  });
  setTimeout(() => name.select(), 40);
  return dlg;
}

// `index` names the preset edited in place; without it the preset is new and goes last.
export function editPreset(preset, index, onSaved) {
  const { values, others } = splitPreset(preset);
  const name = h('input.preset-name', { type: 'text', value: preset?.name ?? '', spellcheck: false });
  const inputs = EDIT_FIELDS.map((f) => [f.name, fieldInput(f.name, values.get(f.name) ?? '')]);
  const body = [
    field(t('ui.presetName'), name),
    h('div.edit-grid', inputs.map(([n, input]) => h('label.edit-row', h('span.edit-name.ltr', n), input))),
    others.length ? h('p.hint.ltr.preset-more', `${t('ui.moreTags')}: ${pairsText(others)}`) : null,
  ];
  const save = (close) => {
    const n = name.value.trim();
    if (!n) {
      name.focus();
      return;
    }
    const fields = joinPreset(inputs.map(([fieldName, input]) => ({ name: fieldName, text: input.value })), others);
    if (!fields.length) {
      toast(t('app.nothingToDo'), true);
      return;
    }
    const list = presets();
    const at = index != null && index >= 0 && index < list.length ? index : -1;
    const saved = { name: freeName(list, n, at), fields };
    savePresets(at >= 0 ? list.map((p, i) => (i === at ? saved : p)) : [...list, saved]);
    close();
    onSaved?.();
  };
  return modal({
    title: preset?.name || noDots(t('ui.newPreset')),
    wide: true,
    help: 'presets',
    body,
    buttons: [{ label: t('app.cancel') }, { label: t('app.save'), primary: true, onClick: save }],
  });
}

export function managePresets() {
  const body = h('div.mgr');
  const draw = () => {
    const list = presets();
    body.replaceChildren(h('p.hint', t('ui.presetsHint')));
    if (!list.length) {
      body.append(h('div.mgr-empty', h('p', t('ui.noPresetsYet')), h('p.hint', t('ui.presetsHint'))));
      return;
    }
    body.append(h('div.mgr-list#presetRows', list.map((p, i) => mgrRow(p.name, p.fields.map(([k]) => k).join(', '), {
      // Not redrawn on a rename: the click that ended the edit may be on the next row's field.
      rename: (n) => {
        const out = renamePreset(presets(), i, n);
        savePresets(out);
        const row = body.querySelectorAll('.mgr-row')[i];
        const input = row?.querySelector('.mgr-name');
        if (input && out[i]) input.value = out[i].name;
      },
      edit: () => editPreset(presets()[i], i, draw),
      duplicate: () => {
        savePresets(duplicatePreset(presets(), i));
        draw();
      },
      remove: async () => {
        const current = presets()[i];
        if (!current) return;
        if (!(await confirmBox(t('ui.deleteNamed', { name: current.name }), '', t('terminal.delete'), true))) return;
        savePresets(presets().filter((_, k) => k !== i));
        draw();
      },
    }))));
  };
  draw();
  return modal({
    title: t('ui.presets'),
    wide: true,
    help: 'presets',
    body,
    buttons: [
      { label: t('ui.newPreset'), onClick: () => editPreset(null, null, draw) },
      { label: t('ui.importDots'), onClick: () => importPresets().then((got) => got.length && draw()) },
      { label: t('ui.exportDots'), onClick: () => exportPresets(presets()) },
      'spacer',
      { label: t('result.done'), primary: true },
    ],
  });
}
