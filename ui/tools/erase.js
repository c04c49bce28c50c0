// The erase tool: remove all metadata, or only the location and chosen groups, from the files
// themselves. Opened for location only (the "Remove Location" entry) it starts on the partial
// choice with the location ticked, so one click removes just that.

import { invoke } from '../lib.js';
import { h, modal, toast, confirmBox } from '../dom.js';
import { t, fmtNumber } from '../i18n.js';
import { settings, writeOpts } from '../settings.js';
import { runJob, subtitleFor, radioOption } from '../jobs.js';
import { refreshItems } from '../state.js';

export const ERASE_GROUPS = Object.freeze(['EXIF', 'XMP', 'IPTC', 'QuickTime', 'MakerNotes']);

// The scope run_batch gets; null for a partial choice with nothing chosen. Groups keep the
// order they are offered in, whatever order they were ticked in.
export function eraseScope({ everything, location, groups = [] }) {
  if (everything) return { everything: true, location: false, groups: [] };
  const chosen = ERASE_GROUPS.filter((g) => groups.includes(g));
  if (!location && !chosen.length) return null;
  return { everything: false, location: !!location, groups: chosen };
}

export function open(paths, { gpsOnly = false } = {}) {
  const all = radioOption('eraseScope', 'all', t('remove.all'), t('remove.allHint'), !gpsOnly);
  const some = radioOption('eraseScope', 'some', t('app.eraseSome'), null, !!gpsOnly);
  const gps = h('input', { type: 'checkbox', checked: true, dataset: { part: 'location' } });
  const groups = ERASE_GROUPS.map((g) => h('input', { type: 'checkbox', checked: false, dataset: { part: g } }));
  const parts = h('div.erase-parts',
    h('label.erase-part', gps, ` ${t('remove.gps')}`),
    groups.map((box) => h('label.erase-part.ltr', box, ` ${box.dataset.part}`)));
  const note = h('p.hint', t(settings.get('keepBackup') ? 'app.backupOn' : 'app.backupOff'));

  const run = async (close) => {
    const scope = eraseScope({
      everything: all.querySelector('input').checked,
      location: gps.checked,
      groups: groups.filter((b) => b.checked).map((b) => b.dataset.part),
    });
    if (!scope) {
      toast(t('app.nothingToDo'), true);
      return;
    }
    const title = t('app.toolErase');
    if (!(await confirmBox(title, t('app.eraseConfirm', { count: fmtNumber(paths.length) }), title, true))) return;
    close();
    const list = [...paths];
    runJob(title, () => invoke('run_batch', { op: { type: 'erase', scope }, paths: list, opts: writeOpts() }),
      { after: () => refreshItems(list) });
  };

  const dlg = modal({
    title: t('app.toolErase'),
    sub: subtitleFor(paths),
    help: 'erase',
    body: [h('div.erase-scope', all, some), parts, note],
    buttons: [{ label: t('app.cancel') }, { label: t('app.toolErase'), danger: true, onClick: run }],
  });
  dlg.el.classList.add('erase-dialog');
  return dlg;
}
