// The shared page library; skipped until the shell's module is in the tree.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

const url = new URL('../lib.js', import.meta.url);
const lib = existsSync(url) ? await import(url).catch(() => null) : null;

test('mediaUrl percent-encodes the whole path as one component', { skip: !lib?.mediaUrl && 'lib.js not present' }, () => {
  const base = lib.mediaUrl('/a', 'thumb').replace(/\/thumb\?p=.*$/, '');
  assert.ok(!base.endsWith('/'));
  const cases = [
    ['/p/a b.jpg', '/thumb?p=%2Fp%2Fa%20b.jpg'],
    ['/p/50%&x=1#y?.jpg', '/thumb?p=%2Fp%2F50%25%26x%3D1%23y%3F.jpg'],
    ['/p/été/写真.jpg', `/thumb?p=${encodeURIComponent('/p/été/写真.jpg')}`],
  ];
  for (const [p, tail] of cases) assert.equal(lib.mediaUrl(p), base + tail, p);
  assert.equal(lib.mediaUrl('/p/v.mp4', 'file'), `${base}/file?p=%2Fp%2Fv.mp4`);
});
