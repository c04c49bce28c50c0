// The colour scheme: the stored theme (or the system's) on the page and on the window's own
// frame. boot.js sets the first one before the first paint; this follows later changes.

import { win } from './lib.js';
import { settings } from './settings.js';

export function applyScheme() {
  const theme = settings.get('theme');
  const dark = theme === 'dark' ||
    (theme !== 'light' && !!window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
  document.documentElement.setAttribute('data-scheme', dark ? 'dark' : 'light');
  win.setTheme(theme === 'dark' || theme === 'light' ? theme : null).catch(() => {});
}
