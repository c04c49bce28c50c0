// The location tool: one position for all the selected files, picked on a small map, typed as
// coordinates or found by name; or the removal of their positions.

import { invoke } from '../lib.js';
import { h, modal } from '../dom.js';
import { t } from '../i18n.js';
import { writeOpts } from '../settings.js';
import { runJob, subtitleFor } from '../jobs.js';
import { app, refreshItems } from '../state.js';
import { mapPrivacyText } from '../gmaps.js';
import { locationPicker, locationButtons } from '../map.js';

// The picker starts at the first file's position when it has one.
export function startPoint(paths, byPath) {
  const r = byPath.get(paths[0]);
  return r && r.lat != null && r.lon != null ? [r.lat, r.lon] : null;
}

export function open(paths) {
  const list = [...paths];
  const picker = locationPicker(startPoint(list, app.byPath), null);
  const run = (title, op) => runJob(title, () => invoke('run_batch', { op, paths: list, opts: writeOpts() }),
    { after: () => refreshItems(list) });
  const dlg = modal({
    title: t('app.toolLocation'),
    sub: subtitleFor(list),
    help: 'location',
    wide: true,
    body: [picker.el, h('p.hint.map-privacy', mapPrivacyText())],
    buttons: locationButtons(picker, t('map.fixLocation'),
      (op) => run(t(op.type === 'removeLocation' ? 'app.removeLocation' : 'app.toolLocation'), op)),
  });
  dlg.el.classList.add('location-dialog');
  picker.ready();
  return dlg;
}
