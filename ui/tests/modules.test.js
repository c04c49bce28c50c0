// The declared feature modules: each one loads, and one that fails is reported, not dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installDocument, installBridge } from './support/fakedom.js';

installDocument();
installBridge(() => ({}));

const { FEATURES, loadFeatures, loadFailures } = await import('../modules.js');

test('a module that fails to load is logged and recorded, and the others still load', async () => {
  const logged = [];
  const error = console.error;
  console.error = (...a) => logged.push(a.map(String).join(' '));
  globalThis.__errors = [];
  try {
    const good = { open: () => {} };
    const mods = await loadFeatures({
      good: async () => good,
      broken: async () => { throw new SyntaxError('Unexpected token \'}\''); },
    });
    assert.equal(mods.good, good);
    assert.equal(mods.broken, null);
    assert.deepEqual(loadFailures, [{ name: 'broken', error: 'Unexpected token \'}\'' }]);
    assert.deepEqual(globalThis.__errors, ['page module broken failed to load: Unexpected token \'}\'']);
    assert.equal(logged.length, 1);
    assert.match(logged[0], /broken/);
  } finally {
    console.error = error;
    delete globalThis.__errors;
    loadFailures.length = 0;
  }
});

test('every declared feature module loads', async () => {
  const mods = await loadFeatures();
  assert.deepEqual(loadFailures, []);
  assert.deepEqual(Object.keys(mods).sort(), Object.keys(FEATURES).sort());
  for (const [name, mod] of Object.entries(mods)) assert.ok(mod && typeof mod === 'object', name);
});
