// Rename by date: a pattern (chips, tokens or typed), a prefix and two options give a plan that
// is recomputed on every change and shown as old and new names; Rename carries the plan out and
// the browser follows the files to their new names.

import { invoke } from '../lib.js';
import { h, modal, toast } from '../dom.js';
import { t } from '../i18n.js';
import { settings } from '../settings.js';
import { runJob, subtitleFor, field, baseName } from '../jobs.js';
import { renameItems } from '../state.js';

export const PATTERNS = Object.freeze(['YYYY-MM-DD_HH-mm-ss', 'YYYYMMDD_HHmmss', 'YYYY-MM-DD HH.mm.ss', 'YYYY-MM-DD']);
export const TOKENS = Object.freeze([['YYYY'], ['MM'], ['DD'], ['HH'], ['mm'], ['ss'], ['{name}', 'ui.originalName'], ['{n:3}', 'ui.counter']]);
export const PREFIX_LIMIT = 40;

// Numbers the plan requests so that only the answer to the latest one is shown: answers to
// earlier requests can arrive after it.
export function planRequests() {
  let latest = 0;
  return {
    next: () => ++latest,
    isLatest: (n) => n === latest,
  };
}

// The arguments of one plan request; an empty pattern keeps the names.
export function planArgs(paths, { pattern, prefix, keepOriginal, fallback }) {
  return {
    paths,
    pattern: pattern ? pattern : '{name}',
    prefix: String(prefix ?? '').slice(0, PREFIX_LIMIT),
    keepOriginal: !!keepOriginal,
    fallback: !!fallback,
  };
}

// A token typed in at the cursor, replacing the selection; the cursor ends after it.
export function insertToken(value, start, end, token) {
  const s = String(value ?? '');
  const a = Math.max(0, Math.min(start ?? s.length, s.length));
  const b = Math.max(a, Math.min(end ?? a, s.length));
  return { value: s.slice(0, a) + token + s.slice(b), cursor: a + token.length };
}

export const hasNewName = (plan) => (plan ?? []).some((e) => typeof e?.to === 'string' && e.to);

// The records to move after applying: every renamed file, from its old path to its new one.
export function movedPairs(results) {
  return (results ?? []).filter((r) => r?.ok && r.changed && typeof r.output === 'string' && r.output).map((r) => [r.path, r.output]);
}

export function open(paths) {
  const requests = planRequests();
  let plan = [];
  const input = h('input.rename-pattern.ltr', {
    type: 'text', spellcheck: false, value: settings.get('renamePattern') || PATTERNS[0], oninput: () => changed(),
  });
  const prefix = h('input.rename-prefix.ltr', { type: 'text', spellcheck: false, maxLength: PREFIX_LIMIT, oninput: () => changed() });
  const keep = h('input', { type: 'checkbox', checked: false, onchange: () => changed() });
  const fallback = h('input', { type: 'checkbox', checked: true, onchange: () => changed() });
  const chips = PATTERNS.map((p) => h('button.chip.ltr', {
    type: 'button', dataset: { pattern: p },
    onclick: () => {
      input.value = p;
      changed();
    },
  }, p));
  const tokens = TOKENS.map(([token, key]) => h('button.chip.token.ltr', {
    type: 'button', dataset: { token },
    // The field keeps its cursor and selection while the button is pressed.
    onmousedown: (e) => e.preventDefault(),
    onclick: () => {
      const next = insertToken(input.value, input.selectionStart, input.selectionEnd, token);
      input.value = next.value;
      input.focus();
      input.setSelectionRange?.(next.cursor, next.cursor);
      changed();
    },
  }, key ? t(key) : token));
  const rows = h('tbody');
  const draw = () => {
    for (const c of chips) c.classList.toggle('active', c.dataset.pattern === input.value);
    rows.replaceChildren(...plan.map((e) => h('tr',
      h('td.ltr', baseName(e.from)),
      e.to ? h('td.ltr', h('strong', baseName(e.to))) : h('td.muted', t('rename.noDate')))));
  };
  const changed = async () => {
    draw();
    const n = requests.next();
    const args = planArgs([...paths], { pattern: input.value, prefix: prefix.value, keepOriginal: keep.checked, fallback: fallback.checked });
    let got;
    try {
      got = await invoke('rename_plan', args);
    } catch (e) {
      // A failed plan leaves the table as it was.
      console.error('rename_plan:', e);
      return;
    }
    if (!requests.isLatest(n) || !Array.isArray(got)) return;
    plan = got;
    draw();
  };

  const run = (close) => {
    if (!hasNewName(plan)) {
      toast(t('app.nothingToDo'), true);
      return;
    }
    settings.set('renamePattern', input.value);
    close();
    const whole = plan;
    runJob(t('app.toolRename'), () => invoke('rename_apply', { plan: whole }), { after: (results) => renameItems(movedPairs(results)) });
  };

  const dlg = modal({
    title: t('app.toolRename'),
    sub: subtitleFor(paths),
    help: 'rename',
    wide: true,
    body: [
      h('p.hint', t('app.renameHint')),
      h('div.tool-field-label', t('rename.title')),
      h('div.chips.rename-chips', chips),
      field(t('ui.customPattern'), input),
      h('div.chips.rename-tokens', tokens),
      field(t('rename.prefix'), prefix),
      h('label.rename-opt', keep, ` ${t('rename.keep')}`),
      h('label.rename-opt', fallback, ` ${t('rename.fallback')}`),
      h('div.date-table-wrap', h('table.date-table.rename-table',
        h('thead', h('tr', h('th', t('filedate.file')), h('th', t('rename.title')))), rows)),
    ],
    buttons: [{ label: t('app.cancel') }, { label: t('app.renameRun'), primary: true, onClick: run }],
  });
  dlg.el.classList.add('rename-dialog');
  changed();
  return dlg;
}
