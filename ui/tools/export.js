// The export tool: the files' metadata written out as JSON, CSV or text into one file the user
// names, or as an XMP sidecar beside each file in a folder the user picks.

import { invoke, dialog } from '../lib.js';
import { h, modal, toast } from '../dom.js';
import { t, noDots } from '../i18n.js';
import { runJob, subtitleFor, radioOption, baseName } from '../jobs.js';

export const EXPORT_FORMATS = Object.freeze(['json', 'csv', 'txt', 'xmp']);

// The name the save dialog proposes: one file's name without its last extension, else
// "metadata", with the format's extension.
export function exportName(paths, format) {
  let stem = 'metadata';
  if (paths?.length === 1) {
    const name = baseName(paths[0]);
    const dot = name.lastIndexOf('.');
    stem = dot > 0 ? name.slice(0, dot) : name || stem;
  }
  return `${stem}.${format}`;
}

export function folderOf(path) {
  const s = String(path ?? '');
  const i = s.lastIndexOf('/');
  return i > 0 ? s.slice(0, i) : i === 0 ? '/' : '';
}

// Where the export goes: a folder for sidecars, else a save dialog with the proposed name.
// Null when the dialog was cancelled.
async function chooseDest(paths, format) {
  if (format === 'xmp') {
    const picked = await dialog.open({ title: noDots(t('export.run')), directory: true, multiple: false, defaultPath: folderOf(paths[0]) });
    return (Array.isArray(picked) ? picked[0] : picked) || null;
  }
  const name = exportName(paths, format);
  return (await dialog.save({
    title: noDots(t('export.run')),
    defaultPath: name,
    filters: [{ name: format.toUpperCase(), extensions: [format] }],
  })) || null;
}

export function open(paths, { format } = {}) {
  const start = EXPORT_FORMATS.includes(format) ? format : 'json';
  const options = EXPORT_FORMATS.map((f) => radioOption('exportFormat', f, t(`export.${f}`), null, f === start));
  const chosen = () => options.map((o) => o.querySelector('input')).find((i) => i.checked)?.value || start;

  const run = async (close) => {
    const fmt = chosen();
    let dest;
    try {
      dest = await chooseDest(paths, fmt);
    } catch (e) {
      toast(String(e), true);
      return;
    }
    if (!dest) return;
    close();
    const list = [...paths];
    runJob(t('export.run'), () => invoke('export_metadata', { paths: list, format: fmt, dest }), { outputs: true });
  };

  const dlg = modal({
    title: t('export.run'),
    sub: subtitleFor(paths),
    help: 'export',
    body: [h('div.tool-field-label', t('export.format')), h('div.export-formats', options), h('p.hint', t('app.exportHint'))],
    buttons: [{ label: t('app.cancel') }, { label: t('export.run'), primary: true, onClick: run }],
  });
  dlg.el.classList.add('export-dialog');
  return dlg;
}
