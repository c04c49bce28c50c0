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
