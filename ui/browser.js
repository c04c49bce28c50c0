// The browser: the grid and the list of the files shown, drawn in blocks so that thousands of
// tiles cost what is on screen; thumbnails that load late; clicks, keys, drags and the context
// menu of a file. The rules (what is shown in which order, what a click selects) are in
// browser-rules.js; the state and its changes in state.js.

import * as lib from './lib.js';
import { h, icon, popupMenu } from './dom.js';
import { t, fmtBytes, dots, lang } from './i18n.js';
import { settings } from './settings.js';
import {
  MEDIA_KINDS, cameraName, kindText, clickSelection, keyTarget, keySelection, fmtDate, fmtLatLon, clamp,
} from './browser-rules.js';
import { app, visibleItems, selectedPaths, setSelection, applySelection, setSort, removeFromList, thumbUrl, thumbGeneration } from './state.js';
import { kindIcon, shownThumbs } from './thumbs.js';
import { lightbox } from './quicklook.js';
import { revealFile, copyText } from './intake.js';
import { toolsMenuItems } from './chrome.js';

const $ = (id) => document.getElementById(id);
const rtl = () => document.documentElement.dir === 'rtl';

// hasTool(id), openTool(id): from the page's wiring.
let page = { hasTool: () => false, openTool: () => {} };
export function bindBrowserTools(deps) {
  page = { ...page, ...deps };
}

let renderQueued = false;
// Coalesced per microtask, not per frame: a window in the background still shows the state
// right after a job ends.
export function render() {
  if (renderQueued) return;
  renderQueued = true;
  queueMicrotask(() => {
    renderQueued = false;
    renderNow();
  });
}

let order = [];
let rowEls = new Map();

// Thumbnails wait until their tile has stayed within 120 px of the view for 120 ms, so a
// fling through thousands of files asks for none of those that flashed past. Tiles and rows
// have fixed heights, so what is in view follows from the scroll position alone: no per-tile
// observer has to be checked on every frame.
const lazy = { imgs: [], timers: new Map(), geom: null, frame: 0 };

function measureGeometry() {
  const b = $('browser');
  if (b.hidden) return null;
  const top = (el) => el.getBoundingClientRect().top - b.getBoundingClientRect().top + b.scrollTop;
  if (app.view === 'grid') {
    const grid = b.querySelector(':scope > .grid');
    if (!grid || !gridRowH) return null;
    return { top0: top(grid), cols: Math.max(1, gridCols), rowH: gridRowH, blockRows: BLOCK_ROWS };
  }
  const first = b.querySelector(':scope > .list > .lblock');
  if (!first) return null;
  const rows = Number(first.style.getPropertyValue('--rows')) || 1;
  const rowH = first.getBoundingClientRect().height / rows;
  return { top0: top(first), cols: 1, rowH: Math.max(1, rowH), blockRows: LIST_BLOCK_ROWS };
}

function scanVisible() {
  const b = $('browser');
  if (b.hidden) return;
  const g = lazy.geom || (lazy.geom = measureGeometry());
  if (!g) return;
  showNearBlocks(b, g);
  if (!lazy.imgs.length) return;
  const from = Math.max(0, Math.floor((b.scrollTop - 120 - g.top0) / g.rowH) * g.cols);
  const to = Math.min(lazy.imgs.length - 1, (Math.floor((b.scrollTop + b.clientHeight + 120 - g.top0) / g.rowH) + 1) * g.cols - 1);
  const near = new Set();
  for (let i = from; i <= to; i++) {
    const img = lazy.imgs[i];
    if (img && !img.getAttribute('src')) near.add(img);
  }
  for (const [img, timer] of lazy.timers) {
    if (!near.has(img)) {
      clearTimeout(timer);
      lazy.timers.delete(img);
    }
  }
  // Timers belong to images, not places: a re-render that keeps a tile keeps its wait.
  for (const img of near) {
    if (lazy.timers.has(img)) continue;
    lazy.timers.set(img, setTimeout(() => {
      lazy.timers.delete(img);
      if (img.isConnected && !img.getAttribute('src')) img.src = img.dataset.src;
    }, 120));
  }
}

// Blocks within a screen's height of the view are drawn; the others keep their tiles in the
// document but out of style and layout, at the height their rows will take.
function showNearBlocks(b, g) {
  const blocks = b.querySelectorAll(':scope > .grid > .gblock, :scope > .list > .lblock');
  if (!blocks.length) return;
  const margin = b.clientHeight;
  const blockH = g.rowH * g.blockRows;
  const first = Math.max(0, Math.floor((b.scrollTop - margin - g.top0) / blockH));
  const last = Math.floor((b.scrollTop + b.clientHeight + margin - g.top0) / blockH);
  for (const i of [...nearBlocks]) {
    if (i < first || i > last) {
      blocks[i]?.classList.add('far');
      nearBlocks.delete(i);
    }
  }
  for (let i = first; i <= last && i < blocks.length; i++) {
    if (nearBlocks.has(i)) continue;
    blocks[i].classList.remove('far');
    nearBlocks.add(i);
  }
}

// A tile in a block that is not drawn has no box to scroll to: draw its block first.
function revealRow(el) {
  const block = el?.closest('.gblock, .lblock');
  if (block?.classList.contains('far')) {
    block.classList.remove('far');
    nearBlocks.add(Number(block.dataset.index));
  }
  el?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function resetLazy() {
  lazy.imgs = [];
  lazy.geom = null;
}

function onBrowserScroll() {
  if (lazy.frame) return;
  lazy.frame = requestAnimationFrame(() => {
    lazy.frame = 0;
    scanVisible();
  });
}

// Thousands of tiles share a few shapes: each shape is built once and cloned.
const protos = new Map();
function proto(name, make) {
  let p = protos.get(name);
  if (!p) protos.set(name, (p = make()));
  return p.cloneNode(true);
}

// Load and error of browser thumbnails are caught once on the browser (see bindBrowser).
function thumbImg(r, index, cls = 'thumb-img') {
  if (!MEDIA_KINDS.has(r.kind)) return kindIcon(r, 'kind-icon');
  const url = thumbUrl(r.path);
  const img = proto(cls, () => h(`img.${cls}`, { alt: '', decoding: 'async', draggable: false }));
  if (shownThumbs.has(url)) {
    img.src = url;
    return img;
  }
  img.classList.add('loading');
  img.dataset.src = url;
  lazy.imgs[index] = img;
  return img;
}

function onThumbLoad(e) {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || !img.matches('.thumb-img, .mini-img')) return;
  img.classList.remove('loading');
  shownThumbs.add(img.getAttribute('src'));
}

function onThumbError(e) {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || !img.matches('.thumb-img, .mini-img')) return;
  const r = app.byPath.get(img.closest('[data-path]')?.dataset.path);
  if (r) img.replaceWith(kindIcon(r, 'kind-icon'));
}

function badges(r) {
  if (!MEDIA_KINDS.has(r.kind)) return null;
  const dated = !!r.dateTaken;
  const placed = r.lat != null;
  const el = proto(`badges${+dated}${+placed}`, () => h('div.badges',
    !dated ? h('span.badge', { title: t('ui.noDateTaken') }, icon('calendarOff')) : null,
    placed ? h('span.badge.on', icon('pin')) : h('span.badge', { title: t('ui.noLocation') }, icon('pinOff'))));
  if (placed) el.lastChild.title = fmtLatLon(r.lat, r.lon);
  return el;
}

// Tiles and rows carry their path; one set of listeners on the browser serves them all, so
// building thousands of tiles attaches nothing to each.
function bindRow(el) {
  el.draggable = true;
}

function rowAt(e) {
  const el = e.target.closest?.('.tile, .row');
  const path = el?.dataset.path;
  return path && app.byPath.has(path) ? path : null;
}

export function bindBrowser() {
  const b = $('browser');
  b.addEventListener('mousedown', (e) => {
    if (e.button === 0 && rowAt(e)) b.focus({ preventScroll: true });
  });
  b.addEventListener('click', (e) => {
    const path = rowAt(e);
    if (path) onRowClick(e, path);
  });
  b.addEventListener('dblclick', (e) => {
    const path = rowAt(e);
    if (path) lightbox(app.byPath.get(path));
  });
  b.addEventListener('contextmenu', (e) => {
    const path = rowAt(e);
    if (!path) return;
    e.preventDefault();
    rowMenu(path, { x: e.clientX, y: e.clientY });
  });
  b.addEventListener('load', onThumbLoad, true);
  b.addEventListener('error', onThumbError, true);
  b.addEventListener('dragstart', (e) => {
    const path = rowAt(e);
    if (!path) return;
    e.preventDefault();
    const paths = app.selected.has(path) ? selectedPaths() : [path];
    lib.startDrag?.(paths);
  });
}

// A re-render reuses the tile of a record whose shown fields did not change; the language
// and the thumbnail generation are part of what is shown.
const tileCache = new Map();
function tileKey(r) {
  return [r.name, r.kind, r.dateTaken ?? '', r.size ?? '', r.lat ?? '', r.lon ?? '', thumbGeneration()].join('\u0000');
}

const rowCache = new Map();
function rowKey(r) {
  return [tileKey(r), r.make ?? '', r.model ?? ''].join('\u0000');
}

function cachedTile(r, i) {
  return cached(tileCache, tileKey(r), r, i, tile, (el) => el.firstChild.firstChild);
}

function cachedRow(r, i) {
  return cached(rowCache, rowKey(r), r, i, listRow, (el) => el.firstChild.firstChild.firstChild);
}

function cached(cache, key, r, i, build, imgOf) {
  const known = cache.get(r.path);
  if (!known || known.key !== key) {
    const el = build(r, i);
    const first = imgOf(el);
    cache.set(r.path, { key, el, img: first instanceof HTMLImageElement ? first : null });
    return el;
  }
  const { el, img } = known;
  el.id = `it${i}`;
  const sel = app.selected.has(r.path);
  if (el.classList.contains('sel') !== sel) {
    el.classList.toggle('sel', sel);
    el.setAttribute('aria-selected', String(sel));
  }
  if (img && !img.getAttribute('src')) lazy.imgs[i] = img;
  return el;
}

function dropStaleTiles() {
  for (const cache of [tileCache, rowCache]) {
    for (const path of cache.keys()) if (!app.byPath.has(path)) cache.delete(path);
  }
}

// Records completing in small batches keep the order: only their own tiles or rows change.
function swapChanged(els, beforeEls) {
  els.forEach((el, i) => {
    const old = beforeEls.get(order[i]);
    if (old && old !== el) old.replaceWith(el);
  });
}

function sameOrder(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function tile(r, i) {
  const sel = app.selected.has(r.path);
  const el = proto('tile', () => h('div.tile', { role: 'option' }, h('div.thumb'), h('div.tname'), h('div.tsub')));
  if (sel) el.classList.add('sel');
  el.id = `it${i}`;
  el.setAttribute('aria-selected', String(sel));
  el.title = r.path;
  el.dataset.path = r.path;
  const [thumb, name, sub] = el.children;
  thumb.append(thumbImg(r, i));
  if (r.kind === 'video') thumb.append(proto('play', () => h('span.play', icon('play'))));
  const b = badges(r);
  if (b) thumb.append(b);
  name.textContent = r.name;
  sub.textContent = r.dateTaken ? fmtDate(r.dateTaken, lang) : fmtBytes(r.size);
  bindRow(el);
  return el;
}

function listHeader() {
  const cols = [['name', 'ui.name'], ['date', 'fact.dateTaken'], ['camera', 'wm.camera'], ['kind', 'ui.kind'], ['size', 'app.size']];
  return h('div.list-head', { role: 'presentation' }, cols.map(([k, key]) => {
    const on = app.sort.key === k;
    return h(`button.col.col-${k}${on ? '.sorted' : ''}`, {
      type: 'button', 'aria-sort': on ? (app.sort.dir === 1 ? 'ascending' : 'descending') : null,
      onclick: () => setSort(on ? { key: k, dir: -app.sort.dir } : { key: k, dir: 1 }),
    }, t(key), on ? h('span.arrow', app.sort.dir === 1 ? '▲' : '▼') : null);
  }), h('span.col.col-loc'));
}

function listRow(r, i) {
  const sel = app.selected.has(r.path);
  const cam = cameraName(r.make, r.model);
  const el = h(`div.row${sel ? '.sel' : ''}`, {
    id: `it${i}`, role: 'option', 'aria-selected': String(sel), title: r.path, dataset: { path: r.path },
  },
  h('div.cell.col-name', h('span.mini', thumbImg(r, i, 'mini-img')), h('span.rname', r.name)),
  h('div.cell.col-date', r.dateTaken ? fmtDate(r.dateTaken, lang) : '—'),
  h('div.cell.col-camera', cam || '—'),
  h('div.cell.col-kind', kindText(r.name)),
  h('div.cell.col-size', fmtBytes(r.size)),
  h('div.cell.col-loc', r.lat != null ? h('span', { title: fmtLatLon(r.lat, r.lon) }, icon('pin')) : null));
  bindRow(el);
  return el;
}

function renderNow() {
  const root = $('workspace');
  const empty = !app.items.length;
  root.classList.toggle('is-empty', empty);
  root.classList.toggle('is-map', app.view === 'map' && !empty);
  $('emptyState').hidden = !empty;
  const browser = $('browser');
  const mapView = $('mapView');
  browser.hidden = empty || app.view === 'map';
  mapView.hidden = empty || app.view !== 'map';
  browser.classList.toggle('as-list', app.view === 'list');
  if (!browser.hidden) {
    const top = browser.scrollTop;
    const vis = visibleItems();
    const before = order;
    const beforeEls = rowEls;
    order = vis.map((r) => r.path);
    rowEls = new Map();
    shownSel = new Set(app.selected);
    resetLazy();
    let content;
    if (!vis.length) content = h('div.nothing', t('result.nothingFound'));
    else if (app.view === 'list') {
      const rows = vis.map((r, i) => {
        const el = cachedRow(r, i);
        rowEls.set(r.path, el);
        return el;
      });
      const list = browser.querySelector(':scope > .list');
      if (list && sameOrder(before, order)) {
        list.firstChild.replaceWith(listHeader());
        swapChanged(rows, beforeEls);
        content = list;
      } else {
        content = h('div.list', listHeader());
        fillListBlocks(content, rows);
      }
    } else {
      const tiles = vis.map((r, i) => {
        const el = cachedTile(r, i);
        rowEls.set(r.path, el);
        return el;
      });
      const cols = gridColumns();
      const grid = browser.querySelector(':scope > .grid');
      if (grid && cols === gridCols && sameOrder(before, order)) {
        swapChanged(tiles, beforeEls);
        content = grid;
      } else {
        content = h('div.grid');
        fillBlocks(content, tiles, cols);
      }
    }
    if (content.parentNode !== browser) browser.replaceChildren(content);
    dropStaleTiles();
    watchSize();
    if (top) browser.scrollTop = top;
    updateActive();
    scanVisible();
  }
}

// The grid is cut into blocks of a few full rows. A block far from view keeps its tiles
// undisplayed, so style, layout and paint work follows what is on screen, not the thousands
// of tiles that stay in the document for ids, the active descendant and Select All. (The web
// view styles and lays out content-visibility subtrees anyway; only display: none skips them.)
const BLOCK_ROWS = 8;
const GAP = 8;
let gridCols = 0;
let gridRowH = 0;
const nearBlocks = new Set();

// Tiles have a fixed height (see the style sheet), so the column count and the square
// thumbnail's side are worked out here from the browser's width and the tile size setting.
function gridMetrics() {
  const b = $('browser');
  const cs = getComputedStyle(b);
  const width = b.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const tileMin = clamp(Number(settings.get('thumb')) || 144, 96, 224);
  const cols = Math.max(1, Math.floor((width + GAP) / (tileMin + GAP)));
  const col = (width - GAP * (cols - 1)) / cols;
  // The thumbnail box is the column less the tile padding; two text lines follow.
  return { cols, tileH: Math.max(1, Math.floor(col - 8 + 8 + 40)) };
}

function gridColumns() {
  const m = gridMetrics();
  $('app').style.setProperty('--tile-h', `${m.tileH}px`);
  gridRowH = m.tileH + GAP;
  return m.cols;
}

// Every block starts undrawn; the first scan after it is in place draws those near the view.
function fillBlocks(grid, tiles, cols) {
  gridCols = cols;
  nearBlocks.clear();
  grid.style.setProperty('--cols', String(cols));
  const per = cols * BLOCK_ROWS;
  const blocks = [];
  for (let i = 0; i < tiles.length; i += per) {
    const block = document.createElement('div');
    block.className = 'gblock far';
    block.dataset.index = String(blocks.length);
    const rows = Math.ceil(Math.min(per, tiles.length - i) / cols);
    if (rows !== BLOCK_ROWS) block.style.setProperty('--rows', String(rows));
    const body = document.createElement('div');
    body.className = 'gbody';
    body.append(...tiles.slice(i, i + per));
    block.append(body);
    blocks.push(block);
  }
  grid.replaceChildren(...blocks);
}

// The list is cut the same way; an even count keeps the rows' striping across blocks.
const LIST_BLOCK_ROWS = 64;
function fillListBlocks(list, rows) {
  nearBlocks.clear();
  for (let i = 0, n = 0; i < rows.length; i += LIST_BLOCK_ROWS, n++) {
    const block = document.createElement('div');
    block.className = 'lblock far';
    block.dataset.index = String(n);
    const count = Math.min(LIST_BLOCK_ROWS, rows.length - i);
    block.style.setProperty('--rows', String(count));
    const body = document.createElement('div');
    body.className = 'lbody';
    body.append(...rows.slice(i, i + LIST_BLOCK_ROWS));
    block.append(body);
    list.append(block);
  }
}

let sizer = null;
function sizeTiles() {
  const b = $('browser');
  if (!b || b.hidden || app.view !== 'grid') return;
  const cols = gridColumns();
  const grid = b.querySelector(':scope > .grid');
  if (grid && cols !== gridCols && order.length) {
    fillBlocks(grid, order.map((p) => rowEls.get(p)), cols);
    lazy.geom = null;
  }
}
function watchSize() {
  if (sizer || typeof ResizeObserver !== 'function') return;
  sizer = new ResizeObserver(() => {
    sizeTiles();
    lazy.geom = null;
    scanVisible();
  });
  $('browser').addEventListener('scroll', onBrowserScroll, { passive: true });
  sizer.observe($('browser'));
}

function updateActive() {
  const el = app.focus ? rowEls.get(app.focus) : null;
  if (el) $('browser').setAttribute('aria-activedescendant', el.id);
  else $('browser').removeAttribute('aria-activedescendant');
  for (const old of $('browser').querySelectorAll('.focused')) old.classList.remove('focused');
  el?.classList.add('focused');
}

// A selection change flips classes only: nothing is rebuilt and no image reloads.
// Only the rows whose state differs from what is shown are touched, so a click in a grid
// of thousands costs the few rows it changes.
let shownSel = new Set();
function markRow(path, on) {
  const el = rowEls.get(path);
  if (!el) return;
  el.classList.toggle('sel', on);
  el.setAttribute('aria-selected', String(on));
}
export function showSelection() {
  for (const path of shownSel) if (!app.selected.has(path)) markRow(path, false);
  for (const path of app.selected) if (!shownSel.has(path)) markRow(path, true);
  shownSel = new Set(app.selected);
  updateActive();
}

function onRowClick(e, path) {
  applySelection(clickSelection(app, path, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }, order));
}

export function selectAll() {
  applySelection({ selected: new Set(order), anchor: app.anchor, focus: app.focus });
}

export function moveByKey(e) {
  if (app.view === 'map' || !order.length) return false;
  const columns = app.view === 'grid' ? Math.max(1, gridCols) : 1;
  const target = keyTarget(e.key, order.indexOf(app.focus), order.length, columns, rtl());
  if (target < 0) return false;
  applySelection(keySelection(app, target, e.shiftKey, order));
  revealRow(rowEls.get(order[target]));
  return true;
}

function rowMenu(path, at) {
  if (!app.selected.has(path)) setSelection([path], path);
  const paths = selectedPaths();
  const items = [
    { text: t('ui.preview'), enabled: paths.length === 1, action: () => lightbox(app.byPath.get(path)) },
    lib.reveal ? { text: t(lib.revealKey()), action: () => revealFile(path) } : null,
    { text: t('ui.copyPath'), action: () => copyText(paths.join('\n')) },
  ];
  const { hasTool, openTool } = page;
  if (toolsMenuItems().some((it) => it && it !== '-')) {
    items.push('-', hasTool('dates') ? { text: t('ui.editDate'), action: () => openTool('dates') } : null,
      hasTool('location') ? { text: t('ui.editLocation'), action: () => openTool('location') } : null,
      hasTool('clean') ? { text: dots(t('app.toolClean')), action: () => openTool('clean') } : null,
      { text: t('ui.more'), items: toolsMenuItems() });
  }
  items.push('-', { text: t('app.removeFromList'), action: () => removeFromList(paths) });
  popupMenu(items, at);
}

// The thumbnail size changed: the columns follow.
export function resizeTiles() {
  sizeTiles();
  lazy.geom = null;
  scanVisible();
}

// A new language: tiles and rows carry texts, so every one is built again.
export function forgetTiles() {
  protos.clear();
  tileCache.clear();
  rowCache.clear();
}
