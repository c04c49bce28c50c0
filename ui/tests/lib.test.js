// The shared page library, loaded with just enough of a window to run without one.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const url = new URL('../lib.js', import.meta.url);
import { installDocument, installBridge } from './support/fakedom.js';

installDocument();
// The bridge records what reaches it; a message the web view cannot copy must not.
const posted = installBridge(() => ({}));
const lib = await import(url);

test('mediaUrl percent-encodes the whole path as one component', () => {
  const cases = [
    ['/p/a b.jpg', 'media://localhost/thumb?p=%2Fp%2Fa%20b.jpg'],
    ['/p/50%&x=1#y?.jpg', 'media://localhost/thumb?p=%2Fp%2F50%25%26x%3D1%23y%3F.jpg'],
    ['/p/été/写真.jpg', `media://localhost/thumb?p=${encodeURIComponent('/p/été/写真.jpg')}`],
    ['C:\\a+b\\c.jpg', 'media://localhost/thumb?p=C%3A%5Ca%2Bb%5Cc.jpg'],
  ];
  for (const [p, want] of cases) assert.equal(lib.mediaUrl(p), want, p);
  assert.equal(lib.mediaUrl('/p/v.mp4', 'file'), 'media://localhost/file?p=%2Fp%2Fv.mp4');
});

test('the file manager is named as this platform names it', () => {
  assert.equal(lib.revealKey(), 'ui.revealLinux');
});

test('result codes become texts; other messages stay as they are', async () => {
  const i18n = await import('../i18n.js');
  i18n.setLoader(async () => ({ 'ui.readOnlyFile': 'The file is read-only or locked', 'app.unchanged': 'No change' }));
  await i18n.setLanguage('en');
  assert.equal(lib.resultMessage('READ_ONLY'), 'The file is read-only or locked');
  assert.equal(lib.resultMessage('UNCHANGED'), 'No change');
  assert.equal(lib.resultMessage('Warning: [minor] Bad IFD0 directory'), 'Warning: [minor] Bad IFD0 directory');
  assert.equal(lib.resultMessage(null), '');
});

function nested(levels, leaf = 'x') {
  const top = {};
  let cur = top;
  for (let i = 1; i < levels; i++) cur = cur.a = {};
  cur.a = leaf;
  return top;
}

test('arguments the web view cannot pass on reject at once and never reach the bridge', async () => {
  const cyclic = { name: 'x' };
  cyclic.self = cyclic;
  const cases = [
    ['a function', { value: () => 1 }, /args\.value is a function/],
    ['a symbol in a list', { paths: ['/a', Symbol('x')] }, /args\.paths\[1\] is a symbol/],
    ['a big integer', { id: 10n }, /args\.id is a bigint/],
    ['nested 40,000 deep', nested(40000), /nested more than 1000 levels deep/],
    ['an object holding itself', cyclic, /args\.self contains itself/],
    ['a function as the arguments', () => 1, /args is a function/],
  ];
  for (const [name, args, want] of cases) {
    posted.length = 0;
    await assert.rejects(lib.invoke('debug_result', args), (e) => typeof e === 'string' && /debug_result/.test(e) && want.test(e), name);
    assert.deepEqual(posted, [], name);
  }
});

test('arguments the web view copies reach the bridge unchanged', async () => {
  const shared = { k: 1 };
  const cases = [
    ['plain record', { paths: ['/a', '/b'], opts: { keepBackup: true, outputDir: null } }],
    ['the same object twice', { a: shared, b: [shared, shared] }],
    ['an undefined optional', { path: '/a', numeric: undefined }],
    ['nested to the limit', nested(1000)],
  ];
  for (const [name, args] of cases) {
    posted.length = 0;
    await lib.invoke('debug_result', args);
    assert.equal(posted.length, 1, name);
    assert.equal(posted[0][1], args, name);
  }
});
