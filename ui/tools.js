// The tool registry: every tool id, which of them have a page, and how a tool opens. A tool
// whose page has not landed is absent from the menus (the views ask `hasTool`). The job runner
// and the dialog pieces the pages share are in jobs.js.

import { toast } from './dom.js';
import { t } from './i18n.js';
import { selectedPaths } from './state.js';

// Every id a tool can have; the menus name them in this order.
export const TOOL_IDS = ['edit', 'dates', 'location', 'track', 'copy', 'rename', 'backups', 'watermark',
  'clean', 'erase', 'export', 'takeout'];

// A tool page in its own module (ui/tools/<name>.js exporting `open(paths, options)`) is listed
// here by id; it loads the first time the tool opens, so the page pays nothing until then.
const PAGES = {
  edit: () => import('./tools/edit.js'),
  dates: () => import('./tools/dates.js'),
  copy: () => import('./tools/copy.js'),
  takeout: () => import('./tools/takeout.js'),
  rename: () => import('./tools/rename.js'),
  backups: () => import('./tools/backups.js'),
  clean: () => import('./tools/clean.js'),
  erase: () => import('./tools/erase.js'),
  export: () => import('./tools/export.js'),
  location: () => import('./tools/location.js'),
  track: () => import('./tools/track.js'),
  watermark: () => import('./tools/watermark.js'),
};

const opened = new Map();

// For tools that live in another module (the watermark tool) or are built at run time.
export function registerTool(id, open) {
  if (!TOOL_IDS.includes(id)) throw new Error(`unknown tool "${id}"`);
  if (typeof open !== 'function') throw new Error(`tool "${id}" needs an open function`);
  opened.set(id, open);
}

export function hasTool(id) {
  return opened.has(id) || Object.prototype.hasOwnProperty.call(PAGES, id);
}

async function toolOpener(id) {
  if (opened.has(id)) return opened.get(id);
  const mod = await PAGES[id]();
  if (typeof mod.open !== 'function') throw new Error(`tool page ${id} has no open()`);
  opened.set(id, mod.open);
  return mod.open;
}

// Paths default to the browser's selection; with nothing selected no tool opens.
export async function openTool(id, paths, options = {}) {
  if (!hasTool(id)) return false;
  const list = paths ?? selectedPaths();
  if (!list?.length) {
    toast(t('app.selectHint'), true);
    return false;
  }
  try {
    const open = await toolOpener(id);
    await open([...list], options ?? {});
    return true;
  } catch (e) {
    console.error(`tool ${id}:`, e);
    toast(String(e?.message ?? e), true);
    return false;
  }
}
