// The page's module graph, read from the sources: static imports, re-exports and dynamic imports
// of literal paths. Dependencies point one way (no cycle, nothing imports the composition root),
// every import names a file that exists, and every module is reachable from app.js, so a module
// nobody wires in shows up here rather than as a feature that silently is not there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ROOT = 'app.js';

function pageModules(dir = UI) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      // Vendored libraries are classic scripts that a script element loads, not modules.
      if (e.name !== 'tests' && e.name !== 'i18n' && e.name !== 'vendor') out.push(...pageModules(p));
    } else if (e.name.endsWith('.js') && e.name !== 'boot.js') out.push(relative(UI, p));
  }
  return out.sort();
}

// Comments and the insides of template literals are dropped first, so an example in a comment
// is not taken for an import.
function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

function importsOf(text) {
  const src = stripComments(text);
  const found = [];
  const patterns = [
    /^\s*import\s+(?:[\w*{}\s,$]+\s+from\s+)?['"]([^'"]+)['"]/gm,
    /^\s*export\s+(?:\*|\{[^}]*\})\s*from\s+['"]([^'"]+)['"]/gm,
    /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const re of patterns) for (const m of src.matchAll(re)) found.push(m[1]);
  // A computed path would hide an edge from this test (and a module from the declared list).
  const computed = [...src.matchAll(/\bimport\(\s*(?!['"][^'"]+['"]\s*\))/g)].length;
  return { found, computed };
}

function graph() {
  const edges = new Map();
  const problems = [];
  for (const mod of pageModules()) {
    const { found, computed } = importsOf(readFileSync(join(UI, mod), 'utf8'));
    if (computed) problems.push(`${mod}: an import() whose path is not a literal`);
    const targets = [];
    for (const spec of found) {
      if (!spec.startsWith('.')) {
        problems.push(`${mod}: imports "${spec}", which is not a page file`);
        continue;
      }
      const target = relative(UI, resolve(UI, dirname(mod), spec));
      if (!existsSync(join(UI, target))) problems.push(`${mod}: imports ${spec}, which does not exist`);
      targets.push(target);
    }
    edges.set(mod, [...new Set(targets)]);
  }
  return { edges, problems };
}

function findCycle(edges) {
  const state = new Map();
  const stack = [];
  const visit = (n) => {
    state.set(n, 'open');
    stack.push(n);
    for (const m of edges.get(n) ?? []) {
      if (state.get(m) === 'open') return [...stack.slice(stack.indexOf(m)), m];
      if (!state.has(m)) {
        const c = visit(m);
        if (c) return c;
      }
    }
    stack.pop();
    state.set(n, 'done');
    return null;
  };
  for (const n of edges.keys()) {
    if (!state.has(n)) {
      const c = visit(n);
      if (c) return c;
    }
  }
  return null;
}

test('the reader finds static, re-exported and literal dynamic imports, and flags computed ones', () => {
  const cases = [
    ["import { a } from './a.js';", ['./a.js'], 0],
    ["import * as b from \"../b.js\";\nimport './c.js';", ['../b.js', './c.js'], 0],
    ["export { h, icon } from './dom.js';\nexport * from './x.js';", ['./dom.js', './x.js'], 0],
    ["const load = () => import('./tools/edit.js');", ['./tools/edit.js'], 0],
    ["const m = await import(`./${name}.js`);", [], 1],
    ["// import { a } from './commented.js';\n/* import('./also.js') */", [], 0],
    ["const s = 'no import here'; importJson();", [], 0],
  ];
  for (const [text, want, computed] of cases) {
    const got = importsOf(text);
    assert.deepEqual(got.found.sort(), want.sort(), text);
    assert.equal(got.computed, computed, text);
  }
});

test('the cycle finder reports a loop through lazy imports and accepts a diamond', () => {
  assert.deepEqual(findCycle(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]])), ['a', 'b', 'c', 'a']);
  assert.equal(findCycle(new Map([['a', ['b', 'c']], ['b', ['d']], ['c', ['d']], ['d', []]])), null);
});

test('page imports name existing page files by literal paths', () => {
  assert.deepEqual(graph().problems, []);
});

test('page modules import one way: no cycle, and nothing imports the composition root', () => {
  const { edges } = graph();
  const cycle = findCycle(edges);
  assert.equal(cycle, null, cycle ? `import cycle: ${cycle.join(' → ')}` : '');
  const intoRoot = [...edges].filter(([, targets]) => targets.includes(ROOT)).map(([mod]) => mod);
  assert.deepEqual(intoRoot, []);
});

test('every page module is reachable from app.js', () => {
  const { edges } = graph();
  const seen = new Set([ROOT]);
  const todo = [ROOT];
  while (todo.length) for (const m of edges.get(todo.pop()) ?? []) if (!seen.has(m)) seen.add(m), todo.push(m);
  assert.deepEqual(pageModules().filter((m) => !seen.has(m)), []);
});
