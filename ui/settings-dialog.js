// The Settings dialog: language, appearance, where edited files and backups go, file dates,
// subfolders, the Google Maps key, the ExifTool program, the thumbnail cache, help and about, with the account
// section on top. Every choice is written to the store at once; the write commands read it at
// their next use.

import { invoke, dialog, openUrl } from './lib.js';
import { h, icon, modal, toast } from './dom.js';
import { t, noDots, fmtBytes, fmtNumber, LANGUAGES, systemLanguage } from './i18n.js';
import { guideUrl } from './help.js';
import { settings } from './settings.js';
import { homeShort, chooseFolder, setPlaceMode, resetEngine } from './settings-rules.js';
import { applyScheme } from './theme.js';
import { app, checkEngine } from './state.js';
import * as account from './account.js';

// Addresses that are settings of the build; the shell may hand others to the page.
const BUILD_DEFAULTS = {
  howToVideo: 'https://quarlo.app/how-to-use/',
  supportEmail: 'support@quarlo.app',
  exiftoolSite: 'https://exiftool.org/',
  mapsKeyPage: 'https://developers.google.com/maps/documentation/javascript/get-api-key',
};
function build(name) {
  const v = globalThis.__QUARLO_BUILD__?.[name];
  return typeof v === 'string' && v ? v : BUILD_DEFAULTS[name];
}

// The outside programs, libraries and services the application uses, with their licences.
const LICENSES = [
  ['ExifTool', 'Phil Harvey · Perl Artistic License or GPL', 'https://exiftool.org/#license'],
  ['Perl', 'Larry Wall and others · Perl Artistic License or GPL', 'https://dev.perl.org/licenses/'],
  ['WebKitGTK', 'The WebKitGTK Team · LGPL 2.1 and BSD', 'https://webkitgtk.org/'],
  ['GTK and GLib', 'The GTK Team · LGPL 2.1', 'https://www.gtk.org/'],
  ['libsecret', 'The GNOME Project · LGPL 2.1', 'https://gitlab.gnome.org/GNOME/libsecret'],
  ['libcurl', 'Daniel Stenberg and contributors · curl License', 'https://curl.se/docs/copyright.html'],
  ['OpenSSL', 'The OpenSSL Project · Apache License 2.0', 'https://www.openssl.org/source/license.html'],
  ['libjpeg-turbo', 'libjpeg-turbo Project · IJG and BSD', 'https://libjpeg-turbo.org/About/License'],
  ['libpng', 'Cosmin Truta and contributors · PNG Reference Library License', 'http://www.libpng.org/pub/png/src/libpng-LICENSE.txt'],
  ['libwebp', 'Google · BSD 3-Clause', 'https://chromium.googlesource.com/webm/libwebp/+/refs/heads/main/COPYING'],
  ['libvips', 'John Cupitt and contributors · LGPL 2.1', 'https://www.libvips.org/'],
  ['ffmpegthumbnailer', 'Dirk Vanden Boer · GPL 2', 'https://github.com/dirkvdb/ffmpegthumbnailer'],
  ['zlib', 'Jean-loup Gailly and Mark Adler · zlib License', 'https://zlib.net/zlib_license.html'],
  ['Brotli', 'Google · MIT License', 'https://github.com/google/brotli'],
  ['libmagic', 'Ian F. Darwin and others · BSD 2-Clause', 'https://www.darwinsys.com/file/'],
  ['JSON for Modern C++', 'Niels Lohmann · MIT License', 'https://github.com/nlohmann/json'],
  ['Asio', 'Christopher M. Kohlhoff · Boost Software License', 'https://think-async.com/Asio/'],
  ['@googlemaps/markerclusterer 2.6.2', 'Google LLC · Apache License 2.0', 'https://github.com/googlemaps/js-markerclusterer/blob/main/LICENSE'],
];

const open = (url) => Promise.resolve(openUrl(url)).catch((e) => toast(String(e), true));

// relabel(code): the whole page in another language; from the page's wiring.
let page = { relabel: null };
export function bindSettings(deps) {
  page = { ...page, ...deps };
}

let current = null;
let opening = null;

// One Settings dialog at a time, also when a second request comes while the first still loads.
export function openSettings(focus) {
  if (current) {
    if (focus === 'account') current.scrollToAccount();
    if (focus === 'maps') current.focusMaps();
    return Promise.resolve(current.dlg);
  }
  opening ??= createDialog(focus).finally(() => {
    opening = null;
  });
  return opening;
}

const field = (label, ...body) => h('div.field', label ? h('label', label) : null, body);
const section = (cls, title, ...body) => h(`section.set-sec.${cls}`, title ? h('h3.set-head', title) : null, body);
const linkBtn = (key, fn) => h('button.btn.small', { type: 'button', onclick: fn }, noDots(t(key)));

// The dialog's sections, top to bottom. Each builder gets the dialog's context (close(),
// redrawAll()) and answers its element, with redraw() when a change elsewhere must show in it and
// dispose() for what it holds while the dialog is open.
const SECTIONS = [
  ['account', accountSection],
  ['language', languageSection],
  ['appearance', appearanceSection],
  ['saving', savingSection],
  ['maps', mapsSection],
  ['exiftool', engineSection],
  ['cache', cacheSection],
  ['help', helpSection],
  ['about', aboutSection],
];

// macOS draws its maps with MapKit: no Google key to give there. The fields are saved trimmed on
// every change and by Done; a loaded Google script keeps the key it was loaded with.
function mapsSection(ctx) {
  if (document.documentElement.getAttribute('data-os') === 'mac') return { el: null };
  const keyInput = h('input#setMapsKey', { type: 'password', spellcheck: false, autocomplete: 'off', placeholder: 'AIza…',
    value: settings.get('mapsKey') || '', 'aria-label': t('ui.mapsKey') });
  const idInput = h('input#setMapsMapId', { type: 'text', spellcheck: false, autocomplete: 'off', placeholder: 'DEMO_MAP_ID',
    value: settings.get('mapsMapId') || '', 'aria-label': t('ui.mapsMapId') });
  const note = h('p.hint.set-maps-note', t('ui.mapsKeyHint'));
  Promise.resolve(invoke('maps_key')).then((key) => {
    if (key && note.dataset.changed !== '1') note.textContent = t('ui.mapsBuiltIn');
  }).catch(() => {});
  const save = () => {
    const key = keyInput.value.trim();
    const id = idInput.value.trim();
    const changed = key !== (settings.get('mapsKey') || '') || id !== (settings.get('mapsMapId') || '');
    settings.set('mapsKey', key);
    settings.set('mapsMapId', id);
    if (changed && globalThis.google?.maps?.Map) {
      note.dataset.changed = '1';
      note.textContent = t('ui.mapsRestart');
    }
  };
  keyInput.addEventListener('change', save);
  idInput.addEventListener('change', save);
  ctx.onDone.push(save);
  return {
    el: section('set-maps', 'Google Maps',
      field(t('ui.mapsKey'), keyInput),
      field(t('ui.mapsMapId'), idInput),
      note,
      h('div.set-buttons', linkBtn('ui.mapsGetKey', () => open(build('mapsKeyPage'))))),
    focus: () => {
      keyInput.scrollIntoView?.({ block: 'center' });
      keyInput.focus();
    },
  };
}

// Redrawn whenever the account changes while the dialog is open; absent while nobody is signed in
// and the build has no sign-in.
function accountSection(ctx) {
  const el = h('div.set-account');
  const redraw = () => {
    const part = typeof account.accountSettings === 'function' ? account.accountSettings(ctx.redrawAll) : null;
    el.replaceChildren(...(part ? [part] : []));
    el.hidden = !part;
  };
  const off = typeof account.onAccountChange === 'function' ? account.onAccountChange(redraw) : null;
  return { el, redraw, dispose: () => off?.() };
}

// The page is relabelled and the dialog opened again in the new language.
function languageSection(ctx) {
  const langSelect = h('select#setLang', {
    'aria-label': t('nav.language'),
    onchange: async () => {
      const code = langSelect.value;
      settings.set('lang', code);
      ctx.close();
      if (typeof page.relabel === 'function') await page.relabel(code || systemLanguage());
      openSettings();
    },
  }, h('option', { value: '' }, t('app.system')), LANGUAGES.map((l) => h('option', { value: l.code, lang: l.code }, l.name)));
  langSelect.value = settings.get('lang') || '';
  return { el: section('set-language', null, field(t('nav.language'), langSelect)) };
}

// Applied at once.
function appearanceSection() {
  const themeSelect = h('select#setTheme', {
    'aria-label': t('ui.appearance'),
    onchange: () => {
      settings.set('theme', themeSelect.value);
      applyScheme();
    },
  }, [['system', 'app.system'], ['light', 'wm.light'], ['dark', 'wm.dark']].map(([v, k]) => h('option', { value: v }, t(k))));
  themeSelect.value = ['light', 'dark'].includes(settings.get('theme')) ? settings.get('theme') : 'system';
  return { el: section('set-appearance', null, field(t('ui.appearance'), themeSelect)) };
}

function savingSection() {
  const deps = (title, name) => ({
    pick: () => dialog.open({ title, directory: true, defaultPath: settings.get(name) || undefined }),
    bookmark: (paths) => invoke('bookmark_create', { paths }),
  });
  const folderRow = (name, title) => {
    const path = settings.get(name);
    return h(`div.folder-row${path ? '' : '.bad'}`, { dataset: { setting: name } },
      icon('folder'),
      h('span.folder-path', { dir: 'auto', title: path || '' }, path ? homeShort(path) : t('save.noFolder')),
      h('button.btn.small', {
        type: 'button',
        onclick: async () => {
          if (await chooseFolder(name, deps(title, name))) redraw();
        },
      }, t('save.choose')));
  };
  const placeSelect = (id, name, options, title, label) => {
    const modeName = name === 'outputDir' ? 'saveMode' : 'backupMode';
    const sel = h(`select#${id}`, {
      'aria-label': label,
      onchange: async () => {
        sel.disabled = true;
        await setPlaceMode(name, sel.value, deps(title, name));
        redraw();
      },
    }, options.map(([v, k]) => h('option', { value: v }, t(k))));
    sel.value = settings.get(modeName) === 'folder' ? 'folder' : options[0][0];
    return sel;
  };
  const saving = h('div.set-saving');
  const redraw = () => {
    const folderMode = settings.get('saveMode') === 'folder';
    const keep = !!settings.get('keepBackup');
    const backupFolder = settings.get('backupMode') === 'folder';
    const outTitle = noDots(t('save.toFolder'));
    const bkTitle = noDots(t('save.backupFolder'));
    const check = (id, name, label, hint) => h('label.check.set-check', h('input', {
      type: 'checkbox', id, checked: !!settings.get(name),
      onchange: (e) => {
        settings.set(name, e.target.checked);
        redraw();
      },
    }), h('span', label, hint ? h('span.hint.set-hint', hint) : null));
    saving.replaceChildren(...[
      // The section head already says "Saving"; the select keeps the label for screen readers.
      field(null, placeSelect('setSaveMode', 'outputDir', [['inPlace', 'save.inPlace'], ['folder', 'save.toFolder']], outTitle, t('save.where')),
        folderMode ? folderRow('outputDir', outTitle) : null),
      check('setKeepBackup', 'keepBackup', t('app.keepBackup'), t('app.keepBackupHint')),
      keep ? field(t('save.backupWhere'), placeSelect('setBackupMode', 'backupDir', [['next', 'save.backupNext'], ['folder', 'save.backupFolder']], bkTitle, t('save.backupWhere')),
        backupFolder ? folderRow('backupDir', bkTitle) : null) : null,
      check('setPreserveDate', 'preserveDate', t('app.preserveDate')),
      check('setRecursive', 'recursive', t('app.recursive')),
    ].filter(Boolean));
  };
  return { el: section('set-saving', noDots(t('app.saving')), saving), redraw };
}

function engineSection() {
  const engineBox = h('div.set-engine');
  const afterEngineChange = async () => {
    await checkEngine();
    redraw();
  };
  const redraw = () => {
    const e = app.engine;
    const lines = [];
    if (e?.found) {
      const source = e.source === 'bundled' ? t('app.engineBundled') : e.source;
      lines.push(h('div.set-engine-name', `ExifTool ${e.version ?? ''}`.trim(), source ? ` · ${source}` : ''));
      if (e.program) lines.push(h('div.set-engine-path.selectable', { dir: 'ltr' }, homeShort(e.program)));
    } else if (e) {
      lines.push(h('div.set-engine-name.bad', t('app.engineMissing')), h('p.hint', t('app.engineHelp')));
      if (e.error && e.error !== 'EXIFTOOL_NOT_FOUND') lines.push(h('div.set-engine-path.selectable', { dir: 'ltr' }, e.error));
    }
    engineBox.replaceChildren(...lines, h('div.set-buttons',
      h('button.btn.small#setEngineChoose', {
        type: 'button',
        onclick: async () => {
          let path = null;
          try {
            path = await dialog.open({ title: 'exiftool' });
          } catch (err) {
            toast(String(err), true);
          }
          if (Array.isArray(path)) path = path[0];
          if (typeof path !== 'string' || !path) return;
          settings.set('exiftoolPath', path);
          await afterEngineChange();
        },
      }, t('app.engineChoose')),
      h('button.btn.small#setEngineReset', {
        type: 'button',
        onclick: async () => {
          await resetEngine(invoke);
          await afterEngineChange();
        },
      }, t('app.engineReset'))));
  };
  return { el: section('set-exiftool', 'ExifTool', engineBox), redraw };
}

// A failing answer leaves the size line empty.
function cacheSection() {
  const cacheLine = h('div.set-cache-size.muted');
  const showCache = (r) => {
    cacheLine.textContent = r && typeof r === 'object'
      ? t('ui.thumbCacheSize', { size: fmtBytes(r.bytes), n: fmtNumber(Number(r.files) || 0) }) : '';
  };
  const cache = async (clear) => {
    try {
      showCache(await invoke('thumb_cache', { clear }));
    } catch {
      showCache(null);
    }
  };
  const clearBtn = h('button.btn.small#setCacheClear', { type: 'button', onclick: () => cache(true) }, t('ui.thumbCacheClear'));
  cache(false);
  return { el: section('set-cache', t('ui.thumbCache'), cacheLine, h('div.set-buttons', clearBtn)) };
}

function helpSection() {
  const help = h('div.set-buttons',
    linkBtn('help.settingsGuide', () => open(guideUrl('settings'))),
    linkBtn('help.all', () => open(guideUrl())),
    linkBtn('ui.howToUse', () => open(build('howToVideo'))),
    linkBtn('ui.contactUs', () => open(`mailto:${build('supportEmail')}?subject=Quarlo`)),
    linkBtn('ui.licenses', () => openLicenses()));
  return { el: section('set-help', t('ui.help'), help, h('p.hint', t('ui.helpTranslate'))) };
}

function aboutSection() {
  return {
    el: section('set-about', t('app.about'), h('p', t('app.aboutText')), h('p.hint', t('engine.about.note')),
      h('div.set-buttons', linkBtn('engine.about.visit', () => open(build('exiftoolSite'))))),
  };
}

async function createDialog(focus) {
  let dlg = null;
  const parts = [];
  const ctx = {
    onDone: [],
    close: () => dlg?.close(),
    redrawAll: () => {
      for (const p of parts) p.redraw?.();
    },
  };
  for (const [, make] of SECTIONS) parts.push(make(ctx));
  ctx.redrawAll();
  const accountSlot = parts[0].el;

  dlg = modal({
    title: t('app.settings'),
    help: 'settings',
    body: parts.map((p) => p.el),
    buttons: [{
      label: t('result.done'),
      primary: true,
      onClick: (close) => {
        for (const fn of ctx.onDone) fn();
        close();
      },
    }],
    onClose: () => {
      for (const p of parts) p.dispose?.();
      current = null;
    },
  });
  dlg.el.classList.add('settings-dialog');
  const scrollToAccount = () => {
    if (!accountSlot.hidden) accountSlot.scrollIntoView?.({ block: 'start' });
  };
  // The maps section asks for the key: the cursor goes there once the dialog has placed its own.
  const focusMaps = () => setTimeout(() => parts[SECTIONS.findIndex(([name]) => name === 'maps')].focus?.(), 40);
  current = { dlg, scrollToAccount, focusMaps };
  if (focus === 'account') globalThis.requestAnimationFrame?.(scrollToAccount);
  if (focus === 'maps') focusMaps();
  return dlg;
}

export function openLicenses() {
  return modal({
    title: t('ui.licenses'),
    body: [h('p.hint', t('ui.licensesHint')), h('div.license-list', LICENSES.map(([name, who, url]) => h('div.license-row',
      h('div.license-text', h('strong', name), h('div.muted', who)),
      h('button.btn.small', { type: 'button', onclick: () => open(url) }, t('ui.open')))))],
    buttons: [{ label: t('result.done'), primary: true }],
  });
}
