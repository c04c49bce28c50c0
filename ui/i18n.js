// Translations: one flat table per language, English as the fallback for every key.
// Importable without a DOM: only setLanguage and applyStatic touch the document.

export const LANGUAGES = [
  ['ar', 'العربية'], ['de', 'Deutsch'], ['en', 'English'], ['es', 'Español'],
  ['fil', 'Filipino'], ['fr', 'Français'], ['hi', 'हिन्दी'], ['id', 'Bahasa Indonesia'],
  ['it', 'Italiano'], ['ja', '日本語'], ['ko', '한국어'], ['ms', 'Bahasa Melayu'],
  ['nl', 'Nederlands'], ['pl', 'Polski'], ['pt-BR', 'Português (Brasil)'],
  ['pt-PT', 'Português (Portugal)'], ['ru', 'Русский'], ['th', 'ไทย'], ['tr', 'Türkçe'],
  ['vi', 'Tiếng Việt'], ['zh-Hans', '简体中文'], ['zh-Hant', '繁體中文'],
].map(([code, name]) => ({ code, name }));

const CODES = LANGUAGES.map((l) => l.code);
const RTL = new Set(['ar']);

export let lang = 'en';
let table = {};
let english = null;

async function fetchTable(code) {
  const res = await fetch(new URL(`./i18n/${code}.json`, import.meta.url));
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.json();
}
let loader = fetchTable;

// Tests run without the page's scheme and hand the tables in directly.
export function setLoader(fn) {
  loader = fn;
  english = null;
}

async function load(code) {
  try {
    const t = await loader(code);
    return t && typeof t === 'object' ? t : {};
  } catch {
    return {};
  }
}

function mapTag(tag) {
  const s = String(tag).toLowerCase();
  if (s.startsWith('zh')) return /tw|hk|mo|hant/.test(s) ? 'zh-Hant' : 'zh-Hans';
  if (s.startsWith('pt')) return s.includes('br') ? 'pt-BR' : 'pt-PT';
  if (s.startsWith('tl')) return 'fil';
  if (s.startsWith('in')) return 'id';
  const base = s.split('-')[0];
  return CODES.find((c) => c.toLowerCase() === base) || null;
}

export function systemLanguage(tags) {
  let list = tags;
  if (!list) {
    const nav = globalThis.navigator;
    list = nav?.languages?.length ? nav.languages : nav?.language ? [nav.language] : ['en'];
  }
  for (const tag of list) {
    const code = mapTag(tag);
    if (code) return code;
  }
  return 'en';
}

export function isRtl(code = lang) {
  return RTL.has(code);
}

export async function setLanguage(code) {
  const next = CODES.includes(code) ? code : 'en';
  if (!english) english = await load('en');
  table = next === 'en' ? english : await load(next);
  lang = next;
  const doc = globalThis.document;
  if (doc) {
    doc.documentElement.lang = next;
    doc.documentElement.dir = isRtl(next) ? 'rtl' : 'ltr';
    applyStatic(doc);
  }
  return next;
}

// One pass over the text: a value that itself holds "{count}" or "$&" is shown as it is.
export function t(key, vars) {
  let text = table[key];
  if (typeof text !== 'string') text = english?.[key];
  if (typeof text !== 'string') text = key;
  if (!vars) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(vars, name) && vars[name] != null ? String(vars[name]) : whole);
}

// Labels reused from an entry that opens a dialog drop its "…"; menu entries add it.
export function noDots(text) {
  return text.endsWith('…') ? text.slice(0, -1) : text;
}
export function dots(text) {
  return text.endsWith('…') ? text : `${text}…`;
}

export function applyStatic(root = globalThis.document) {
  if (!root?.querySelectorAll) return;
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) el.placeholder = t(el.dataset.i18nPlaceholder);
}

const numberFormats = new Map();
function numberFormat(maxDigits) {
  const k = `${lang}/${maxDigits}`;
  let f = numberFormats.get(k);
  if (!f) {
    try {
      f = new Intl.NumberFormat(lang, { maximumFractionDigits: maxDigits });
    } catch {
      f = new Intl.NumberFormat('en', { maximumFractionDigits: maxDigits });
    }
    numberFormats.set(k, f);
  }
  return f;
}

export function fmtNumber(n) {
  return numberFormat(3).format(n);
}

const UNITS = ['B', 'kB', 'MB', 'GB'];

// The isolate keeps "5 MB" in that order inside a right-to-left line.
export function fmtBytes(n) {
  let v = Number(n) || 0;
  let u = 0;
  while (v >= 1000 && u < UNITS.length - 1) {
    v /= 1000;
    u++;
  }
  const num = numberFormat(u === 0 ? 0 : 1).format(v);
  return `\u2066${num} ${UNITS[u]}\u2069`;
}
