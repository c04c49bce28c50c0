// Quick Look: the shown photos and videos one at a time over the window, with zoom, pan and
// stepping through them (which moves the selection along). Which files it pages through is
// browser-rules.js's quickLookStart.

import { h, icon, topModal } from './dom.js';
import { t, lang } from './i18n.js';
import { quickLookStart, fmtDate, fmtLatLon, clamp } from './browser-rules.js';
import { visibleItems, setSelection, thumbUrl, fileUrl } from './state.js';
import { kindIcon } from './thumbs.js';

const $ = (id) => document.getElementById(id);
const rtl = () => document.documentElement.dir === 'rtl';

export function lightbox(start) {
  if (!start || document.querySelector('.lightbox')) return;
  const begin = quickLookStart(visibleItems(), start.path);
  if (!begin) return;
  const { list } = begin;
  let idx = begin.index;
  let zoom = 1;
  let panX = 0;
  let panY = 0;
  let natW = 0;
  let natH = 0;
  const stage = h('div.lb-stage');
  const title = h('div.lb-title');
  const pos = h('span.lb-pos');
  const pct = h('span.lb-zoom');
  let media = null;
  const fit = () => {
    const sw = stage.clientWidth;
    const sh = stage.clientHeight;
    if (!natW || !natH) return { w: sw, h: sh, s: 1 };
    const s = Math.min(sw / natW, sh / natH, 1);
    return { w: natW * s, h: natH * s, s };
  };
  const maxZoom = () => (natW ? 8 / fit().s : 8);
  const apply = () => {
    if (!media || media.tagName === 'VIDEO') return;
    const f = fit();
    const w = f.w * zoom;
    const hh = f.h * zoom;
    const mx = Math.max(0, (w - stage.clientWidth) / 2);
    const my = Math.max(0, (hh - stage.clientHeight) / 2);
    panX = clamp(panX, -mx, mx);
    panY = clamp(panY, -my, my);
    media.style.width = `${f.w}px`;
    media.style.height = `${f.h}px`;
    media.style.transform = `translate(${panX}px, ${panY}px) scale(${zoom})`;
    pct.textContent = `${Math.round(zoom * f.s * 100)} %`;
  };
  const zoomAt = (factor, cx, cy) => {
    const r = stage.getBoundingClientRect();
    const px = (cx ?? r.left + r.width / 2) - (r.left + r.width / 2);
    const py = (cy ?? r.top + r.height / 2) - (r.top + r.height / 2);
    const next = clamp(zoom * factor, 1, maxZoom());
    const k = next / zoom;
    // Keep the point under the pointer where it is.
    panX = px - (px - panX) * k;
    panY = py - (py - panY) * k;
    zoom = next;
    if (zoom === 1) panX = panY = 0;
    apply();
  };
  const show = () => {
    const r = list[idx];
    zoom = 1;
    panX = panY = 0;
    natW = natH = 0;
    if (r.kind === 'video') media = h('video.lb-media', { src: fileUrl(r.path), controls: true, autoplay: true });
    else {
      media = h('img.lb-media', { alt: '', src: r.kind === 'raw' ? thumbUrl(r.path) : fileUrl(r.path, true), draggable: false });
      media.addEventListener('load', () => {
        natW = media.naturalWidth;
        natH = media.naturalHeight;
        apply();
      });
      media.addEventListener('error', () => media.replaceWith(kindIcon(r, 'kind-icon big')));
    }
    stage.replaceChildren(media);
    title.replaceChildren(h('span.lb-name.ltr', r.name),
      h('span.lb-meta', r.dateTaken ? fmtDate(r.dateTaken, lang) : t('ui.noDateTaken')),
      h('span.lb-meta.ltr', r.lat != null ? fmtLatLon(r.lat, r.lon) : t('ui.noLocation')));
    pos.textContent = list.length > 1 ? `${idx + 1} / ${list.length}` : '';
    pct.textContent = '100 %';
    apply();
  };
  const go = (d) => {
    idx = (idx + d + list.length) % list.length;
    setSelection([list[idx].path], list[idx].path);
    show();
  };
  const close = () => {
    window.removeEventListener('keydown', onKey, true);
    box.remove();
    $('browser').focus({ preventScroll: true });
  };
  const onKey = (e) => {
    if (topModal()) return;
    const k = e.key;
    let done = true;
    if (k === 'Escape' || k === ' ') close();
    else if (k === 'ArrowLeft' || k === 'ArrowUp') go(rtl() && k === 'ArrowLeft' ? 1 : -1);
    else if (k === 'ArrowRight' || k === 'ArrowDown') go(rtl() && k === 'ArrowRight' ? -1 : 1);
    else if (k === '+' || k === '=') zoomAt(1.25);
    else if (k === '-') zoomAt(1 / 1.25);
    else if (k === '0') {
      zoom = 1;
      panX = panY = 0;
      apply();
    } else done = false;
    if (done) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  stage.addEventListener('wheel', (e) => {
    if (!media || media.tagName === 'VIDEO') return;
    e.preventDefault();
    if (e.ctrlKey) zoomAt(Math.exp(-e.deltaY / 100), e.clientX, e.clientY);
    else if (zoom > 1 && Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      panX -= e.deltaX;
      apply();
    } else if (e.deltaY) zoomAt(e.deltaY < 0 ? 1.15 : 1 / 1.15, e.clientX, e.clientY);
  }, { passive: false });
  stage.addEventListener('dblclick', (e) => {
    if (zoom > 1) {
      zoom = 1;
      panX = panY = 0;
      apply();
    } else zoomAt(natW ? 1 / fit().s : 2, e.clientX, e.clientY);
  });
  stage.addEventListener('pointerdown', (e) => {
    if (e.target === stage && zoom === 1) {
      close();
      return;
    }
    if (zoom === 1) return;
    stage.setPointerCapture(e.pointerId);
    let lx = e.clientX;
    let ly = e.clientY;
    const move = (ev) => {
      panX += ev.clientX - lx;
      panY += ev.clientY - ly;
      lx = ev.clientX;
      ly = ev.clientY;
      apply();
    };
    const up = () => {
      stage.removeEventListener('pointermove', move);
      stage.removeEventListener('pointerup', up);
    };
    stage.addEventListener('pointermove', move);
    stage.addEventListener('pointerup', up);
  });
  const btn = (name, key, fn) => h('button.icon-btn', { type: 'button', title: t(key), 'aria-label': t(key), onclick: fn }, icon(name));
  const box = h('div.lightbox', { role: 'dialog', 'aria-modal': 'true' },
    h('div.lb-bar', title, h('span.tb-spacer'), pos, pct,
      btn('zoomOut', 'app.zoom', () => zoomAt(1 / 1.25)), btn('zoomIn', 'app.zoom', () => zoomAt(1.25)), btn('close', 'ui.close', close)),
    stage,
    list.length > 1 ? h('button.lb-nav.prev', { type: 'button', onclick: () => go(-1) }, icon(rtl() ? 'chevron' : 'chevronLeft')) : null,
    list.length > 1 ? h('button.lb-nav.next', { type: 'button', onclick: () => go(1) }, icon(rtl() ? 'chevronLeft' : 'chevron')) : null);
  document.body.appendChild(box);
  window.addEventListener('keydown', onKey, true);
  show();
}
