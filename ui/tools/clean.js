// Clean and share: copies of the files without their location, their personal data or all
// metadata, made in a fresh folder and offered as outputs to drag out or save. The originals
// are never touched.

import { invoke } from '../lib.js';
import { h, modal } from '../dom.js';
import { t } from '../i18n.js';
import { settings } from '../settings.js';
import { runJob, subtitleFor, radioOption } from '../jobs.js';

export const CLEAN_MODES = Object.freeze([['location', 'app.cleanLocation'], ['personal', 'app.cleanPersonal'], ['all', 'app.cleanAll']]);

// The mode to start with: the last one used, when it is still one of the modes.
export function savedMode(value) {
  return CLEAN_MODES.some(([m]) => m === value) ? value : 'personal';
}

export function open(paths) {
  const start = savedMode(settings.get('cleanMode'));
  const options = CLEAN_MODES.map(([m, key]) => radioOption('cleanMode', m, t(key), null, m === start));
  const chosen = () => options.map((o) => o.querySelector('input')).find((i) => i.checked)?.value || start;

  const run = (close) => {
    const mode = chosen();
    settings.set('cleanMode', mode);
    close();
    const list = [...paths];
    runJob(t('app.cleanTitle'), () => invoke('clean_copies', { paths: list, mode, outDir: null }), { outputs: true });
  };

  const dlg = modal({
    title: t('app.cleanTitle'),
    sub: subtitleFor(paths),
    help: 'clean',
    body: [h('div.clean-modes', options), h('p.hint', t('app.cleanNote'))],
    buttons: [{ label: t('app.cancel') }, { label: t('app.cleanRun'), primary: true, onClick: run }],
  });
  dlg.el.classList.add('clean-dialog');
  return dlg;
}
