// Copy metadata: chosen sets of tags (dates, location, camera, ...) from one file into the other
// selected files. The source is never written to, even when it is among the selection.

import { invoke, dialog } from '../lib.js';
import { h, modal, toast } from '../dom.js';
import { t, fmtNumber, noDots } from '../i18n.js';
import { writeOpts } from '../settings.js';
import { runJob, field, baseName } from '../jobs.js';
import { app, refreshItems } from '../state.js';

export const COPY_SETS = Object.freeze([['all', false], ['dates', true], ['gps', true], ['camera', false], ['rights', false], ['description', false]]);

// The files written to: the selection without the source, in selection order.
export function copyTargets(paths, source) {
  return (paths ?? []).filter((p) => p !== source);
}

// The source to start with: the focused file when it is in the list, else the first selected.
export function startSource(paths, focus, listed) {
  if (focus && listed.includes(focus)) return focus;
  return paths?.[0] ?? null;
}

export function open(paths) {
  const listed = app.items.map((r) => r.path);
  const choices = [...listed];
  for (const p of paths) if (!choices.includes(p)) choices.push(p);
  const source = h('select.copy-source', { onchange: () => drawTargets() },
    choices.map((p) => h('option', { value: p, title: p }, baseName(p))));
  source.value = startSource(paths, app.focus, choices) ?? '';
  const other = h('button.btn.small', {
    type: 'button',
    onclick: async () => {
      let picked;
      try {
        picked = await dialog.open({ title: noDots(t('app.otherFile')), multiple: false });
      } catch (e) {
        toast(String(e), true);
        return;
      }
      picked = Array.isArray(picked) ? picked[0] : picked;
      if (!picked) return;
      if (![...source.options].some((o) => o.value === picked)) source.append(h('option', { value: picked, title: picked }, baseName(picked)));
      source.value = picked;
      drawTargets();
    },
  }, t('app.otherFile'));
  const boxes = COPY_SETS.map(([set, on]) => h('input', { type: 'checkbox', checked: on, dataset: { set } }));
  const targetsText = h('span.copy-targets');
  const drawTargets = () => {
    targetsText.textContent = t('app.copyTargets', { count: fmtNumber(copyTargets(paths, source.value).length) });
  };

  const run = (close) => {
    const sets = boxes.filter((b) => b.checked).map((b) => b.dataset.set);
    const from = source.value;
    const targets = copyTargets(paths, from);
    if (!sets.length || !targets.length || !from) {
      toast(t('app.nothingToDo'), true);
      return;
    }
    close();
    runJob(t('app.toolCopy'), () => invoke('run_batch', { op: { type: 'copyFrom', source: from, sets }, paths: targets, opts: writeOpts() }),
      { after: () => refreshItems(targets) });
  };

  const dlg = modal({
    title: t('app.toolCopy'),
    help: 'copy',
    body: [
      field(t('copy.source'), h('div.copy-source-row', source, other)),
      h('div.tool-field-label', t('copy.what')),
      h('div.copy-sets', boxes.map((b) => h('label.copy-set', b, ` ${t(`copy.${b.dataset.set}`)}`))),
      field(t('copy.targets'), targetsText),
    ],
    buttons: [{ label: t('app.cancel') }, { label: t('app.apply'), primary: true, onClick: run }],
  });
  dlg.el.classList.add('copy-dialog');
  drawTargets();
  return dlg;
}
