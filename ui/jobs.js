// Batch jobs: a command run behind a progress dialog with cancel, the results sheet, and the
// pieces tool dialogs share (fields, radio options, the subtitle). Rules that need no DOM are
// exported on their own for the tests. Which tools exist is tools.js's business.

import { invoke, listen, dialog, startDrag, reveal, resultMessage } from './lib.js';
import { h, modal, toast } from './dom.js';
import { t, fmtNumber, noDots } from './i18n.js';

export { resultMessage };

// ---------------------------------------------------------------------------------------
// Pure rules

// One file shows its name, several their count.
export function subtitleFor(paths) {
  if (paths?.length === 1) return baseName(paths[0]);
  return t('terminal.selected', { count: fmtNumber(paths?.length ?? 0) });
}

export function baseName(path) {
  const s = String(path ?? '');
  const trimmed = s.replace(/[\\/]+$/, '');
  const i = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return i >= 0 ? trimmed.slice(i + 1) : trimmed;
}

// Jobs that make new files (clean copies, exports) count every success: their results are not
// "changed" in the in-place sense, and there is nothing to call unchanged. Files a cancel left
// untouched did not fail: they are counted apart.
export function resultCounts(results, makesFiles = false) {
  const counts = { updated: 0, unchanged: 0, failed: 0, notProcessed: 0 };
  for (const r of results ?? []) {
    if (!r?.ok) {
      if (r?.message === 'CANCELLED') counts.notProcessed++;
      else counts.failed++;
    } else if (makesFiles || r.changed) counts.updated++;
    else counts.unchanged++;
  }
  return counts;
}

export function summaryLine(counts) {
  let line = `✓ ${t('app.updated', { count: fmtNumber(counts.updated) })}`;
  if (counts.unchanged) line += ` · ${t('app.unchangedCount', { count: fmtNumber(counts.unchanged) })}`;
  if (counts.failed) line += ` · ✗ ${t('app.failedCount', { count: fmtNumber(counts.failed) })}`;
  if (counts.notProcessed) line += ` · ${t('app.notProcessedCount', { count: fmtNumber(counts.notProcessed) })}`;
  return line;
}

// What one row of the results sheet shows; tone is null for an ok row without a message. A file
// the cancel left alone is neither done nor failed.
export function resultRow(r) {
  const ok = !!r?.ok;
  const skipped = !ok && r?.message === 'CANCELLED';
  const message = ok && !r?.message ? '' : resultMessage(r?.message);
  return {
    mark: ok ? '✓' : skipped ? '–' : '✗',
    name: baseName(r?.output || r?.path),
    message,
    tone: message ? (ok || skipped ? 'muted' : 'bad') : null,
    output: typeof r?.output === 'string' && r.output ? r.output : null,
  };
}

// The files a finished job made, in result order, each once.
export function outputsOf(results) {
  const seen = new Set();
  for (const r of results ?? []) {
    if (r?.ok !== false && typeof r?.output === 'string' && r.output) seen.add(r.output);
  }
  return [...seen];
}

// The rows a command's answer gives: most answer a list of results, a rendered copy answers one.
export function asResults(answer) {
  if (Array.isArray(answer)) return answer;
  return answer && typeof answer === 'object' ? [answer] : [];
}

export const PROGRESS_START = Object.freeze({ fraction: 0, line: '…', done: -1, total: -1 });

// The next state of the progress dialog for one "progress" payload. Within one pass (same total)
// an event older than the one shown is dropped so the bar never runs backwards; a new total is a
// new pass (the geotag video pass) and starts over. A payload that is not a progress record
// changes nothing.
export function nextProgress(state, p) {
  const done = Number(p?.done);
  const total = Number(p?.total);
  if (!Number.isFinite(done) || !Number.isFinite(total) || done < 0 || total < 0) return state;
  if (state && total === state.total && done < state.done) return state;
  const fraction = total > 0 ? Math.min(1, done / total) : 0;
  const name = typeof p.name === 'string' ? p.name : '';
  const line = name ? `${fmtNumber(done + 1)}/${fmtNumber(total)} · ${name}` : '';
  return { fraction, line, done, total };
}

// ---------------------------------------------------------------------------------------
// Shared pieces of tool dialogs

export function field(label, control, hint) {
  return h('label.tool-field', h('span.tool-field-label', label), control, hint ? h('span.hint', hint) : null);
}

export function radioOption(name, value, title, hint, checked = false, onchange = null) {
  return h('label.radio-option',
    h('input', { type: 'radio', name, value, checked, onchange }),
    h('span.radio-text', h('strong', title), hint ? h('span.muted', hint) : null));
}

// ---------------------------------------------------------------------------------------
// Job runner

let running = false;

// Runs one command call (`job`, a function returning its promise) behind a progress dialog and
// shows its per-file results. `outputs`: the job makes new files. `after`: awaited before the
// results show (most tools refresh the written files). Answers the results, or null when the
// command failed.
export async function runJob(title, job, { outputs = false, after } = {}) {
  // A promise would mean the command already runs, before the progress subscription stands.
  if (typeof job !== 'function') throw new TypeError('runJob needs a function that starts the command');
  // One job at a time: the progress events of the window cannot tell two jobs apart.
  if (running) return null;
  running = true;
  let state = PROGRESS_START;
  let finished = false;
  const bar = h('progress.job-bar', { max: 1, value: 0 });
  const line = h('div.job-line.muted.ltr', state.line);
  // A job that runs in the page (one command per file) reads `control.cancelled` between files and
  // reports through `control.progress`; a native job gets both through the "progress" event and
  // the `cancel` command.
  const control = { cancelled: false, progress: (p) => onProgress(p) };
  const askCancel = () => {
    control.cancelled = true;
    invoke('cancel', {}).catch(() => {});
  };
  const cancelButton = () => ({
    label: t('app.cancel'),
    onClick: () => {
      askCancel();
      dlg.setButtons([{ label: t('app.cancel'), disabled: true }]);
    },
  });
  const dlg = modal({
    title,
    body: h('div.job-progress', bar, line),
    buttons: [cancelButton()],
    // Escape or a click beside the dialog cannot leave a job running unseen: it cancels, and the
    // results still come.
    onClose: () => {
      if (!finished) askCancel();
    },
  });
  dlg.el.classList.add('job-dialog');
  const onProgress = (p) => {
    if (finished) return;
    const next = nextProgress(state, p);
    if (next === state) return;
    state = next;
    bar.value = state.fraction;
    line.textContent = state.line;
  };
  let stop = () => {};
  try {
    // The subscription must stand before the command runs, or its first events are lost. Without
    // it the job does not start, and its dialog must not stay behind with nothing to close it.
    try {
      stop = (await listen('progress', onProgress)) || stop;
    } catch (e) {
      finished = true;
      dlg.close();
      toast(resultMessage(typeof e === 'string' ? e : e?.message ?? String(e)), true);
      return null;
    }
    let results;
    try {
      results = await job(control);
    } catch (e) {
      finished = true;
      stop();
      dlg.close();
      toast(resultMessage(typeof e === 'string' ? e : e?.message ?? String(e)), true);
      return null;
    }
    finished = true;
    stop();
    dlg.close();
    if (after) {
      try {
        await after(results);
      } catch (e) {
        console.error('after job:', e);
      }
    }
    showResults(title, asResults(results), { outputs });
    return results;
  } finally {
    finished = true;
    stop();
    running = false;
  }
}

function dragOut(el, paths) {
  el.draggable = true;
  el.addEventListener('dragstart', (e) => {
    e.preventDefault();
    startDrag(paths);
  });
}

export function showResults(title, results, { outputs = false } = {}) {
  const counts = resultCounts(results, outputs);
  const files = outputs ? outputsOf(results) : [];
  const rows = results.map((r) => {
    const v = resultRow(r);
    const row = h(`div.result-row${v.output ? '.has-output' : ''}`, { role: 'row', title: v.output || r?.path || '' },
      h(`span.result-mark${r?.ok ? '.ok' : v.tone === 'muted' ? '.muted' : '.bad'}`, v.mark),
      h('span.result-name.ltr', v.name),
      h(`span.result-msg${v.tone ? `.${v.tone}` : ''}`, v.message));
    if (v.output) dragOut(row, [v.output]);
    return row;
  });
  const body = [];
  if (files.length) body.push(h('p.hint', t('app.dragOutHint')));
  body.push(h('div.result-summary', summaryLine(counts)));
  body.push(h('div.result-list', { role: 'table' }, rows));
  if (files.length) {
    const all = h('div.result-row.drag-all', { role: 'button' }, t('app.dragAll', { count: fmtNumber(files.length) }));
    dragOut(all, files);
    body.push(all);
  }
  const buttons = [];
  if (files.length) {
    buttons.push({ label: t('app.reveal'), onClick: () => { reveal(files[0]).catch(() => {}); } });
    buttons.push({ label: t('app.saveToFolder'), onClick: (close) => saveToFolder(files, close) });
  }
  buttons.push('spacer', { label: t('result.done'), primary: true });
  return modal({ title, sub: t('app.results'), wide: outputs, body, buttons });
}

async function saveToFolder(files, close) {
  let folder;
  try {
    folder = await dialog.open({ title: noDots(t('app.saveToFolder')), directory: true, multiple: false });
  } catch (e) {
    toast(String(e), true);
    return;
  }
  if (Array.isArray(folder)) folder = folder[0];
  if (!folder) return;
  try {
    const res = await invoke('copy_files', { paths: files, destDir: folder });
    const failed = !Array.isArray(res) || res.some((r) => !r?.ok);
    toast(t('app.savedTo', { path: folder }), failed);
  } catch (e) {
    toast(String(e), true);
    return;
  }
  close();
}
