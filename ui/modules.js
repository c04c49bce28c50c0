// The page's feature modules, declared. They load at start-up, side by side, before the page is
// drawn. A module that fails to load (a syntax error, a missing file) leaves its features out of
// the page, but not silently: the failure goes to the console and to the page's error list, which
// the end-to-end tests check.

export const FEATURES = {
  editor: () => import('./editor.js'),
  tools: () => import('./tools.js'),
  tagViews: () => import('./tagviews.js'),
  account: () => import('./account.js'),
  settingsDialog: () => import('./settings-dialog.js'),
  gmaps: () => import('./gmaps.js'),
};

// What failed to load, as { name, error }.
export const loadFailures = [];

// Answers { name: module } for every entry of the table, null for one that failed.
export async function loadFeatures(table = FEATURES) {
  const mods = {};
  await Promise.all(Object.entries(table).map(async ([name, load]) => {
    try {
      mods[name] = await load();
    } catch (e) {
      mods[name] = null;
      const error = String(e?.message ?? e);
      loadFailures.push({ name, error });
      console.error(`page module ${name} failed to load:`, e);
      globalThis.__errors?.push(`page module ${name} failed to load: ${error}`);
    }
  }));
  return mods;
}
