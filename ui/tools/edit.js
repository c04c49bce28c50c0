// Edit fields: a fixed set of common fields, and any other tag by name, written to every selected
// file in one batch. Current values come from the first files only; a field whose files disagree
// starts empty and writes nothing unless the user types or ticks its delete box.

import { invoke } from '../lib.js';
import { h, modal, toast, popupMenu } from '../dom.js';
import { t } from '../i18n.js';
import { settings } from '../settings.js';
import { subtitleFor } from '../jobs.js';
import {
  EDIT_FIELDS, presets, presetRowValues, fieldsForPreset, savePresetDialog, managePresets, runSetMany,
  fieldInput, toFieldText, fromFieldText, isListField, valueLabel,
} from './presets.js';
import { tagItems } from '../tagedit.js';

// ---------------------------------------------------------------------------------------
// Rules without the DOM

// Only this many files are read for current values; the write still goes to all of them.
export const MIXED_LIMIT = 60;
const MIXED_SHOWN = 5;

// A field's value in one file: its first source tag that is present with a non-empty value; for
// a list field its items.
export function currentValue(tags, sources, list = false) {
  for (const source of sources) {
    const tag = (tags ?? []).find((x) => x?.name === source && String(x.value ?? '') !== '');
    if (tag) return list ? tagItems(tag) : String(tag.value);
  }
  return list ? [] : '';
}

// What each field starts with over the files read (a list of tag lists; a failed read is an
// empty list): the value when every file gives the same one, else mixed with the distinct
// non-empty values for the tooltip.
export function fieldStates(fileTags) {
  return EDIT_FIELDS.map(({ name, sources }) => {
    const list = isListField(name);
    const values = fileTags.map((tags) => currentValue(tags, sources, list));
    const distinct = [...new Map(values.map((v) => [JSON.stringify(v), v])).values()];
    if (distinct.length <= 1) return { name, initial: distinct[0] ?? (list ? [] : ''), mixed: false, samples: [] };
    const samples = distinct.map(valueLabel).filter((v) => v !== '').slice(0, MIXED_SHOWN);
    return { name, initial: list ? [] : '', mixed: true, samples };
  });
}

// An added row names its tag as typed; a pasted command-line form ("-XMP-dc:Title") loses its dash.
export function customKey(text) {
  const s = String(text ?? '').trim();
  return s.startsWith('-') ? s.slice(1) : s;
}

// The [tag, value] pairs to write, in row order. A ticked delete box writes the empty value
// (which removes the tag); otherwise a row counts only when it holds a value that differs from
// what it started with, so an untouched mixed field leaves every file as it is.
export function editChanges(rows) {
  const out = [];
  for (const row of rows) {
    const key = row.custom ? customKey(row.key) : row.key;
    if (!key) continue;
    if (row.remove) {
      out.push([key, '']);
      continue;
    }
    const value = row.custom ? String(row.text ?? '').trim() : fromFieldText(key, row.text);
    const same = toFieldText(key, value) === toFieldText(key, row.initial ?? '');
    if (value.length && !same) out.push([key, value]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The dialog

async function readStates(paths) {
  const files = paths.slice(0, MIXED_LIMIT);
  const tags = await Promise.all(files.map((path) => invoke('read_metadata', { path })
    .then((m) => (Array.isArray(m?.tags) ? m.tags : []), () => [])));
  return fieldStates(tags);
}

function deleteBox(onchange) {
  const box = h('input.edit-remove', { type: 'checkbox', onchange });
  return h('label.edit-del', { title: t('app.removeTag') }, box, h('span', t('terminal.delete')));
}

export async function open(paths) {
  const fixed = EDIT_FIELDS.map(({ name }) => {
    const input = fieldInput(name, '', { disabled: true });
    input.dataset.field = name;
    const del = deleteBox(() => { input.disabled = del.firstChild.checked || input.dataset.ready !== '1'; });
    return { name, input, del, initial: '', row: h('div.edit-row', { dataset: { field: name } }, h('span.edit-name.ltr', name), input, del) };
  });
  const custom = [];
  const grid = h('div.edit-grid', fixed.map((f) => f.row));

  const addCustom = () => {
    const key = h('input.edit-key.ltr', { type: 'text', placeholder: t('edit.customHint'), spellcheck: false });
    const input = h('input.edit-input', { type: 'text', spellcheck: false });
    const del = deleteBox(() => { input.disabled = del.firstChild.checked; });
    custom.push({ key, input, del });
    grid.append(h('div.edit-row.custom', key, input, del));
    key.focus();
  };

  const rows = () => [
    ...fixed.map((f) => ({ key: f.name, text: f.input.value, initial: f.initial, remove: f.del.firstChild.checked })),
    ...custom.map((c) => ({ key: c.key.value, text: c.input.value, remove: c.del.firstChild.checked, custom: true })),
  ];

  const fillFromPreset = (preset) => {
    const values = presetRowValues(preset);
    for (const f of fixed) {
      if (!values.has(f.name)) continue;
      f.input.value = toFieldText(f.name, values.get(f.name));
      f.del.firstChild.checked = false;
      if (f.input.dataset.ready === '1') f.input.disabled = false;
    }
    toast(t('ui.presetApplied', { name: preset.name }));
  };

  const menu = (anchor) => {
    const saved = presets();
    const items = saved.map((p) => ({ text: p.name, action: () => fillFromPreset(p) }));
    items.push(saved.length ? '-' : { text: t('ui.noPresets'), enabled: false });
    items.push({
      text: t('ui.savePreset'),
      action: () => savePresetDialog(fieldsForPreset(fixed.map((f) => ({ name: f.name, text: f.input.value })))),
    });
    if (saved.length) {
      items.push({
        text: t('ui.deletePreset'),
        items: saved.map((p) => ({
          text: p.name,
          action: () => settings.set('editPresets', presets().filter((x) => x.name !== p.name)),
        })),
      });
    }
    items.push('-', { text: t('ui.managePresets'), action: () => managePresets() });
    popupMenu(items, anchor);
  };

  const apply = (close) => {
    const changes = editChanges(rows());
    if (!changes.length) {
      toast(t('app.nothingToDo'), true);
      return;
    }
    close();
    runSetMany(t('edit.title'), changes, [...paths]);
  };

  const presetsBtn = h('button.btn.edit-presets', { type: 'button', onclick: (e) => menu(e.currentTarget) }, t('ui.presets'));
  const dlg = modal({
    title: t('edit.title'),
    sub: subtitleFor(paths),
    help: 'edit',
    wide: true,
    body: [
      h('p.hint', t(paths.length > 1 ? 'ui.editMixedHint' : 'app.editHint')),
      grid,
      h('div.edit-actions', presetsBtn,
        h('button.btn.edit-add', { type: 'button', onclick: addCustom }, t('edit.addCustom'))),
    ],
    buttons: [{ label: t('app.cancel') }, { label: t('app.apply'), primary: true, onClick: apply }],
  });
  dlg.el.classList.add('edit-dialog');

  const states = await readStates(paths);
  for (const [i, s] of states.entries()) {
    const f = fixed[i];
    f.initial = s.initial;
    // A preset chosen while the values were read keeps what it filled in.
    if (!f.input.value) f.input.value = toFieldText(f.name, s.initial);
    if (s.mixed) {
      f.input.placeholder = t('ui.mixed');
      f.input.title = s.samples.join('\n');
      f.row.classList.add('mixed');
    }
    f.input.dataset.ready = '1';
    f.input.disabled = f.del.firstChild.checked;
  }
  dlg.el.dataset.ready = '1';
  return dlg;
}
