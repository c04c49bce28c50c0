// The watermark's drawing core: the built-in styles as data, the custom style, the plan that
// resolves a style and the user's choices into what is drawn, the layout of that plan on a
// picture, and the one renderer that paints it. The preview, the style cards and the saved files
// all go through `render`, so a saved file matches its preview. Nothing here knows the dialog, the
// bridge or the settings: the tool page (tools/watermark.js) owns those.

// Each field: label key, the tags its value is read from (first one present wins), the tag it is
// written into when the user fills it in, and the example shown as a placeholder.
export const FIELDS = Object.freeze([
  { id: 'brand', label: 'wmt.brand', tags: ['Make'], fill: 'Make', hint: 'Canon' },
  { id: 'cameraModel', label: 'wmt.cameraModel', tags: ['Model'], fill: 'Model', hint: 'EOS R5' },
  { id: 'lensModel', label: 'wmt.lens', tags: ['LensModel', 'LensID', 'Lens'], fill: 'LensModel', hint: 'RF24-105mm F4 L IS USM' },
  { id: 'focalLength', label: 'wmt.focal', tags: ['FocalLength'], fill: 'FocalLength', hint: '35' },
  { id: 'aperture', label: 'wmt.aperture', tags: ['FNumber', 'Aperture'], fill: 'FNumber', hint: '2.8' },
  { id: 'shutterSpeed', label: 'wmt.shutter', tags: ['ExposureTime', 'ShutterSpeed'], fill: 'ExposureTime', hint: '1/250' },
  { id: 'iso', label: 'wmt.iso', tags: ['ISO'], fill: 'ISO', hint: '200' },
  { id: 'exposureCompensation', label: 'wmt.expComp', tags: ['ExposureCompensation'], fill: 'ExposureCompensation', hint: '-0.3' },
  { id: 'whiteBalance', label: 'wmt.wb', tags: ['WhiteBalance'], fill: 'WhiteBalance', hint: 'Auto' },
  { id: 'filmSimulation', label: 'wmt.filmSim', tags: ['FilmMode'], fill: null, hint: '' },
  { id: 'dateTime', label: 'wmt.dateTaken', tags: ['DateTimeOriginal', 'CreateDate'], fill: 'DateTimeOriginal', hint: '2024:05:01 10:20:31' },
  { id: 'location', label: 'wmt.place', tags: [], fill: null, hint: '' },
  { id: 'gpsCoordinates', label: 'wmt.gps', tags: [], fill: null, hint: '' },
  { id: 'signature', label: 'wmt.signature', tags: [], fill: null, hint: '' },
].map(Object.freeze));

export const PARAMS = Object.freeze(['focalLength', 'aperture', 'shutterSpeed', 'iso']);
export const COMPACT = Object.freeze([...PARAMS, 'exposureCompensation', 'whiteBalance']);
export const CUSTOM_FIELDS = Object.freeze(FIELDS.map((f) => f.id));
// What each toggle hides when it is off.
export const TOGGLES = Object.freeze({ time: ['dateTime'], coords: ['location', 'gpsCoordinates'] });
export const CATEGORIES = Object.freeze(['all', 'camera', 'minimal', 'film', 'technical', 'editorial', 'personal']);
export const FRAMES = Object.freeze(['none', 'polaroid', 'film', 'border']);
export const SIZES = Object.freeze({ s: 0.8, m: 1, l: 1.25 });
export const POSITIONS = Object.freeze(['tl', 'tc', 'tr', 'ml', 'mc', 'mr', 'bl', 'bc', 'br']);

export const SANS = "system-ui, -apple-system, 'Segoe UI', Ubuntu, Cantarell, 'Noto Sans', 'DejaVu Sans', sans-serif";
export const MONO = "ui-monospace, 'SF Mono', Menlo, 'DejaVu Sans Mono', 'Liberation Mono', monospace";

const DOT = '  ·  ';
const BAR = ' | ';

const L = () => ({ kind: 'logo' });
const D = () => ({ kind: 'divider' });
const T = (field, size, opts = {}) => ({ kind: 'text', field, size, ...opts });
const X = (literal, size, opts = {}) => ({ kind: 'text', literal, size, ...opts });
const G = (fields, size, opts = {}) => ({ kind: 'group', fields, size, ...opts });
const S = (size) => ({ kind: 'signature', size });

const STYLE_DEFAULTS = Object.freeze({ anchor: 'bl', align: 'left', bg: 'none', bgOpacity: 0.4, radius: 0, frame: 'none' });

const classic = () => [L(), T('cameraModel', 15, { bold: true, spacing: 0.06, caps: true }), G(PARAMS, 12, { mono: true }), T('dateTime', 10, { opacity: 0.7 })];
const bodyOf = (size = 12) => [T('lensModel', size, { opacity: 0.85 })];

const RAW_TEMPLATES = [
  ['xiaomi_leica_classic', 'Classic', 'camera', {}, classic()],
  ['xiaomi_leica_coordinates', 'Classic Coordinates', 'camera', {}, [...classic(), T('gpsCoordinates', 10, { opacity: 0.7, mono: true })]],
  ['leica_pure', 'Pure', 'camera', {}, [L(), T('lensModel', 16), G(PARAMS, 12)]],
  ['precision_optics', 'Precision Optics', 'camera', {}, [L(), T('brand', 13), T('cameraModel', 15, { bold: true }), X('PRECISION OPTICS', 11, { opacity: 0.85 }), D(), G(PARAMS, 12, { mono: true }), T('dateTime', 10, { opacity: 0.7 })]],
  ['alpha_pro', 'Mirrorless', 'camera', { anchor: 'br' }, [L(), T('cameraModel', 16, { bold: true }), ...bodyOf(), G(PARAMS, 12)]],
  ['eos_pro', 'Studio', 'camera', {}, [L(), T('cameraModel', 15, { bold: true }), ...bodyOf(), G(PARAMS, 12)]],
  ['z_pro', 'Glass', 'camera', { anchor: 'br', bg: 'translucent', bgOpacity: 0.25 }, [L(), T('cameraModel', 14, { bold: true }), ...bodyOf(), G(PARAMS, 12, { separator: BAR })]],
  ['medium_format', 'Medium Format', 'camera', { anchor: 'bc', align: 'center' }, [L(), T('cameraModel', 16, { bold: true }), ...bodyOf(), G(PARAMS, 12)]],
  ['creator', 'Creator', 'camera', { anchor: 'br' }, [L(), T('cameraModel', 14, { bold: true }), X('PRECISION OPTICS', 10, { opacity: 0.85 }), G(PARAMS, 12), T('dateTime', 10, { opacity: 0.7 })]],
  ['film_simulation', 'Film Look', 'film', {}, [L(), T('brand', 12), T('cameraModel', 15, { bold: true }), T('filmSimulation', 11, { opacity: 0.85 }), G(PARAMS, 12), T('dateTime', 10, { opacity: 0.7 })]],
  ['analog', 'Analog', 'film', {}, [L(), T('cameraModel', 14, { bold: true }), D(), G(PARAMS, 12, { separator: '  ' }), T('dateTime', 10, { opacity: 0.75 })]],
  ['minimal_exif', 'Minimal EXIF', 'minimal', { anchor: 'bc', align: 'center' }, [G(PARAMS, 12, { opacity: 0.8 }), T('dateTime', 11, { opacity: 0.8 })]],
  ['minimal', 'Minimal', 'minimal', {}, [T('cameraModel', 14, { bold: true }), G(PARAMS, 12)]],
  ['exif_strip', 'EXIF Strip', 'minimal', { anchor: 'bc', align: 'center', bg: 'translucent', bgOpacity: 0.35 }, [G(PARAMS, 11, { separator: BAR })]],
  ['information_card', 'Information Card', 'technical', { bg: 'translucent', bgOpacity: 0.45, radius: 12 }, [T('cameraModel', 14, { bold: true }), ...bodyOf(), G(PARAMS, 12, { separator: '   ' }), T('dateTime', 10, { opacity: 0.7 })]],
  ['full_metadata', 'Full Metadata', 'technical', { bg: 'translucent', bgOpacity: 0.45 }, [T('cameraModel', 14, { bold: true }), ...bodyOf(), G(COMPACT, 11, { stacked: true }), T('gpsCoordinates', 10, { opacity: 0.75 }), T('dateTime', 10, { opacity: 0.75 })]],
  ['technical_stack', 'Technical Stack', 'technical', { anchor: 'br' }, [L(), T('cameraModel', 13, { bold: true }), X('PRECISION OPTICS', 10, { opacity: 0.85 }), G(PARAMS, 11, { stacked: true })]],
  ['documentary', 'Documentary', 'editorial', {}, [L(), T('cameraModel', 13, { bold: true }), T('lensModel', 12), D(), G(PARAMS, 11), G(['location', 'gpsCoordinates'], 10)]],
  ['editorial_magazine', 'Magazine', 'editorial', {}, [T('lensModel', 12), G(PARAMS, 11, { separator: ' / ', mono: true }), T('dateTime', 10, { opacity: 0.75 })]],
  ['photographer_signature', 'Signature', 'personal', { anchor: 'br', align: 'right' }, [T('cameraModel', 13, { bold: true }), G(PARAMS, 11), X('Shot by', 11, { opacity: 0.8 }), S(13), T('dateTime', 10, { opacity: 0.7 })]],
  ['polaroid_classic', 'Instant', 'editorial', { anchor: 'bc', align: 'center', frame: 'polaroid' }, [T('cameraModel', 13, { bold: true }), G(PARAMS, 11, { opacity: 0.72, mono: true }), T('dateTime', 10, { opacity: 0.6 })]],
  ['film_strip', 'Film Strip', 'film', { frame: 'film' }, [T('cameraModel', 12, { bold: true, mono: true }), G(PARAMS, 11, { mono: true }), T('dateTime', 10, { opacity: 0.8, mono: true })]],
  ['bordered_pro', 'Bordered Pro', 'technical', { frame: 'border' }, [T('cameraModel', 13, { bold: true }), T('lensModel', 11, { opacity: 0.8 }), G(PARAMS, 11), T('dateTime', 10, { opacity: 0.7 })]],
];

export const TEMPLATES = Object.freeze(RAW_TEMPLATES.map(([id, name, category, options, components]) =>
  Object.freeze({ id, name, category, ...STYLE_DEFAULTS, ...options, components: Object.freeze(components) })));

export function templateById(id) {
  return TEMPLATES.find((t) => t.id === id) ?? TEMPLATES[0];
}

export function templatesIn(category) {
  return category === 'all' ? [...TEMPLATES] : TEMPLATES.filter((t) => t.category === category);
}

// The custom style: the chosen fields in their order, the compact exposure fields together on
// one line where the first of them stands.
export function customComponents(fields) {
  const out = [];
  let grouped = false;
  for (const f of fields) {
    if (COMPACT.includes(f)) {
      if (!grouped) out.push(G(fields.filter((x) => COMPACT.includes(x)), 12));
      grouped = true;
    } else if (f === 'signature') out.push(S(13));
    else if (f === 'cameraModel' || f === 'brand') out.push(T(f, 15, { bold: true }));
    else out.push(T(f, 12));
  }
  return out;
}

// Every field a list of components prints, in order, once each.
export function fieldsOf(components) {
  const seen = [];
  for (const c of components) {
    const list = c.kind === 'group' ? c.fields : c.kind === 'signature' ? ['signature'] : c.field ? [c.field] : [];
    for (const f of list) if (!seen.includes(f)) seen.push(f);
  }
  return seen;
}

export function alignOf(anchor) {
  const x = String(anchor ?? '')[1];
  return x === 'c' ? 'center' : x === 'r' ? 'right' : 'left';
}

// The style the configuration names, before its values are chosen.
export function styleOf(o) {
  if (o.mode === 'custom') return { components: customComponents(o.fields ?? []), frame: o.frame || 'none' };
  return templateById(o.tpl);
}

export function makePlan(o, values = {}) {
  const hidden = [...(o.time ? [] : TOGGLES.time), ...(o.coords ? [] : TOGGLES.coords)];
  const protectText = String(o.protectText ?? '');
  const common = {
    textColor: o.textColor || '#FFFFFF',
    bgColor: o.bgColor || '#000000',
    size: o.size || 'm',
    signature: o.signature ?? '',
    protect: o.protect && protectText.trim() ? protectText : null,
  };
  let style;
  if (o.mode === 'custom') {
    style = {
      components: customComponents(o.fields ?? []),
      align: alignOf(o.anchor),
      anchor: o.anchor || 'bl',
      bg: 'translucent',
      bgOpacity: o.opacity ?? 0.35,
      radius: 8,
      frame: o.frame || 'none',
    };
  } else {
    const t = templateById(o.tpl);
    const forced = t.bg === 'none' && (o.opacity != null || !!o.bgColor);
    style = {
      components: t.components,
      align: o.pos ? alignOf(o.pos) : t.align,
      anchor: o.pos || t.anchor,
      bg: forced ? 'translucent' : t.bg,
      bgOpacity: o.opacity ?? t.bgOpacity,
      radius: forced && !t.radius ? 8 : t.radius,
      frame: t.frame,
    };
  }
  const shown = {};
  for (const f of fieldsOf(style.components)) {
    if (!hidden.includes(f) && Object.prototype.hasOwnProperty.call(values, f)) shown[f] = values[f] ?? null;
  }
  return { ...style, ...common, values: shown };
}

const dropPointZero = (s) => s.replace(/\.0$/, '');

export function formatValue(field, raw) {
  const v = String(raw ?? '');
  switch (field) {
    case 'focalLength': {
      const at = v.indexOf('mm');
      return `${dropPointZero((at >= 0 ? v.slice(0, at) : v).trim())}mm`;
    }
    case 'aperture':
      return `f/${dropPointZero(v.replace(/^f\//, ''))}`;
    case 'shutterSpeed':
      return v.endsWith('s') || v.includes('/') ? v : `${v}s`;
    case 'iso':
      return /^iso/i.test(v) ? v : `ISO ${v}`;
    case 'dateTime':
      return v.length >= 16 ? v.slice(0, 10).replace(/:/g, '-') + v.slice(10, 16) : v;
    default:
      return v;
  }
}

// "#RRGGBB" with an alpha, as a canvas colour.
export function withAlpha(hex, alpha) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex ?? ''));
  const n = m ? parseInt(m[1], 16) : 0xffffff;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export function fontOf(size, bold, mono) {
  return `${bold ? 700 : 400} ${size}px ${mono ? MONO : SANS}`;
}

// One entry per drawn line. `measure(text, font, letterSpacing)` gives a text's width in pixels.
export function layoutLines(plan, unit, textColor, measure) {
  const lines = [];
  const value = (f) => plan.values[f];
  for (const c of plan.components) {
    if (c.kind === 'logo') {
      lines.push({ kind: 'logo', width: 20 * unit, height: 20 * unit });
    } else if (c.kind === 'divider') {
      lines.push({ kind: 'divider', width: 0, height: 7 * unit });
    } else if (c.kind === 'text' || c.kind === 'signature') {
      const sig = c.kind === 'signature';
      let text = sig ? String(plan.signature ?? '').trim() : (c.literal ?? value(c.field));
      if (text == null || text === '') continue;
      if (c.caps) text = String(text).toUpperCase();
      const size = c.size * unit;
      const bold = sig || !!c.bold;
      const font = fontOf(size, bold, !!c.mono);
      const spacing = (c.spacing ?? 0) * size;
      lines.push({ kind: 'text', text: String(text), size, font, spacing, color: withAlpha(textColor, c.opacity ?? 1), height: 1.22 * size, width: measure(String(text), font, spacing) });
    } else if (c.kind === 'group') {
      const pieces = c.fields.filter((f) => Object.prototype.hasOwnProperty.call(plan.values, f)).map((f) => value(f) ?? 'N/A');
      if (!pieces.length) continue;
      const size = c.size * unit;
      const font = fontOf(size, !!c.bold, !!c.mono);
      const color = withAlpha(textColor, c.opacity ?? 1);
      for (const text of c.stacked ? pieces : [pieces.join(c.separator ?? DOT)]) {
        lines.push({ kind: 'text', text, size, font, spacing: 0, color, height: 1.22 * size, width: measure(text, font, 0) });
      }
    }
  }
  return lines;
}

const FRAME_FILL = Object.freeze({ polaroid: '#F7F5ED', film: '#121212', border: '#0F0F0F' });

// Where everything goes on a picture of w by h pixels (already scaled): the canvas, the photo,
// the caption band of a frame, the block of lines and each line's place in it.
export function layout(plan, w, h, measure) {
  const unit = (w / 411) * (SIZES[plan.size] ?? 1);
  const framed = plan.frame !== 'none' && !!FRAME_FILL[plan.frame];
  const frame = framed ? plan.frame : 'none';
  const textColor = frame === 'polaroid' ? '#242424' : framed ? '#F5F5F5' : plan.textColor;
  const lines = layoutLines(plan, unit, textColor, measure);
  const insetX = (framed ? 14 : 18) * unit;
  const insetY = (framed ? 10 : 18) * unit;
  const gap = 3 * unit;
  const contentW = Math.max(60 * unit, ...lines.map((l) => l.width));
  const contentH = lines.reduce((s, l) => s + l.height, 0) + gap * Math.max(0, lines.length - 1);
  const withBg = !framed && plan.bg !== 'none';
  const padX = withBg ? 12 * unit : 0;
  const padY = withBg ? 9 * unit : 0;
  const blockW = contentW + 2 * padX;
  const blockH = contentH + 2 * padY;
  const need = framed && lines.length ? blockH + 2 * insetY : 0;

  let width = w;
  let height = h;
  let photo = { x: 0, y: 0, w, h };
  let band = null;
  const holes = [];
  if (frame === 'polaroid') {
    const s = 0.05 * w;
    const b = Math.max(0.24 * w, need);
    width = w + 2 * s;
    height = h + s + b;
    photo = { x: s, y: s, w, h };
    band = { x: s, y: s + h, w, h: b };
  } else if (frame === 'film') {
    const s = 0.075 * w;
    const top = 0.03 * w;
    const b = Math.max(0.15 * w, need);
    width = w + 2 * s;
    height = h + top + b;
    photo = { x: s, y: top, w, h };
    band = { x: s, y: top + h, w, h: b };
    const hw = 0.035 * w;
    const hh = 0.05 * w;
    const pitch = 0.09 * w;
    for (let y = pitch / 2; y + hh < height - 0.15 * b; y += pitch) {
      holes.push({ x: (s - hw) / 2, y, w: hw, h: hh, r: hw / 4 });
      holes.push({ x: s + w + (s - hw) / 2, y, w: hw, h: hh, r: hw / 4 });
    }
  } else if (frame === 'border') {
    const b = 0.04 * w;
    const bottom = Math.max(0.15 * w, need);
    width = w + 2 * b;
    height = h + b + bottom;
    photo = { x: b, y: b, w, h };
    band = { x: b, y: b + h, w, h: bottom };
  }

  const area = band ?? photo;
  const box = { x: area.x + insetX, y: area.y + insetY, w: area.w - 2 * insetX, h: area.h - 2 * insetY };
  const anchor = framed ? 'mc' : String(plan.anchor || 'bl');
  const v = anchor[0];
  const across = anchor[1];
  let x = across === 'r' ? box.x + box.w - blockW : across === 'c' ? box.x + (box.w - blockW) / 2 : box.x;
  if (framed && plan.align !== 'center') x = box.x;
  const y = v === 't' ? box.y : v === 'b' ? box.y + box.h - blockH : box.y + (box.h - blockH) / 2;

  let top = y + padY;
  for (const l of lines) {
    l.x = plan.align === 'center' ? x + (blockW - l.width) / 2 : plan.align === 'right' ? x + blockW - padX - l.width : x + padX;
    l.y = top;
    top += l.height + gap;
  }
  return {
    width: Math.round(width), height: Math.round(height), unit, frame, textColor, photo, band, holes, lines,
    block: { x, y, w: blockW, h: blockH, padX, padY, bg: withBg ? withAlpha(plan.bgColor, plan.bgOpacity) : null, radius: (plan.radius ?? 0) * unit },
    fill: FRAME_FILL[frame] ?? null,
  };
}

// The picture's size drawn at most maxSide pixels on its longer side (0: full size).
export function scaledSize(iw, ih, maxSide) {
  const k = maxSide ? Math.min(1, maxSide / Math.max(iw, ih)) : 1;
  return [Math.max(1, Math.round(iw * k)), Math.max(1, Math.round(ih * k))];
}

export function protectTile(canvasWidth) {
  return Math.max(0.22 * canvasWidth, 150);
}

function measurerFor(ctx) {
  return (text, font, spacing) => {
    ctx.font = font;
    return ctx.measureText(text).width + spacing * text.length;
  };
}

function roundRect(ctx, x, y, w, h, r) {
  const k = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + k, y);
  ctx.arcTo(x + w, y, x + w, y + h, k);
  ctx.arcTo(x + w, y + h, x, y + h, k);
  ctx.arcTo(x, y + h, x, y, k);
  ctx.arcTo(x, y, x + w, y, k);
  ctx.closePath();
}

// Letter spacing drawn glyph by glyph: the canvas property for it is not in every web view.
function drawText(ctx, l, top) {
  ctx.font = l.font;
  ctx.fillStyle = l.color;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  if (!l.spacing) {
    ctx.fillText(l.text, l.x, top);
    return;
  }
  let x = l.x;
  for (const ch of l.text) {
    ctx.fillText(ch, x, top);
    x += ctx.measureText(ch).width + l.spacing;
  }
}

function drawOverlay(ctx, text, width, height) {
  const tile = protectTile(width);
  let size = 0.16 * tile;
  ctx.font = fontOf(size, true, false);
  const w = ctx.measureText(text).width;
  if (w > 0.95 * tile) {
    size *= (0.95 * tile) / w;
    ctx.font = fontOf(size, true, false);
  }
  ctx.fillStyle = 'rgba(255, 255, 255, 0.235)';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (let ty = 0; ty < height; ty += tile) {
    for (let tx = 0; tx < width; tx += tile) {
      ctx.save();
      ctx.translate(tx + tile / 2, ty + tile / 2);
      ctx.rotate(-Math.PI / 6);
      ctx.fillText(text, 0, 0);
      ctx.restore();
    }
  }
}

// Draws the plan on the image (an <img>, a canvas or a bitmap) into a new canvas.
export function render(image, plan, maxSide = 0, doc = globalThis.document) {
  const iw = image.naturalWidth || image.width;
  const ih = image.naturalHeight || image.height;
  const [w, h] = scaledSize(iw, ih, maxSide);
  const canvas = doc.createElement('canvas');
  const probe = canvas.getContext('2d');
  const g = layout(plan, w, h, measurerFor(probe));
  canvas.width = g.width;
  canvas.height = g.height;
  const ctx = canvas.getContext('2d');
  if (g.fill) {
    ctx.fillStyle = g.fill;
    ctx.fillRect(0, 0, g.width, g.height);
  }
  ctx.fillStyle = '#DBDBDB';
  for (const hole of g.holes) {
    roundRect(ctx, hole.x, hole.y, hole.w, hole.h, hole.r);
    ctx.fill();
  }
  ctx.drawImage(image, g.photo.x, g.photo.y, g.photo.w, g.photo.h);
  const b = g.block;
  if (b.bg) {
    ctx.fillStyle = b.bg;
    roundRect(ctx, b.x, b.y, b.w, b.h, b.radius);
    ctx.fill();
  }
  for (const l of g.lines) {
    if (l.kind === 'logo') {
      const half = l.width / 2;
      ctx.strokeStyle = g.textColor;
      ctx.fillStyle = g.textColor;
      ctx.lineWidth = 0.12 * l.width;
      ctx.beginPath();
      ctx.arc(l.x + half, l.y + half, 0.88 * half, 0, 2 * Math.PI);
      ctx.stroke();
      ctx.beginPath();
      ctx.arc(l.x + half, l.y + half, 0.36 * half, 0, 2 * Math.PI);
      ctx.fill();
    } else if (l.kind === 'divider') {
      ctx.strokeStyle = withAlpha(g.textColor, 0.55);
      ctx.lineWidth = Math.max(1, 0.8 * g.unit);
      ctx.beginPath();
      ctx.moveTo(b.x + b.padX, l.y + l.height / 2);
      ctx.lineTo(b.x + b.w - b.padX, l.y + l.height / 2);
      ctx.stroke();
    } else {
      drawText(ctx, l, l.y + 0.1 * l.size);
    }
  }
  if (plan.protect) drawOverlay(ctx, plan.protect, g.width, g.height);
  return canvas;
}

// A photo's values from its tags ({name, value} as read) and its browser record: each field's
// first non-blank source tag, formatted; the coordinates from the record. The place name and the
// signature are not in the tags: the caller adds the place, the plan carries the signature.
export function valuesFromTags(tags, record) {
  const byName = new Map();
  for (const tag of tags ?? []) {
    const v = String(tag?.value ?? '').trim();
    if (v && !byName.has(tag.name)) byName.set(tag.name, v);
  }
  const values = {};
  for (const f of FIELDS) {
    if (!f.tags.length) continue;
    const name = f.tags.find((n) => byName.has(n));
    values[f.id] = name ? formatValue(f.id, byName.get(name)) : null;
  }
  const { lat, lon } = record ?? {};
  const hasPos = Number.isFinite(lat) && Number.isFinite(lon);
  values.gpsCoordinates = hasPos ? `${lat.toFixed(6)}, ${lon.toFixed(6)}` : null;
  values.location = null;
  values.signature = null;
  return values;
}

// The configuration's defaults; a stored one is merged over them.
export const CONFIG_DEFAULTS = Object.freeze({
  mode: 'template', tpl: TEMPLATES[0].id, cat: 'all',
  fields: Object.freeze(['cameraModel', 'lensModel', 'focalLength', 'aperture', 'shutterSpeed', 'iso', 'dateTime']),
  anchor: 'bl', frame: 'none', pos: '', size: 'm', time: true, coords: true, textColor: '', bgColor: '',
  opacity: null, signature: '', protect: false, protectText: '', keep: true,
});

export function mergeConfig(stored) {
  const s = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  const o = { ...CONFIG_DEFAULTS, fields: [...CONFIG_DEFAULTS.fields] };
  for (const k of Object.keys(CONFIG_DEFAULTS)) if (Object.prototype.hasOwnProperty.call(s, k)) o[k] = s[k];
  if (!TEMPLATES.some((t) => t.id === o.tpl)) o.tpl = CONFIG_DEFAULTS.tpl;
  o.fields = Array.isArray(o.fields) ? CUSTOM_FIELDS.filter((f) => o.fields.includes(f)) : [...CONFIG_DEFAULTS.fields];
  return o;
}
