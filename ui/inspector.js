// The inspector: the focused file's picture, facts and actions with its tag table (search,
// groups, favourites, views, the stored-numbers switch), or a summary with the batch tools when
// several files are selected. The rules (which tags show, in which groups, when to redraw) are
// in inspector-rules.js; the tag editor, the tag views and the tools are passed in.

import * as lib from './lib.js';
import { h, icon, popupMenu, toast, confirmBox } from './dom.js';
import { t, fmtBytes, fmtNumber, noDots, dots, lang } from './i18n.js';
import { settings, writeOpts } from './settings.js';
import { MEDIA_KINDS, cameraName, kindText, fmtDate, fmtLatLon, clamp } from './browser-rules.js';
import { buildGroups, FAVORITES, isEditable, valueText, redrawKey, groupAtTop, groupJump } from './inspector-rules.js';
import {
  app, selectedPaths, removeFromList, refreshItems, loadMeta, forgetMeta, thumbUrl, fileUrl, thumbGeneration,
} from './state.js';
import { kindIcon, plainThumb } from './thumbs.js';
import { lightbox } from './quicklook.js';
import { saveCopyAs, revealFile, copyText } from './intake.js';

const { invoke, resultMessage } = lib;
const $ = (id) => document.getElementById(id);
const rtl = () => document.documentElement.dir === 'rtl';

// From the page's wiring: hasTool(id), openTool(id, paths), applyPreset(preset, paths),
// hasSettingsDialog(), openSettings(section), and the editor and tag-view modules (or null).
let page = {
  hasTool: () => false, openTool: () => {}, applyPreset: null, hasSettingsDialog: () => false, openSettings: () => {},
  editor: null, tagViews: null,
};
export function bindInspector(deps) {
  page = { ...page, ...deps };
}

const closedGroups = new Set();
let lastGroup = null;
let tagSearch = '';
let lastKey = null;
let staleTimer = null;

export function renderInspector(force) {
  const root = $('inspector');
  if (!root) return;
  const sel = selectedPaths();
  const key = redrawKey({ selected: sel, focus: app.focus, metaPath: app.metaPath, bust: thumbGeneration(), count: app.items.length });
  if (!force && key === lastKey) return;
  lastKey = key;
  if (!settings.get('inspector')) return;
  if (sel.length > 1) root.replaceChildren(multiView(sel));
  else if (app.focus && app.byPath.has(app.focus)) singleView(root, app.byPath.get(app.focus));
  else {
    root.replaceChildren(h('div.insp-empty', icon('info', 'big'),
      h('div.insp-empty-title', t('ui.noSelection')),
      h('div.insp-empty-text', t(app.items.length ? 'ui.selectToInspect' : 'app.inspectorEmpty'))));
  }
}

function previewUrl(r) {
  if (r.kind === 'raw') return thumbUrl(r.path);
  return fileUrl(r.path, true);
}

function singleView(root, r) {
  const { hasTool, openTool, editor } = page;
  let view = root.querySelector('.insp-single');
  const same = view && view.dataset.path === r.path;
  const oldThumb = same ? view.querySelector('.insp-thumb') : null;
  const oldPreview = same ? view.querySelector('.insp-preview') : null;
  const turl = MEDIA_KINDS.has(r.kind) ? thumbUrl(r.path) : null;
  const thumb = oldThumb && oldThumb.dataset.url === String(turl) ? oldThumb : h('button.insp-thumb', {
    type: 'button', title: `${t('ui.preview')} (Space)`, dataset: { url: String(turl) }, onclick: () => lightbox(r),
  }, turl ? plainThumb(r, turl) : kindIcon(r, 'kind-icon'));

  const facts1 = [r.dateTaken ? fmtDate(r.dateTaken, lang) : '', cameraName(r.make, r.model)].filter(Boolean).join(' · ') || '—';
  const dims = r.width && r.height ? `${r.width} × ${r.height}` : '';
  const facts2 = [dims, fmtBytes(r.size), kindText(r.name)].filter(Boolean).join(' · ');
  const loc = r.lat != null
    ? h('div.insp-fact.loc', icon('pin'), h('span.ltr', fmtLatLon(r.lat, r.lon)))
    : h('div.insp-fact.loc.muted', icon('pinOff'), t('ui.noLocation'));
  const pinned = !!settings.get('pinPreview');
  const moreItems = [];
  for (const [key, id] of [['edit.title', 'edit'], ['app.toolTrack', 'track'], ['app.toolRename', 'rename'], ['app.toolWatermark', 'watermark'], ['export.run', 'export']]) {
    if (hasTool(id)) moreItems.push({ text: dots(t(key)), action: () => openTool(id, [r.path]) });
  }
  if (moreItems.length) moreItems.push('-');
  if (lib.reveal) moreItems.push({ text: t(lib.revealKey()), action: () => revealFile(r.path) });
  moreItems.push({ text: t('app.saveCopy'), action: () => saveCopyAs(r.path) });
  if (hasTool('erase')) moreItems.push('-', { text: t('ui.eraseMetadata'), action: () => openTool('erase', [r.path]) });

  const head = h('div.insp-head', thumb,
    h('div.insp-info',
      h('div.insp-name.ltr', { title: r.path }, r.name),
      h('div.insp-fact', facts1),
      h('div.insp-fact', facts2),
      loc),
    h('div.insp-head-btns',
      h('button.icon-btn', { type: 'button', 'aria-pressed': String(pinned), title: t(pinned ? 'ui.hidePreview' : 'ui.showPreview'), onclick: togglePreview }, icon('eye')),
      h('button.icon-btn', { type: 'button', title: t('ui.more'), onclick: (e) => popupMenu(moreItems, e.currentTarget) }, icon('more'))));

  let preview = null;
  if (pinned) {
    const url = r.kind === 'video' ? fileUrl(r.path) : MEDIA_KINDS.has(r.kind) ? previewUrl(r) : null;
    preview = oldPreview && oldPreview.dataset.url === String(url) ? oldPreview : h('div.insp-preview', {
      title: t('app.zoom'), dataset: { url: String(url) }, onclick: () => lightbox(r),
    }, r.kind === 'video'
      ? h('video', { src: url, muted: true, controls: true, preload: 'metadata' })
      : url ? plainThumb(r, url) : kindIcon(r, 'kind-icon'));
  }

  const actions = h('div.insp-actions');
  if (hasTool('dates')) actions.append(h('button.btn.small', { type: 'button', title: t('ui.editDate'), onclick: () => openTool('dates', [r.path]) }, noDots(t('copy.dates'))));
  if (hasTool('location')) actions.append(h('button.btn.small', { type: 'button', title: t('ui.editLocation'), onclick: () => openTool('location', [r.path]) }, noDots(t('app.toolLocation'))));
  if (typeof editor?.openAddTag === 'function') {
    actions.append(h('button.btn.small', { type: 'button', onclick: () => editor.openAddTag(r.path) }, noDots(t('ui.addTag'))));
  }
  if (hasTool('clean')) actions.append(h('button.btn.small', { type: 'button', onclick: () => openTool('clean', [r.path]) }, noDots(t('app.toolClean'))));

  const pane = tagPane(r);
  const next = h('div.insp-single', { dataset: { path: r.path } }, head, preview, actions.childNodes.length ? actions : null, pane);
  root.replaceChildren(next);
}

export function togglePreview() {
  settings.set('pinPreview', !settings.get('pinPreview'));
  renderInspector(true);
}

let currentGroupLabels = [];
let jumpedFor = null;
export function currentGroups() {
  return currentGroupLabels.slice();
}

function tagPane(r) {
  const { tagViews, hasSettingsDialog, openSettings } = page;
  const pane = h('div.tagpane');
  const meta = app.meta;
  if (!meta) {
    if (app.metaError && app.metaPath === r.path) {
      if (app.metaError.includes('EXIFTOOL_NOT_FOUND')) {
        pane.append(h('div.pane-error', h('p', t('app.engineMissing')),
          hasSettingsDialog() ? h('button.btn', { type: 'button', onclick: () => openSettings('engine') }, t('app.settings')) : null));
      } else pane.append(h('div.pane-error', h('p', app.metaError)));
    } else pane.append(h('div.pane-wait', h('span.spinner'), t('engine.reading')));
    return pane;
  }
  const stale = app.metaPath !== r.path;
  const view = typeof tagViews?.activeView === 'function' ? tagViews.activeView() : null;
  const basic = !!settings.get('basic');
  const editableOnly = !!settings.get('editableOnly');
  const numeric = !!settings.get('numericValues');
  const favs = settings.get('favTags') || [];
  const { groups, count } = buildGroups(meta, { search: tagSearch, editableOnly, basic, view, favorites: favs });
  currentGroupLabels = groups.map((g) => g.label);

  const search = h('input.search#tagSearch', {
    type: 'search', placeholder: t('ui.search'), 'aria-label': t('result.search'), value: tagSearch, spellcheck: false,
    oninput: () => {
      tagSearch = search.value;
      redrawTags();
    },
  });
  const groupSelect = h('select.group-select', { title: t('ui.goToGroup'), 'aria-label': t('ui.goToGroup'), onchange: () => jumpToGroup(groupSelect.value) },
    groups.map((g) => h('option', { value: g.label }, `${g.label === FAVORITES ? `★ ${t('ui.favorites')}` : g.label} (${fmtNumber(g.tags.length)})`)));
  const allFolded = groups.length > 0 && groups.every((g) => closedGroups.has(g.label));
  const foldBtn = h('button.btn.small', { type: 'button', onclick: () => toggleAllGroups() }, t(allFolded ? 'ui.expandAll' : 'ui.collapseAll'));
  const basicSwitch = view ? null : h('div.seg.small', { role: 'radiogroup' },
    h('button.seg-btn', { type: 'button', role: 'radio', 'aria-checked': String(basic), onclick: () => setBasic(true) }, t('app.basic')),
    h('button.seg-btn', { type: 'button', role: 'radio', 'aria-checked': String(!basic), onclick: () => setBasic(false) }, t('app.advanced')));
  const viewsBtn = typeof tagViews?.viewsButton === 'function' ? tagViews.viewsButton(() => renderInspector(true), meta) : null;
  const numBtn = h('button.btn.small.num-btn', {
    type: 'button', 'aria-pressed': String(numeric), title: t(numeric ? 'ui.showReadable' : 'ui.showNumbers'),
    onclick: () => {
      settings.set('numericValues', !numeric);
      forgetMeta();
      loadMeta();
      renderInspector(true);
    },
  }, '123');
  const editableBox = h('label.check', h('input', {
    type: 'checkbox', checked: editableOnly, onchange: (e) => { settings.set('editableOnly', e.target.checked); redrawTags(); },
  }), t('app.editableOnly'));

  const tagCol = clamp(Number(settings.get('tagCol')) || 42, 25, 70);
  const grip = h('span.col-grip', { 'aria-hidden': 'true' });
  const colHead = h('div.tag-head', h('span.th-tag', t('ui.tag'), grip), h('span.th-value', t('ui.value')));

  const list = h('div.tag-list#tagList', { tabIndex: -1, style: { '--tag-col': `${tagCol}%` } });
  if (meta.readOnly) list.append(h('div.locked', icon('lock'), t('app.fileLocked')));
  for (const g of groups) {
    const folded = closedGroups.has(g.label) && !tagSearch.trim();
    list.append(h(`button.group-head${folded ? '.folded' : ''}`, {
      type: 'button', dataset: { group: g.label }, 'aria-expanded': String(!folded),
      onclick: () => {
        if (closedGroups.has(g.label)) closedGroups.delete(g.label);
        else closedGroups.add(g.label);
        redrawTags();
      },
    }, icon('chevronDown', 'chev'), h('span.glabel', g.label === FAVORITES ? ['★ ', t('ui.favorites')] : g.label), h('span.gcount', fmtNumber(g.tags.length))));
    if (folded) continue;
    g.tags.forEach((tag, i) => list.append(tagRow(meta, tag, favs, g.marks?.[i])));
  }
  // A view whose tags the file lacks still keeps the favourites above the empty table.
  if (!count) list.append(h('div.nothing', t('result.nothingFound')));
  if (stale) {
    clearTimeout(staleTimer);
    staleTimer = setTimeout(() => list.classList.add('stale'), 150);
  }
  list.addEventListener('scroll', () => {
    const top = list.getBoundingClientRect().top;
    const heads = [...list.querySelectorAll('.group-head')];
    const i = groupAtTop(heads.map((el) => el.getBoundingClientRect().top), top);
    if (i >= 0) groupSelect.value = heads[i].dataset.group;
  }, { passive: true });
  list.addEventListener('keydown', (e) => {
    const rows = [...list.querySelectorAll('.tag-row[tabindex]')];
    const i = rows.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = i < 0 ? 0 : clamp(i + (e.key === 'ArrowDown' ? 1 : -1), 0, rows.length - 1);
      rows[n]?.focus();
    } else if (e.key === 'Enter' && i >= 0) {
      e.preventDefault();
      rows[i].click();
    }
  });
  grip.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    grip.setPointerCapture(e.pointerId);
    const move = (ev) => {
      const r2 = colHead.getBoundingClientRect();
      const x = rtl() ? r2.right - ev.clientX : ev.clientX - r2.left;
      const v = clamp(Math.round((x / r2.width) * 100), 25, 70);
      settings.set('tagCol', v);
      pane.style.setProperty('--tag-col', `${v}%`);
      list.style.setProperty('--tag-col', `${v}%`);
    };
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  });
  grip.addEventListener('dblclick', () => {
    settings.set('tagCol', 42);
    pane.style.setProperty('--tag-col', '42%');
    list.style.setProperty('--tag-col', '42%');
  });
  pane.style.setProperty('--tag-col', `${tagCol}%`);
  pane.append(
    h('div.tag-tools', search, groupSelect, foldBtn),
    h('div.tag-tools', basicSwitch, viewsBtn, numBtn, editableBox, h('span.tag-count', t('ui.tagsCount', { count: fmtNumber(count) }))),
    colHead, list);
  if (!stale && jumpedFor !== app.metaPath) {
    jumpedFor = app.metaPath;
    if (lastGroup && currentGroupLabels.includes(lastGroup)) requestAnimationFrame(() => scrollToGroup(lastGroup));
  }
  return pane;
}

function tagRow(meta, tag, favs, mark) {
  const { editor } = page;
  const editable = isEditable(tag, meta);
  const viewOnly = !editable && tag.binary != null;
  const value = valueText({ ...tag, binaryLabel: t('result.binary') }, fmtBytes);
  const open = () => {
    if (window.getSelection?.().toString()) return;
    editor?.openTagEditor?.(meta, tag, { writable: editable });
  };
  const canOpen = (editable || viewOnly) && typeof editor?.openTagEditor === 'function' && editor.canEdit?.(tag) !== false;
  const isFav = favs.includes(tag.name);
  const row = h(`div.tag-row${editable ? '.editable' : ''}`, {
    tabIndex: canOpen ? -1 : null,
    title: `${tag.group1}:${tag.name}\n${value}\n${t(editable ? 'app.clickToEdit' : 'app.readOnly')}`,
    onclick: canOpen ? open : null,
  },
  h('span.tg-name.ltr', tag.name, mark ? h('span.gmark', ` ${mark}`) : null),
  h('span.tvalue', { dir: 'auto' }, value),
  h('span.tpen', editable && canOpen ? h('button.icon-btn.tiny', { type: 'button', title: t('app.editTag', { tag: tag.name }), onclick: (e) => { e.stopPropagation(); open(); } }, icon('pen')) : null),
  h('span.tacts',
    h(`button.icon-btn.tiny.star${isFav ? '.on' : ''}`, {
      type: 'button', title: t(isFav ? 'ui.removeFavorite' : 'ui.addFavorite'),
      onclick: (e) => {
        e.stopPropagation();
        const list = settings.get('favTags') || [];
        settings.set('favTags', isFav ? list.filter((n) => n !== tag.name) : [...list, tag.name]);
        redrawTags();
      },
    }, icon('star')),
    h('button.icon-btn.tiny', { type: 'button', title: t('result.copy'), onclick: (e) => { e.stopPropagation(); copyText(value); } }, icon('copy')),
    editable ? h('button.icon-btn.tiny.danger', { type: 'button', title: t('terminal.delete'), onclick: (e) => { e.stopPropagation(); deleteTag(meta.path, tag); } }, icon('trash')) : null));
  return row;
}

async function deleteTag(path, tag) {
  const ok = await confirmBox(t('app.deleteTagTitle'), t('app.deleteTagText', { tag: tag.name }), t('terminal.delete'), true);
  if (!ok) return;
  try {
    const res = await invoke('delete_tags', { paths: [path], keys: [`${tag.group1}:${tag.name}`], opts: writeOpts() });
    const r = Array.isArray(res) ? res[0] : null;
    if (r?.ok) toast(t('app.saved'));
    else toast(resultMessage(r?.message), true);
  } catch (e) {
    toast(resultMessage(String(e)), true);
  }
  await refreshItems([path]);
}

function setBasic(on) {
  settings.set('basic', on);
  redrawTags();
}

function redrawTags() {
  const hadSearch = document.activeElement?.id === 'tagSearch';
  const pos = hadSearch ? document.activeElement.selectionStart : 0;
  const scroller = $('tagList');
  const top = scroller?.scrollTop ?? 0;
  renderInspector(true);
  const next = $('tagList');
  if (next) next.scrollTop = top;
  if (hadSearch) {
    const s = $('tagSearch');
    s?.focus();
    s?.setSelectionRange(pos, pos);
  }
}

function scrollToGroup(label) {
  const list = $('tagList');
  const head = list && [...list.querySelectorAll('.group-head')].find((el) => el.dataset.group === label);
  if (!head) return;
  list.scrollTop += head.getBoundingClientRect().top - list.getBoundingClientRect().top;
  const sel = list.parentElement.querySelector('.group-select');
  if (sel) sel.value = label;
}

export function jumpToGroup(label) {
  if (!label) return;
  closedGroups.delete(label);
  lastGroup = label;
  redrawTags();
  requestAnimationFrame(() => scrollToGroup(label));
}

export function jumpGroupBy(how) {
  const cur = document.querySelector('#inspector .group-select')?.value ?? null;
  const target = groupJump(currentGroupLabels, cur, how);
  if (target) jumpToGroup(target);
}

export function toggleAllGroups(open) {
  const all = currentGroupLabels;
  const allFolded = all.length > 0 && all.every((g) => closedGroups.has(g));
  const unfold = open ?? allFolded;
  for (const g of all) {
    if (unfold) closedGroups.delete(g);
    else closedGroups.add(g);
  }
  redrawTags();
}

function multiView(paths) {
  const { hasTool, openTool, applyPreset } = page;
  const recs = paths.map((p) => app.byPath.get(p)).filter(Boolean);
  const total = recs.reduce((s, r) => s + (Number(r.size) || 0), 0);
  const closed = new Set(settings.get('closedSections') || []);
  const section = (id, key, body) => {
    const open = !closed.has(id);
    const el = h(`section.msec${open ? '' : '.folded'}`, { id },
      h('button.msec-head', {
        type: 'button', 'aria-expanded': String(open),
        onclick: () => {
          const cur = new Set(settings.get('closedSections') || []);
          if (cur.has(id)) cur.delete(id);
          else cur.add(id);
          settings.set('closedSections', [...cur]);
          renderInspector(true);
        },
      }, icon('chevronDown', 'chev'), t(key)),
      open ? h('div.msec-body', body) : null);
    return el;
  };
  const stack = h('div.stack', recs.slice(0, 3).map((r, i) => h('div.stack-item', { style: { '--i': String(i) } },
    MEDIA_KINDS.has(r.kind) ? plainThumb(r, thumbUrl(r.path)) : kindIcon(r, 'kind-icon'))));
  const withLoc = recs.filter((r) => r.lat != null).length;
  const noDate = recs.filter((r) => !r.dateTaken).length;
  const action = (key, id, min = 1, danger = false) => (hasTool(id) ? h(`button.action-row${danger ? '.danger' : ''}`, {
    type: 'button', disabled: recs.length < min, onclick: () => openTool(id, paths),
  }, dots(t(key))) : null);
  const section2 = (id, key, body) => (body.some(Boolean) ? section(id, key, body) : null);
  const parts = [
    h('div.multi-head', stack, h('div', h('div.multi-title', t('terminal.selected', { count: fmtNumber(recs.length) })), h('div.muted', fmtBytes(total)))),
    section('summary', 'ui.summary', h('dl.counts',
      h('dt', t('map.withLocation')), h('dd', fmtNumber(withLoc)),
      h('dt', t('map.noLocation')), h('dd', fmtNumber(recs.length - withLoc)),
      h('dt', t('map.noDate')), h('dd', fmtNumber(noDate)))),
  ];
  if (hasTool('edit')) {
    const presets = (settings.get('editPresets') || []).slice(0, 8);
    parts.push(
      section('presets', 'ui.presets', [
        presets.length
          ? h('div.preset-list', presets.map((p) => h('button.btn.small', { type: 'button', onclick: () => applyPreset?.(p, paths) }, p.name)))
          : h('p.hint', t('ui.presetsHint')),
        h('button.action-row', { type: 'button', onclick: () => openTool('edit', paths) }, t('ui.newPreset')),
        hasTool('watermark') ? h('button.action-row', { type: 'button', onclick: () => openTool('watermark', paths) }, t('ui.watermarkTemplates')) : null,
      ]));
  }
  parts.push(
    section2('batch', 'ui.batchTools', [action('edit.title', 'edit'), action('copy.dates', 'dates'), action('app.toolLocation', 'location'),
      action('app.toolTrack', 'track'), action('app.toolRename', 'rename'), action('app.toolCopy', 'copy', 2), action('tk.title', 'takeout')]),
    section2('share', 'ui.shareExport', [action('app.toolClean', 'clean'), action('app.toolWatermark', 'watermark'), action('export.run', 'export')]));
  parts.push(h('div.multi-foot',
    h('button.action-row', { type: 'button', onclick: () => removeFromList(paths) }, t('app.removeFromList')),
    hasTool('erase') ? h('button.action-row.danger', { type: 'button', onclick: () => openTool('erase', paths) }, t('ui.eraseMetadata')) : null));
  return h('div.insp-multi', parts);
}

