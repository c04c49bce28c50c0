// The online user guide: every help entry of the page is built from this one topic table.

// The guide's base address is a build setting; the shell hands it to the page in its
// initialization script, and this is the address used when it does not.
const DEFAULT_BASE = 'https://quarlo.app/guide/';

export function guideBase() {
  const b = globalThis.__QUARLO_BUILD__?.guideBase;
  return typeof b === 'string' && b ? b : DEFAULT_BASE;
}

export const GUIDE_TOPICS = {
  open: 'open-photos-and-folders',
  browse: 'browse-sort-and-filter',
  quicklook: 'quick-look-preview',
  inspector: 'view-all-metadata',
  views: 'custom-tag-views-and-favorites',
  tag: 'edit-a-single-tag',
  addTag: 'add-a-new-tag',
  edit: 'edit-fields-on-many-files',
  presets: 'metadata-presets',
  dates: 'fix-wrong-photo-dates',
  datesFromName: 'set-date-from-file-name',
  rename: 'rename-files-by-date',
  map: 'photo-map',
  location: 'add-location-to-photos',
  search: 'search-places-on-the-map',
  track: 'geotag-from-gps-track',
  csv: 'map-csv-report',
  clean: 'clean-and-share',
  erase: 'erase-metadata',
  backups: 'restore-from-backups',
  watermark: 'watermark-photos',
  copy: 'copy-metadata-between-files',
  export: 'export-metadata',
  takeout: 'restore-from-google-photos',
  import: 'import-from-photos',
  receive: 'receive-files-from-other-apps',
  account: 'sign-in-and-your-account',
  settings: 'settings',
  shortcuts: 'keyboard-shortcuts',
};

export const GUIDE_MENU = [
  ['open', 'ui.open'], ['import', 'imp.menu'], ['receive', 'recv.menu'],
  ['inspector', 'help.tInspector'], ['tag', 'help.tEditTag'], ['addTag', 'ui.addTag'],
  ['views', 'ui.customViews'], ['quicklook', 'ui.quickLook'], '-',
  ['edit', 'edit.title'], ['presets', 'ui.presets'], ['dates', 'copy.dates'],
  ['rename', 'app.toolRename'], ['copy', 'app.toolCopy'], ['takeout', 'tk.title'],
  ['export', 'ui.exportMetadata'], ['backups', 'bk.title'], '-',
  ['map', 'app.viewMap'], ['location', 'app.toolLocation'], ['search', 'ui.searchPlace'],
  ['track', 'app.toolTrack'], '-',
  ['clean', 'app.toolClean'], ['erase', 'ui.eraseMetadata'], ['watermark', 'app.toolWatermark'], '-',
  ['account', 'acc.title'], ['settings', 'ui.settingsMenu'], ['shortcuts', 'ui.shortcuts'],
].map((e) => (e === '-' ? e : { topic: e[0], key: e[1] }));

export function guideUrl(topic, base = guideBase()) {
  const slug = topic && Object.prototype.hasOwnProperty.call(GUIDE_TOPICS, topic) ? GUIDE_TOPICS[topic] : null;
  return `${base}${slug ? `${slug}/` : ''}?ref=desktop`;
}

// The topmost dialog with a topic wins; dialogs keep theirs in data-help.
export function screenTopic({ view, selected, dialogTopic, quickLook } = {}) {
  let topic = dialogTopic;
  const doc = globalThis.document;
  if (topic === undefined && doc) {
    const boxes = doc.querySelectorAll('#modalRoot .modal[data-help]');
    topic = boxes.length ? boxes[boxes.length - 1].dataset.help : null;
    if (quickLook === undefined) quickLook = !!doc.querySelector('.lightbox');
  }
  if (topic) return topic;
  if (quickLook) return 'quicklook';
  if (view === 'map') return 'map';
  const n = selected instanceof Set ? selected.size : Array.isArray(selected) ? selected.length : Number(selected) || 0;
  return n > 0 ? 'inspector' : 'browse';
}
