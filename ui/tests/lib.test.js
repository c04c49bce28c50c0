// The shared page library, loaded with just enough of a window to run without one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

const url = new URL('../lib.js', import.meta.url);
globalThis.window ??= { __QUARLO__: { mediaBase: 'media://localhost/', invoke: async () => null, listen: () => () => {} } };
globalThis.document ??= { documentElement: { getAttribute: () => 'linux', dataset: { os: 'linux' } } };
const lib = existsSync(url) ? await import(url) : null;
const skip = !lib && 'lib.js not present';

test('mediaUrl percent-encodes the whole path as one component', { skip }, () => {
  const cases = [
    ['/p/a b.jpg', 'media://localhost/thumb?p=%2Fp%2Fa%20b.jpg'],
    ['/p/50%&x=1#y?.jpg', 'media://localhost/thumb?p=%2Fp%2F50%25%26x%3D1%23y%3F.jpg'],
    ['/p/été/写真.jpg', `media://localhost/thumb?p=${encodeURIComponent('/p/été/写真.jpg')}`],
    ['C:\\a+b\\c.jpg', 'media://localhost/thumb?p=C%3A%5Ca%2Bb%5Cc.jpg'],
  ];
  for (const [p, want] of cases) assert.equal(lib.mediaUrl(p), want, p);
  assert.equal(lib.mediaUrl('/p/v.mp4', 'file'), 'media://localhost/file?p=%2Fp%2Fv.mp4');
});

test('shortcut texts in this platform notation; accelerators for the menu facility', { skip }, () => {
  assert.equal(lib.keyLabel('O'), 'Ctrl+O');
  assert.equal(lib.keyLabel('O', { shift: true, alt: true }), 'Ctrl+Alt+Shift+O');
  assert.equal(lib.accel('S', { ctrl: true }), 'Ctrl+CmdOrCtrl+S');
  assert.equal(lib.accel('O', { shift: true }), 'CmdOrCtrl+Shift+O');
  assert.equal(lib.revealKey(), 'ui.revealLinux');
});

test('result codes become texts; other messages stay as they are', { skip }, async () => {
  const i18n = await import('../i18n.js');
  i18n.setLoader(async () => ({ 'ui.readOnlyFile': 'The file is read-only or locked', 'app.unchanged': 'No change' }));
  await i18n.setLanguage('en');
  assert.equal(lib.resultMessage('READ_ONLY'), 'The file is read-only or locked');
  assert.equal(lib.resultMessage('UNCHANGED'), 'No change');
  assert.equal(lib.resultMessage('Warning: [minor] Bad IFD0 directory'), 'Warning: [minor] Bad IFD0 directory');
  assert.equal(lib.resultMessage(null), '');
});

test('imported JSON nested deeper than the native side accepts is refused, brackets in strings are text', { skip }, async () => {
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const cases = [
    [deep(200000), false],
    ['{"a":' + deep(lib.MAX_JSON_DEPTH) + '}', false],
    [deep(lib.MAX_JSON_DEPTH), true],
    [JSON.stringify({ name: '[[[[' + '['.repeat(100), fields: [['XMP:Title', '{{"\\\\']] }), true],
    [JSON.stringify({ views: [{ name: 'a"[', tags: [] }], favorites: [] }), true],
  ];
  for (const [text, ok] of cases) {
    if (ok) assert.deepEqual(lib.parseJsonLimited(text), JSON.parse(text), text.slice(0, 40));
    else assert.throws(() => lib.parseJsonLimited(text), /nesting too deep/, text.slice(0, 40));
  }
  assert.throws(() => lib.parseJsonLimited('[1,'), SyntaxError);

  const bridge = window.__QUARLO__;
  const saved = bridge.invoke;
  let file = deep(200000);
  bridge.invoke = async (cmd) => (cmd === 'read_json_file' ? file : '/p/presets.json');
  try {
    await assert.rejects(lib.importJson(), /nesting too deep/);
    file = '{"presets":[]}';
    assert.deepEqual(await lib.importJson(), { presets: [] });
  } finally {
    bridge.invoke = saved;
  }
});
