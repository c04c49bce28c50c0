// DOM helpers shared by every page module: the element builder, icons, dialogs, notices and
// in-window menus. Nothing here runs at import time, so the module loads without a DOM.

import { t, applyStatic } from './i18n.js';

const PROPS = new Set(['value', 'checked', 'disabled', 'selected', 'hidden', 'tabIndex', 'textContent',
  'className', 'htmlFor', 'type', 'name', 'title', 'placeholder', 'min', 'max', 'step', 'src', 'href',
  'id', 'draggable', 'spellcheck', 'multiple', 'readOnly', 'muted', 'controls', 'autoplay', 'loop', 'preload']);

function isChild(v) {
  return v == null || v === false || typeof v !== 'object' || Array.isArray(v) || typeof v.nodeType === 'number';
}

function addChildren(el, list) {
  for (const c of list) {
    if (c == null || c === false) continue;
    if (Array.isArray(c)) addChildren(el, c);
    else if (typeof c === 'object' && typeof c.nodeType === 'number') el.appendChild(c);
    // File names, tag values and place names come from outside: never parsed as markup.
    else el.appendChild(document.createTextNode(String(c)));
  }
}

export function h(spec, props, ...children) {
  if (isChild(props)) {
    children.unshift(props);
    props = null;
  }
  const m = /^([a-zA-Z0-9-]*)((?:\.[^.#]+)*)(?:#(.+))?$/.exec(spec) || [null, spec, '', null];
  const el = document.createElement(m[1] || 'div');
  if (m[2]) for (const c of m[2].split('.').filter(Boolean)) el.classList.add(c);
  if (m[3]) el.id = m[3];
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v == null || v === false) {
        if (k.startsWith('on') || !PROPS.has(k)) continue;
      }
      if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2).toLowerCase(), v);
      else if (k === 'style' && typeof v === 'object') {
        for (const [sk, sv] of Object.entries(v)) {
          if (sk.startsWith('--')) el.style.setProperty(sk, sv);
          else el.style[sk] = sv;
        }
      } else if (k === 'dataset' && typeof v === 'object') {
        for (const [dk, dv] of Object.entries(v)) if (dv != null) el.dataset[dk] = String(dv);
      } else if (k === 'class') {
        for (const c of String(v).split(/\s+/).filter(Boolean)) el.classList.add(c);
      } else if (PROPS.has(k)) {
        if (v != null && v !== false) el[k] = v;
        else if (typeof v === 'boolean') el[k] = false;
      } else el.setAttribute(k, v === true ? '' : String(v));
    }
  }
  addChildren(el, children);
  return el;
}

const SVG = 'http://www.w3.org/2000/svg';

// Outline icons on a 24-unit grid; each is a list of path data.
const ICONS = {
  file: ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5'],
  image: ['M4 5h16v14H4z', 'M4 16l5-5 4 4 3-3 4 4', 'M15.5 8.5h.01'],
  video: ['M4 6h11v12H4z', 'M15 10l5-3v10l-5-3'],
  music: ['M9 18V5l11-2v13', 'M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0z', 'M20 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z'],
  folder: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  files: ['M8 3h8l4 4v11H8z', 'M4 7v14h12'],
  pin: ['M12 21s-7-6.2-7-11a7 7 0 0 1 14 0c0 4.8-7 11-7 11z', 'M12 10h.01'],
  pinOff: ['M12 21s-7-6.2-7-11a7 7 0 0 1 14 0c0 4.8-7 11-7 11z', 'M3 3l18 18'],
  calendar: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4'],
  calendarOff: ['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4', 'M3 3l18 18'],
  play: ['M8 5l11 7-11 7z'],
  grid: ['M4 4h7v7H4z', 'M13 4h7v7h-7z', 'M4 13h7v7H4z', 'M13 13h7v7h-7z'],
  list: ['M8 6h12', 'M8 12h12', 'M8 18h12', 'M4 6h.01', 'M4 12h.01', 'M4 18h.01'],
  map: ['M9 4L3 6v14l6-2 6 2 6-2V4l-6 2z', 'M9 4v14', 'M15 6v14'],
  sidebar: ['M4 5h16v14H4z', 'M9 5v14'],
  inspector: ['M4 5h16v14H4z', 'M15 5v14'],
  sort: ['M7 4v16', 'M3 16l4 4 4-4', 'M17 20V4', 'M13 8l4-4 4 4'],
  eye: ['M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z', 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z'],
  more: ['M5 12h.01', 'M12 12h.01', 'M19 12h.01'],
  menu: ['M4 7h16', 'M4 12h16', 'M4 17h16'],
  search: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M21 21l-5-5'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  minimize: ['M6 12h12'],
  maximize: ['M6 6h12v12H6z'],
  chevron: ['M9 6l6 6-6 6'],
  chevronLeft: ['M15 6l-6 6 6 6'],
  chevronDown: ['M6 9l6 6 6-6'],
  star: ['M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  trash: ['M4 7h16', 'M10 11v6', 'M14 11v6', 'M6 7l1 13h10l1-13', 'M9 7V4h6v3'],
  pen: ['M4 20h4L19 9l-4-4L4 16z', 'M13 7l4 4'],
  lock: ['M6 11h12v9H6z', 'M8 11V8a4 4 0 0 1 8 0v3'],
  info: ['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 11v5', 'M12 8h.01'],
  upload: ['M12 16V4', 'M7 9l5-5 5 5', 'M4 16v4h16v-4'],
  plus: ['M12 5v14', 'M5 12h14'],
  zoomIn: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M21 21l-5-5', 'M8 11h6', 'M11 8v6'],
  zoomOut: ['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M21 21l-5-5', 'M8 11h6'],
  tag: ['M3 12V4h8l10 10-8 8z', 'M7.5 7.5h.01'],
  clean: ['M12 3l2 5 5 2-5 2-2 5-2-5-5-2 5-2z', 'M19 15l1 2 2 1-2 1-1 2-1-2-2-1 2-1z'],
  settings: ['M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z'],
};

// A grid of thousands of tiles draws the same few icons over and over: each is built once
// and cloned after that.
const iconCache = new Map();
export function icon(name, cls) {
  const key = `${name}|${cls ?? ''}`;
  const known = iconCache.get(key);
  if (known) return known.cloneNode(true);
  const svg = buildIcon(name, cls);
  iconCache.set(key, svg);
  return svg.cloneNode(true);
}

function buildIcon(name, cls) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.75');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', `icon${cls ? ` ${cls}` : ''}`);
  for (const d of ICONS[name] || ICONS.file) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
  return svg;
}

export function toast(text, bad = false) {
  const root = document.getElementById('toasts');
  if (!root) return;
  const el = h(`div.toast${bad ? '.bad' : ''}`, String(text));
  root.appendChild(el);
  setTimeout(() => el.remove(), bad ? 6000 : 2800);
}

const openModals = [];

export function topModal() {
  return openModals[openModals.length - 1] || null;
}

// Escape closes the topmost dialog before any other key handler sees it.
let escBound = false;
function bindEscape() {
  if (escBound) return;
  escBound = true;
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !openModals.length) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    topModal().close();
  }, true);
}

export function modal({ title, sub, wide, body, buttons, onClose, help } = {}) {
  bindEscape();
  const root = document.getElementById('modalRoot') || document.body;
  let closed = false;
  const api = {};
  const close = () => {
    if (closed) return;
    closed = true;
    const i = openModals.indexOf(api);
    if (i >= 0) openModals.splice(i, 1);
    backdrop.remove();
    onClose?.();
  };
  const footer = h('footer.modal-foot');
  const setButtons = (list) => {
    footer.replaceChildren();
    footer.hidden = !list?.length;
    if (!list?.length) return;
    const items = list.includes('spacer') ? list : ['spacer', ...list];
    for (const b of items) {
      if (b === 'spacer') {
        footer.appendChild(h('span.spacer'));
        continue;
      }
      if (!b) continue;
      footer.appendChild(h(`button.btn${b.primary ? '.primary' : ''}${b.danger ? '.danger' : ''}`, {
        type: 'button',
        disabled: !!b.disabled,
        onclick: () => (b.onClick ? b.onClick(close) : close()),
      }, b.label));
    }
  };
  const content = typeof body === 'function' ? body(close) : body;
  const box = h(`div.modal${wide ? '.wide' : ''}`, { role: 'dialog', 'aria-modal': 'true', dataset: { help: help || null } },
    h('header.modal-head',
      h('div.modal-titles', h('h2.modal-title', title ?? ''), sub ? h('div.modal-sub', { title: sub }, sub) : null),
      help ? h('button.icon-btn.help-btn', { type: 'button', title: t('help.article'), 'aria-label': t('help.article'),
        onclick: () => globalThis.__openGuide?.(help) }, '?') : null),
    h('div.modal-body', [content].flat(Infinity).filter((x) => x != null && x !== false)),
    footer);
  const backdrop = h('div.backdrop', {
    onmousedown: (e) => {
      if (e.target === backdrop) close();
    },
  }, box);
  setButtons(buttons);
  root.appendChild(backdrop);
  applyStatic(box);
  Object.assign(api, { el: box, body: box.querySelector('.modal-body'), close, setButtons });
  openModals.push(api);
  setTimeout(() => {
    const f = box.querySelector('input:not([type=checkbox]):not([type=radio]), textarea, select');
    f?.focus();
  }, 30);
  return api;
}

export function confirmBox(title, text, okLabel, danger = false) {
  return new Promise((resolve) => {
    let result = false;
    modal({
      title,
      body: [h('p', text)],
      onClose: () => resolve(result),
      buttons: [
        { label: t('app.cancel') },
        { label: okLabel, primary: !danger, danger, onClick: (close) => { result = true; close(); } },
      ],
    });
  });
}

// The window has no native popup menus on this platform: the menu is drawn in the page.
let openMenu = null;
export function closeMenu() {
  openMenu?.remove();
  openMenu = null;
}

function menuList(items, close) {
  const ul = h('div.menu', { role: 'menu' });
  for (const it of items) {
    if (!it) continue;
    if (it === '-') {
      if (ul.lastChild && !ul.lastChild.classList.contains('sep')) ul.appendChild(h('div.sep', { role: 'separator' }));
      continue;
    }
    const enabled = it.enabled !== false;
    const row = h('button.menu-item', {
      type: 'button',
      role: it.checked != null ? 'menuitemcheckbox' : 'menuitem',
      'aria-checked': it.checked != null ? String(!!it.checked) : null,
      disabled: !enabled,
    }, h('span.check', it.checked ? '✓' : ''), h('span.label', it.text), it.accel ? h('span.accel', it.accel) : null,
    it.items ? h('span.sub', '›') : null);
    if (it.items) {
      const sub = menuList(it.items, close);
      sub.classList.add('submenu');
      row.appendChild(sub);
    } else if (enabled) {
      row.addEventListener('click', (e) => {
        e.stopPropagation();
        close();
        it.action?.();
      });
    }
    ul.appendChild(row);
  }
  if (ul.lastChild?.classList.contains('sep')) ul.lastChild.remove();
  return ul;
}

export function popupMenu(items, anchor) {
  closeMenu();
  const menu = menuList(items, closeMenu);
  menu.classList.add('popup');
  document.body.appendChild(menu);
  const rtl = document.documentElement.dir === 'rtl';
  let x = 0;
  let y = 0;
  if (anchor?.getBoundingClientRect) {
    const r = anchor.getBoundingClientRect();
    x = rtl ? r.right : r.left;
    y = r.bottom + 4;
  } else if (anchor && 'x' in anchor) {
    ({ x, y } = anchor);
  }
  const mw = menu.offsetWidth;
  const mh = menu.offsetHeight;
  let left = rtl ? x - mw : x;
  left = Math.max(4, Math.min(left, window.innerWidth - mw - 4));
  const top = Math.max(4, Math.min(y, window.innerHeight - mh - 4));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  openMenu = menu;
  setTimeout(() => {
    const away = (e) => {
      if (openMenu === menu && !menu.contains(e.target)) closeMenu();
      if (openMenu !== menu) window.removeEventListener('mousedown', away, true);
    };
    window.addEventListener('mousedown', away, true);
    menu.querySelector('.menu-item:not([disabled])')?.focus();
  }, 0);
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closeMenu();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const rows = [...menu.querySelectorAll(':scope > .menu-item:not([disabled])')];
      const i = rows.indexOf(document.activeElement);
      rows[(i + (e.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length]?.focus();
    }
  });
  return menu;
}
