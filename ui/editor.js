// The tag editor: one dialog per editor kind for a tag of the focused file (optionally written to
// the other selected files too), the binary dialog that saves or replaces embedded data, and Add
// Tag with the common tags and the catalogue search. Everything is written through commands; the
// rules that need no DOM live in tagedit.js.

import { app, visibleItems, selectedPaths, refreshItems, thumbUrl } from './state.js';
import { invoke, dialog, resultMessage } from './lib.js';
import { h, modal, toast } from './dom.js';
import { t } from './i18n.js';
import { writeOpts } from './settings.js';
import { mapPrivacyText } from './gmaps.js';
import { locationPicker, locationButtons } from './map.js';
import {
  COMMON_TAGS, TEXT_MAX, tagKey, tagName, editorKind, canEdit as fieldCanEdit, fieldText, valueToWrite, textRows,
  applyPicker, pickerFromDateTime, pickerNow, choiceIndex, otherSelected, writeTargets, keyFromInput,
  suggestionQuery, presentValue, presentTag, tagItems, isListKey, isListTag, lineItems, writeNotice, deleteNotice, opNotice,
  binaryDefaultPath,
} from './tagedit.js';

// Map tags are edited on the location picker; every other kind in its field editor.
export function canEdit(tag) {
  return editorKind(tag) === 'map' || fieldCanEdit(tag);
}

const DATE_TIME_HINT = 'YYYY:MM:DD HH:MM:SS[.ss][±HH:MM]';
const SEARCH_DELAY = 120;

function notice(n) {
  toast(n.bad ? n.text : t(n.key), n.bad);
}

// The selection in the browser's order; selected files a filter hides come last.
function orderedSelection() {
  const shown = visibleItems().filter((r) => app.selected.has(r.path)).map((r) => r.path);
  const seen = new Set(shown);
  return [...shown, ...selectedPaths().filter((p) => !seen.has(p))];
}

// The "apply to the other selected files" box; absent when nothing else is selected.
function selectionBox(path) {
  const others = otherSelected(path, orderedSelection());
  if (!others.length) return { el: null, targets: () => [path] };
  const box = h('input', { type: 'checkbox' });
  return {
    el: h('label.check.ted-apply', box, t('app.applyToSelected', { count: others.length })),
    targets: () => writeTargets(path, others, box.checked),
  };
}

// With `dlg`, the dialog closes once a file was written; when none was, it stays open with the
// reason (a refused value, a refused tag name) and keeps what the user typed.
export async function write(paths, key, value, raw, isList, dlg = null) {
  let n;
  try {
    const results = await invoke('write_tag', { paths, key, value, raw, isList, opts: writeOpts() });
    n = writeNotice(results, resultMessage);
  } catch (e) {
    n = { bad: true, text: resultMessage(String(e)), keepOpen: true };
  }
  if (!(dlg && n.keepOpen)) dlg?.close();
  notice(n);
  await refreshItems(paths);
}

async function remove(paths, key) {
  try {
    const results = await invoke('delete_tags', { paths, keys: [key], opts: writeOpts() });
    notice(deleteNotice(results, resultMessage));
  } catch (e) {
    toast(resultMessage(String(e)), true);
  }
  await refreshItems(paths);
}

async function runOp(op, paths) {
  try {
    const results = await invoke('run_batch', { op, paths, opts: writeOpts() });
    notice(opNotice(results, resultMessage));
  } catch (e) {
    toast(resultMessage(String(e)), true);
  }
  await refreshItems(paths);
}

// Embeds a JPEG file in place of the tag's image.
export function replaceImage(path, key, image) {
  return runOp({ type: 'replaceBinary', key, image }, [path]);
}

// Saves one tag's bytes to a file the user chose; true when written.
export async function saveBinary(path, key, dest) {
  try {
    await invoke('extract_binary', { path, key, dest });
    toast(t('app.savedTo', { path: dest }));
    return true;
  } catch (e) {
    toast(resultMessage(String(e)), true);
    return false;
  }
}

// Enter saves; in a text area only with Ctrl or Cmd, since a plain Enter starts a new line there.
function enterSaves(el, save, { withModifier = false } = {}) {
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    if (withModifier && !(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    save();
  });
}

// ---------------------------------------------------------------------------------------
// The editor of one tag

export function openTagEditor(meta, tag, { writable } = {}) {
  const path = meta?.path || app.metaPath;
  if (!path || !tag) return null;
  const canWrite = writable ?? (!!tag.writable && !meta?.readOnly);
  const kind = editorKind(tag);
  if (kind === 'binary') return binaryDialog(path, tag, canWrite);
  if (!canWrite || !canEdit(tag)) return null;
  if (kind === 'map') return locationDialog(path, tag);
  return fieldDialog(path, tag, kind);
}

// A position is written as a whole (both coordinates with their hemisphere references), never
// as the one number of the tag that was clicked.
function locationDialog(path, tag) {
  const r = app.byPath.get(path);
  const picker = locationPicker(r && r.lat != null && r.lon != null ? [r.lat, r.lon] : null, null);
  const sel = selectionBox(path);
  const dlg = modal({
    title: t('geotag.title'),
    sub: tagName(tagKey(tag)),
    wide: true,
    help: 'location',
    body: [picker.el, h('p.hint.map-privacy', mapPrivacyText()), sel.el],
    buttons: locationButtons(picker, t('app.save'), (op) => runOp(op, sel.targets())),
  });
  dlg.el.classList.add('geotag-dialog');
  picker.ready();
  return dlg;
}

function fieldDialog(path, tag, kind) {
  const key = tagKey(tag);
  const sel = selectionBox(path);
  const start = fieldText(tag);
  const isList = isListTag(tag);
  let dlg = null;
  let field;
  let saving = false;
  const body = [];
  const save = async () => {
    if (!dlg || saving) return;
    // An empty value deletes the tag. A choice list without a selection, or a date or time
    // picker holding a half-typed entry (it then reads as empty), must not do that.
    if ((kind === 'choice' && field.selectedIndex < 0) || ((kind === 'date' || kind === 'time') && !field.value)) {
      field.focus();
      return;
    }
    const value = valueToWrite(kind, field.value, { isList, previous: tag.value });
    saving = true;
    try {
      await write(sel.targets(), key, value, kind === 'choice', isList, dlg);
    } finally {
      saving = false;
    }
  };

  if (kind === 'dateTime') {
    field = h('input.ted-input', { type: 'text', value: start, spellcheck: false, autocomplete: 'off' });
    const picker = h('input.ted-picker', { type: 'datetime-local', step: 1, value: pickerFromDateTime(start) });
    const pick = () => {
      field.value = applyPicker(field.value, picker.value);
    };
    picker.addEventListener('input', pick);
    picker.addEventListener('change', pick);
    const now = h('button.btn.small', {
      type: 'button',
      onclick: () => {
        picker.value = pickerNow();
        pick();
      },
    }, t('app.now'));
    enterSaves(field, save);
    enterSaves(picker, save);
    body.push(field, h('div.ted-row', picker, now), h('div.hint.ltr', DATE_TIME_HINT));
  } else if (kind === 'date') {
    field = h('input.ted-picker', { type: 'date', value: start });
    enterSaves(field, save);
    body.push(field);
  } else if (kind === 'time') {
    field = h('input.ted-picker', { type: 'time', step: 1, value: start });
    enterSaves(field, save);
    body.push(field);
  } else if (kind === 'choice') {
    field = h('select.ted-select', tag.choices.map(([raw, label]) => h('option', { value: raw }, label)));
    const byLabel = choiceIndex(tag.choices, null, tag.value);
    field.selectedIndex = byLabel;
    let touched = false;
    field.addEventListener('change', () => {
      touched = true;
    });
    // The shown value is a label, which two choices may share; the raw value decides.
    invoke('raw_value', { path, key }).then((raw) => {
      if (touched) return;
      const i = choiceIndex(tag.choices, typeof raw === 'string' ? raw : null, tag.value);
      if (i >= 0) field.selectedIndex = i;
    }).catch(() => {});
    enterSaves(field, save);
    body.push(field);
  } else if (kind === 'integer' || kind === 'decimal') {
    field = h('input.ted-input', { type: 'text', value: start, inputmode: 'decimal', spellcheck: false, autocomplete: 'off' });
    enterSaves(field, save);
    body.push(field, h('div.hint', t(kind === 'integer' ? 'app.integerHint' : 'app.decimalHint')));
  } else {
    field = h('textarea.ted-text', { rows: textRows(start), maxlength: TEXT_MAX, dir: 'auto' });
    // A longer value stays whole: the limit holds back typing, never cuts what the file has.
    field.value = start;
    enterSaves(field, save, { withModifier: true });
    body.push(field);
    if (isList) body.push(h('div.hint', t('app.listHint')));
  }
  if (sel.el) body.push(sel.el);

  dlg = modal({
    title: tag.name,
    sub: `${tag.group0} · ${tag.group1}`,
    help: 'tag',
    body: h('div.ted-form', body),
    buttons: [
      {
        label: t('terminal.delete'),
        danger: true,
        onClick: (close) => {
          const paths = sel.targets();
          close();
          remove(paths, key);
        },
      },
      'spacer',
      { label: t('app.cancel') },
      { label: t('app.save'), primary: true, onClick: save },
    ],
  });
  dlg.el.classList.add('ted-dialog');
  return dlg;
}

// ---------------------------------------------------------------------------------------
// Embedded binaries

function binaryDialog(path, tag, writable) {
  const key = tagKey(tag);
  const body = [h('p.ted-binary', `${t('result.binary')} · ${tag.binary ?? 0} B`)];
  if (tag.input === 'thumbnail' && tag.name === 'ThumbnailImage') {
    const img = h('img.ted-thumb', { alt: '', draggable: false });
    img.addEventListener('error', () => img.remove());
    // With the page's cache stamp, so a replaced image is not answered from the web view's cache.
    img.src = `${thumbUrl(path)}&tag=${encodeURIComponent(key)}`;
    body.push(img);
  }
  // One native dialog at a time: a second click while the chooser is up does nothing.
  let choosing = false;
  const choose = async (ask, then) => {
    if (choosing) return;
    choosing = true;
    let picked = null;
    try {
      picked = await ask();
    } catch (e) {
      toast(String(e), true);
    } finally {
      choosing = false;
    }
    if (Array.isArray(picked)) picked = picked[0] ?? null;
    if (typeof picked === 'string' && picked) then(picked);
  };
  const buttons = [
    { label: t('app.cancel') },
    {
      label: t('app.saveToFile'),
      primary: !writable,
      onClick: (close) => choose(() => dialog.save({ defaultPath: binaryDefaultPath(path, tag) }), (dest) => {
        close();
        saveBinary(path, key, dest);
      }),
    },
  ];
  if (writable && tag.input === 'thumbnail') {
    buttons.push({
      label: t('app.replace'),
      primary: true,
      onClick: (close) => choose(() => dialog.open({ filters: [{ name: 'JPEG', extensions: ['jpg', 'jpeg'] }] }), (image) => {
        close();
        replaceImage(path, key, image);
      }),
    });
  }
  const dlg = modal({ title: tag.name, sub: `${tag.group0} · ${tag.group1}`, help: 'tag', body, buttons });
  dlg.el.classList.add('ted-dialog');
  return dlg;
}

// ---------------------------------------------------------------------------------------
// Add Tag

export function openAddTag(path) {
  if (!path) return null;
  const meta = app.meta?.path === path ? app.meta : null;
  const sel = selectionBox(path);
  const name = h('input.ted-input#addTagName', { type: 'text', placeholder: t('tags.addHint'), spellcheck: false, autocomplete: 'off' });
  const list = h('div.ted-suggest', { role: 'listbox' });
  const value = h('textarea.ted-text#addTagValue', { rows: 3, maxlength: TEXT_MAX, dir: 'auto' });
  let timer = null;
  let asked = 0;

  const present = (key) => presentValue(meta, path, key);
  const choose = (key) => {
    clearTimeout(timer);
    asked++;
    name.value = key;
    list.hidden = true;
    value.value = isListKey(key) ? tagItems(presentTag(meta, path, key)).join('\n') : present(key);
    value.focus();
  };
  const chip = (key, label) => h(`button.ted-chip${present(key) ? '.has' : ''}`, {
    type: 'button', title: key, dataset: { key }, onclick: () => choose(key),
  }, h('span', label), h('span.ted-chip-name.ltr', tagName(key)));
  // Search results name their group: the same tag name is offered by several groups.
  const result = (key) => h('button.ted-chip.ltr', { type: 'button', title: key, dataset: { key }, onclick: () => choose(key) }, key);
  const showCommon = () => {
    list.hidden = false;
    list.replaceChildren(h('div.hint', t('tagp.hint')), ...COMMON_TAGS.map(([group, tags]) => h('div.ted-group',
      h('div.ted-group-title', t(group)),
      h('div.ted-chips', tags.map(([label, key]) => chip(key, t(label)))))));
  };
  const showKeys = (keys) => {
    list.hidden = false;
    list.replaceChildren(h('div.ted-chips', keys.map(result)));
  };
  // Only the answer to the latest text is shown: an earlier, slower search never replaces it.
  const update = async () => {
    const mine = ++asked;
    const q = suggestionQuery(name.value);
    if (q.show === 'common') return showCommon();
    if (q.show === 'none') {
      list.hidden = false;
      list.replaceChildren();
      return;
    }
    let keys;
    try {
      keys = await invoke('tag_search', { query: q.query });
    } catch {
      return;
    }
    if (mine === asked && Array.isArray(keys)) showKeys(keys);
  };
  name.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(update, SEARCH_DELAY);
  });
  name.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    const key = keyFromInput(name.value);
    if (key) choose(key);
  });

  let dlg = null;
  let saving = false;
  const save = async () => {
    const key = keyFromInput(name.value);
    if (!key || !dlg || saving) return;
    const isList = isListKey(key);
    const text = isList ? lineItems(value.value) : value.value;
    // An empty value would delete the tag: that is the delete button's job, not Add's.
    if (isList ? !text.length : !text.trim()) {
      value.focus();
      return;
    }
    saving = true;
    try {
      await write(sel.targets(), key, text, false, isList, dlg);
    } finally {
      saving = false;
    }
  };
  enterSaves(value, save, { withModifier: true });
  showCommon();

  dlg = modal({
    title: t('tags.add'),
    help: 'addTag',
    body: h('div.ted-form',
      h('label.ted-field', h('span.ted-label', t('result.tag')), name),
      list,
      h('label.ted-field', h('span.ted-label', t('tags.value')), value),
      sel.el),
    buttons: [{ label: t('app.cancel') }, { label: t('app.save'), primary: true, onClick: save }],
    onClose: () => clearTimeout(timer),
  });
  dlg.el.classList.add('ted-dialog');
  return dlg;
}
