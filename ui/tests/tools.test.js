// The job runner's rules (counts, the summary line, result texts, progress state) and the tool
// registry, with just enough of a window to load the module without one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { installDocument, installBridge } from './support/fakedom.js';

installDocument();
installBridge(() => ({}));

const EN = JSON.parse(readFileSync(new URL('../i18n/en.json', import.meta.url), 'utf8'));
const i18n = await import('../i18n.js');
i18n.setLoader(async () => EN);
await i18n.setLanguage('en');
const tools = await import('../tools.js');
const jobs = await import('../jobs.js');

const ok = (path, extra = {}) => ({ path, ok: true, changed: true, output: null, message: '', ...extra });
const bad = (path, message) => ({ path, ok: false, changed: false, output: null, message });

test('counts: in-place jobs split updated and unchanged, jobs that make files count every success', () => {
  const cancelledAfterThree = [
    ...['/a/1.jpg', '/a/2.jpg', '/a/3.jpg'].map((p) => ok(p)),
    ...Array.from({ length: 7 }, (_, i) => bad(`/a/${i + 4}.jpg`, 'CANCELLED')),
  ];
  const cases = [
    ['empty', [], false, { updated: 0, unchanged: 0, failed: 0, notProcessed: 0 }],
    ['cancelled after the third of ten', cancelledAfterThree, false, { updated: 3, unchanged: 0, failed: 0, notProcessed: 7 }],
    ['cancelled clean copies after a failure', [ok('/a', { output: '/o/a.jpg' }), bad('/b', 'EXISTS'), bad('/c', 'CANCELLED')], true,
      { updated: 1, unchanged: 0, failed: 1, notProcessed: 1 }],
    ['a failure whose text only mentions a cancel', [bad('/a', 'cancelled'), bad('/b', 'CANCELLED: by the user')], false,
      { updated: 0, unchanged: 0, failed: 2, notProcessed: 0 }],
    ['mixed in place', [ok('/a'), ok('/b', { changed: false, message: 'UNCHANGED' }), bad('/c', 'READ_ONLY')], false,
      { updated: 1, unchanged: 1, failed: 1, notProcessed: 0 }],
    ['clean copies ok but not changed', [ok('/a', { changed: false, output: '/o/a.jpg' }), ok('/b', { changed: false, output: '/o/b.jpg' })], true,
      { updated: 2, unchanged: 0, failed: 0, notProcessed: 0 }],
    ['new files with a failure', [ok('/a', { output: '/o/a.jpg' }), bad('/b', 'EXISTS')], true, { updated: 1, unchanged: 0, failed: 1, notProcessed: 0 }],
  ];
  for (const [name, results, makesFiles, want] of cases) {
    assert.deepEqual(jobs.resultCounts(results, makesFiles), want, name);
  }
});

test('summary line names unchanged, failed and not processed only when there are some', () => {
  const cases = [
    [{ updated: 3, unchanged: 0, failed: 0 }, '✓ 3 updated'],
    [{ updated: 0, unchanged: 0, failed: 0 }, '✓ 0 updated'],
    [{ updated: 3, unchanged: 0, failed: 7 }, '✓ 3 updated · ✗ 7 failed'],
    [{ updated: 513, unchanged: 0, failed: 0, notProcessed: 1487 }, '✓ 513 updated · 1,487 not processed'],
    [{ updated: 1, unchanged: 2, failed: 3, notProcessed: 4 }, '✓ 1 updated · 2 unchanged · ✗ 3 failed · 4 not processed'],
    [{ updated: 1, unchanged: 2, failed: 0 }, '✓ 1 updated · 2 unchanged'],
    [{ updated: 1234, unchanged: 5, failed: 1 }, '✓ 1,234 updated · 5 unchanged · ✗ 1 failed'],
  ];
  for (const [counts, want] of cases) assert.equal(jobs.summaryLine(counts), want);
});

test('result codes become their texts; details, warnings and error texts stay as they are', () => {
  const cases = [
    ['UNCHANGED', 'No change'],
    ['CANCELLED', 'Cancelled'],
    ['NO_MATCH', EN['gpx.noMatch']],
    ['NO_DATE', 'No date taken found, name kept'],
    ['EXISTS', EN['app.exists']],
    ['EXIFTOOL_NOT_FOUND', 'ExifTool not found'],
    ['READ_ONLY', EN['ui.readOnlyFile']],
    ['BACKUP_FAILED: Permission denied (os error 13)', 'BACKUP_FAILED: Permission denied (os error 13)'],
    ['Warning: No writable tags set from /p/a.jpg', 'Warning: No writable tags set from /p/a.jpg'],
    ['cancelled', 'cancelled'],
    ['', ''],
    [null, ''],
  ];
  for (const [code, want] of cases) assert.equal(jobs.resultMessage(code), want, String(code));
});

test('a results row shows the output name when there is one and marks failures', () => {
  const cases = [
    [ok('/p/a.jpg'), { mark: '✓', name: 'a.jpg', message: '', tone: null, output: null }],
    [ok('/p/a.jpg', { changed: false, message: 'UNCHANGED' }), { mark: '✓', name: 'a.jpg', message: 'No change', tone: 'muted', output: null }],
    [ok('/p/a.jpg', { output: '/out/a-1.jpg' }), { mark: '✓', name: 'a-1.jpg', message: '', tone: null, output: '/out/a-1.jpg' }],
    [bad('/p/b.jpg', 'CANCELLED'), { mark: '–', name: 'b.jpg', message: 'Cancelled', tone: 'muted', output: null }],
    [bad('/p/c.jpg', 'BACKUP_FAILED: No space left on device (os error 28)'),
      { mark: '✗', name: 'c.jpg', message: 'BACKUP_FAILED: No space left on device (os error 28)', tone: 'bad', output: null }],
    [bad('/p/d.jpg', ''), { mark: '✗', name: 'd.jpg', message: '', tone: null, output: null }],
  ];
  for (const [r, want] of cases) assert.deepEqual(jobs.resultRow(r), want, r.message || r.path);
});

test('outputs: the files a job made, once each, without failed ones', () => {
  const results = [
    ok('/a.jpg', { output: '/o/a.jpg' }),
    ok('/b.jpg'),
    bad('/c.jpg', 'Error: bad'),
    { ...bad('/d.jpg', 'Error: half'), output: '/o/d.jpg' },
    ok('/a.jpg', { output: '/o/a.jpg' }),
    ok('/e.jpg', { output: '/o/e.jpg' }),
  ];
  assert.deepEqual(jobs.outputsOf(results), ['/o/a.jpg', '/o/e.jpg']);
  assert.deepEqual(jobs.outputsOf(null), []);
});

test('a command answering one result shows one row; anything else shows none', () => {
  const one = ok('/a.jpg', { output: '/o/a.jpg' });
  assert.deepEqual(jobs.asResults([one]), [one]);
  assert.deepEqual(jobs.asResults(one), [one]);
  for (const v of [null, undefined, 'done', 3]) assert.deepEqual(jobs.asResults(v), [], String(v));
});

test('progress: each event moves the bar, a stale event of the same pass is dropped, the final event empties the line', () => {
  let s = jobs.PROGRESS_START;
  assert.equal(s.fraction, 0);
  assert.equal(s.line, '…');
  const steps = [
    [{ done: 0, total: 4, name: 'a.jpg' }, 0, '1/4 · a.jpg'],
    [{ done: 2, total: 4, name: 'c.jpg' }, 0.5, '3/4 · c.jpg'],
    [{ done: 1, total: 4, name: 'b.jpg' }, 0.5, '3/4 · c.jpg'],
    [{ done: 3, total: 4, name: 'd.jpg' }, 0.75, '4/4 · d.jpg'],
    [{ done: 4, total: 4, name: '' }, 1, ''],
    // a second pass of the same job (geotag's videos) starts over with its own total
    [{ done: 0, total: 2, name: 'v.mp4' }, 0, '1/2 · v.mp4'],
    [{ done: 'x', total: 2, name: 'w.mp4' }, 0, '1/2 · v.mp4'],
    [null, 0, '1/2 · v.mp4'],
    [{ done: -1, total: 2, name: 'w.mp4' }, 0, '1/2 · v.mp4'],
  ];
  for (const [p, fraction, line] of steps) {
    s = jobs.nextProgress(s, p);
    assert.equal(s.fraction, fraction, JSON.stringify(p));
    assert.equal(s.line, line, JSON.stringify(p));
  }
});

test('progress: an empty batch sits at zero, numbers are formatted, the bar never passes full', () => {
  assert.deepEqual(jobs.nextProgress(jobs.PROGRESS_START, { done: 0, total: 0, name: '' }),
    { fraction: 0, line: '', done: 0, total: 0 });
  assert.equal(jobs.nextProgress(jobs.PROGRESS_START, { done: 999, total: 1200, name: 'x.jpg' }).line, '1,000/1,200 · x.jpg');
  assert.equal(jobs.nextProgress(jobs.PROGRESS_START, { done: 5, total: 4, name: '' }).fraction, 1);
});

test('subtitle: the name of one file, the count of several', () => {
  assert.equal(jobs.subtitleFor(['/p/one photo.jpg']), 'one photo.jpg');
  assert.equal(jobs.subtitleFor(['/p/a.jpg', '/q/b.jpg', '/q/c.jpg']), '3 selected');
  assert.equal(jobs.baseName('C:\\p\\x.jpg'), 'x.jpg');
  assert.equal(jobs.baseName('/p/folder/'), 'folder');
});

test('registry: every tool has its page; a registered opener takes over and gets its own copy of the paths', async () => {
  for (const id of tools.TOOL_IDS) assert.equal(tools.hasTool(id), true, `${id} has its page`);
  assert.equal(tools.hasTool('nope'), false);
  assert.equal(await tools.openTool('nope', ['/p/a.jpg']), false, 'an unknown tool does not open');
  assert.throws(() => tools.registerTool('nope', () => {}), /unknown tool/);
  assert.throws(() => tools.registerTool('location', null), /open function/);

  const calls = [];
  tools.registerTool('location', (paths, options) => calls.push([paths, options]));
  assert.equal(tools.hasTool('location'), true);
  const given = ['/p/a.jpg', '/p/b.jpg'];
  assert.equal(await tools.openTool('location', given, { template: 'x' }), true);
  assert.deepEqual(calls, [[given, { template: 'x' }]]);
  assert.notEqual(calls[0][0], given, 'the tool gets its own copy of the list');

  assert.equal(await tools.openTool('location', []), false, 'no files, no tool');
  assert.equal(calls.length, 1);

  tools.registerTool('export', () => {
    throw new Error('broken page');
  });
  assert.equal(await tools.openTool('export', ['/p/a.jpg']), false, 'a failing tool reports instead of throwing');
});

test('a job whose progress subscription fails closes its dialog, reports and starts nothing', async () => {
  const bridge = window.__QUARLO__;
  const listen = bridge.listen;
  bridge.listen = () => Promise.reject('the window has no event channel');
  let started = 0;
  try {
    const before = document.body.querySelectorAll('.backdrop').length;
    const answer = await jobs.runJob('Erase', async () => {
      started++;
      return [];
    });
    assert.equal(answer, null);
    assert.equal(started, 0, 'the command does not run without its progress subscription');
    assert.equal(document.body.querySelectorAll('.backdrop').length, before, 'no dialog stays open');
    bridge.listen = listen;
    await jobs.runJob('Erase', async () => {
      started++;
      return [];
    });
    assert.equal(started, 1, 'the next job runs');
  } finally {
    bridge.listen = listen;
  }
});

test('a job run in the page sees a cancel between its files and reports its progress', async () => {
  const bridge = window.__QUARLO__;
  const invoke = bridge.invoke;
  const asked = [];
  bridge.invoke = async (cmd) => { asked.push(cmd); return null; };
  try {
    const seen = [];
    const results = await jobs.runJob('Watermark', async (job) => {
      const out = [];
      for (const [i, path] of ['/p/a.jpg', '/p/b.jpg', '/p/c.jpg'].entries()) {
        if (job.cancelled) {
          out.push({ path, ok: false, changed: false, output: null, message: 'CANCELLED' });
          continue;
        }
        job.progress({ done: i, total: 3, name: path });
        const dlg = document.body.querySelectorAll('.job-dialog').at(-1);
        const bar = dlg.querySelectorAll('.job-bar').at(-1);
        seen.push(bar?.value);
        if (i === 0) dlg.querySelectorAll('button').at(-1).click();
        out.push({ path, ok: true, changed: true, output: path + '.out', message: '' });
      }
      return out;
    });
    assert.deepEqual(results.map((r) => r.message), ['', 'CANCELLED', 'CANCELLED']);
    assert.deepEqual(asked.filter((c) => c === 'cancel'), ['cancel'], 'native work is asked to stop too');
    assert.equal(seen.length, 1);
    assert.ok(seen[0] >= 0, 'the bar follows the page job');
  } finally {
    bridge.invoke = invoke;
  }
});

