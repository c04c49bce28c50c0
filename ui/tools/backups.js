// The backups tool: the "_original" copies ExifTool kept of the selected files, listed with
// their dates and sizes, and either put back in place of the edited files or moved to the Trash.

import { invoke } from '../lib.js';
import { h, modal, toast, confirmBox } from '../dom.js';
import { t, lang, fmtNumber, fmtBytes } from '../i18n.js';
import { runJob, subtitleFor, baseName } from '../jobs.js';
import { refreshItems } from '../state.js';

export function backupTotal(list) {
  return (list ?? []).reduce((sum, b) => sum + (Number(b?.size) || 0), 0);
}

// The backup's time as the table shows it: medium date and short time, empty when unknown.
export function backupTime(modified, code = lang) {
  const ms = Number(modified) * 1000;
  if (!modified || !Number.isFinite(ms)) return '';
  try {
    return new Intl.DateTimeFormat(code || undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
  } catch {
    return '';
  }
}

export async function open(paths) {
  let list;
  try {
    list = await invoke('list_backups', { paths });
  } catch (e) {
    toast(String(e), true);
    return null;
  }
  list = Array.isArray(list) ? list : [];
  const title = t('bk.title');
  if (!list.length) {
    return modal({ title, sub: subtitleFor(paths), body: [h('p', t('bk.none'))], buttons: [{ label: t('result.done'), primary: true }] });
  }
  const originals = list.map((b) => b.path);
  const count = fmtNumber(list.length);
  const rows = list.map((b) => h('tr', { dataset: { path: b.path } },
    h('td.ltr', baseName(b.path)), h('td', backupTime(b.modified)), h('td.num', fmtBytes(b.size))));

  const trash = async (close) => {
    if (!(await confirmBox(t('bk.trashQ', { count }), t('bk.trashMsg'), t('bk.trash')))) return;
    close();
    // The edited files stay as they are: nothing to refresh.
    runJob(t('bk.trash'), () => invoke('trash_backups', { paths: originals }));
  };
  const restore = async (close) => {
    if (!(await confirmBox(t('bk.restoreQ', { count }), t('bk.restoreMsg'), t('bk.restore'), true))) return;
    close();
    runJob(t('bk.restore'), () => invoke('restore_backups', { paths: originals }), { after: () => refreshItems(originals) });
  };

  const dlg = modal({
    title,
    sub: subtitleFor(paths),
    help: 'backups',
    body: [
      h('p', t('bk.found', { count, size: fmtBytes(backupTotal(list)) })),
      h('div.date-table-wrap', h('table.date-table.backup-table', h('tbody', rows))),
      h('p.hint', t('bk.explain')),
    ],
    buttons: [
      { label: t('bk.trash'), onClick: trash },
      'spacer',
      { label: t('app.cancel') },
      { label: t('bk.restore'), primary: true, onClick: restore },
    ],
  });
  dlg.el.classList.add('backups-dialog');
  return dlg;
}
