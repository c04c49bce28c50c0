// The translation tables against each other and against the page's sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..');
const I18N = join(UI, 'i18n');

function readTable(file) {
  const bytes = readFileSync(join(I18N, file));
  assert.ok(!(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf), `${file}: starts with a byte order mark`);
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const obj = JSON.parse(text);
  assert.ok(obj && typeof obj === 'object' && !Array.isArray(obj), `${file}: not one JSON object`);
  return obj;
}

const placeholders = (s) => [...new Set(s.match(/\{[A-Za-z0-9_]+\}/g) || [])].sort();

const EN = readTable('en.json');
const GROUPS = new Set(Object.keys(EN).map((k) => k.split('.')[0]));

function* sources(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) {
      if (name !== 'tests' && name !== 'vendor' && name !== 'i18n') yield* sources(p);
    } else if (/\.(js|html)$/.test(name)) yield p;
  }
}

test('English texts are well formed keys with plain, non-empty text', () => {
  for (const [k, v] of Object.entries(EN)) {
    assert.match(k, /^[a-z]+\.[a-z][a-zA-Z0-9]*(\.[a-z][a-zA-Z0-9]*)*$/, k);
    assert.equal(typeof v, 'string', k);
    assert.ok(v.trim(), `${k}: empty`);
    assert.ok(!/<[a-z/!]/i.test(v), `${k}: holds markup`);
  }
});

test('every language has exactly the English keys, placeholders and trailing ellipses', () => {
  const files = readdirSync(I18N).filter((f) => f.endsWith('.json'));
  assert.ok(files.includes('en.json'));
  for (const file of files) {
    const table = readTable(file);
    const missing = Object.keys(EN).filter((k) => !(k in table));
    const extra = Object.keys(table).filter((k) => !(k in EN));
    assert.deepEqual(missing, [], `${file}: missing keys`);
    assert.deepEqual(extra, [], `${file}: keys English does not have`);
    for (const [k, en] of Object.entries(EN)) {
      const v = table[k];
      assert.equal(typeof v, 'string', `${file} ${k}`);
      assert.ok(v.trim(), `${file} ${k}: empty`);
      assert.deepEqual(placeholders(v), placeholders(en), `${file} ${k}: placeholders`);
      assert.equal(v.endsWith('…'), en.endsWith('…'), `${file} ${k}: trailing "…"`);
    }
  }
});

test('every key the page uses exists in English', () => {
  const used = new Map();
  const note = (key, file) => {
    if (!used.has(key)) used.set(key, file);
  };
  for (const file of sources(UI)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\bt\(\s*['"`]([^'"`$]+)['"`]/g)) note(m[1], file);
    for (const m of text.matchAll(/data-i18n(?:-title|-placeholder)?=["']([^"']+)["']/g)) note(m[1], file);
    // Keys handed around as values (labels of menus, sources, sections) are literals too.
    for (const m of text.matchAll(/['"]([a-z]+)\.([a-z][a-zA-Z0-9]*(?:\.[a-z][a-zA-Z0-9]*)*)['"]/g)) {
      if (GROUPS.has(m[1]) && !/\.(js|json|css|html)$/.test(m[0].slice(1, -1))) note(`${m[1]}.${m[2]}`, file);
    }
  }
  assert.ok(used.size > 50, 'the scan found the page sources');
  const unknown = [...used].filter(([k]) => !(k in EN)).map(([k, f]) => `${k} (${f.slice(UI.length + 1)})`);
  assert.deepEqual(unknown, []);
});
