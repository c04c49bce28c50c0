// The pictures the browser, the inspector and Quick Look share: a file's kind icon and a plain
// thumbnail image, and which thumbnail addresses have already loaded once.

import { h, icon } from './dom.js';
import { kindIconName } from './browser-rules.js';

// A thumbnail that loaded once shows at once next time, without the loading shade.
export const shownThumbs = new Set();

export function kindIcon(r, cls) {
  return icon(kindIconName(r), cls);
}

export function plainThumb(r, url) {
  const img = h('img', { alt: '', decoding: 'async', draggable: false });
  if (!shownThumbs.has(url)) img.classList.add('loading');
  img.addEventListener('load', () => {
    img.classList.remove('loading');
    shownThumbs.add(url);
  });
  img.addEventListener('error', () => img.replaceWith(kindIcon(r, 'kind-icon')));
  img.src = url;
  return img;
}
