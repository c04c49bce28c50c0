// The element builder against the fake document, which records what was built and refuses markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { installDocument } from './support/fakedom.js';

installDocument();
const { h } = await import('../dom.js');

test('children are text nodes, never markup', () => {
  const evil = '<img src=x onerror=alert(1)>';
  const el = h('div', evil, ['a', ['<b>', null, false]], 0, h('span', 'x'));
  assert.deepEqual(el.childNodes.map((c) => (c.nodeType === 3 ? c.data : c.tagName)), [evil, 'a', '<b>', '0', 'SPAN']);
});

test('the selector gives tag, classes and id; props become listeners, styles, data and attributes', () => {
  let clicked = 0;
  const el = h('button.btn.primary#ok', {
    onclick: () => clicked++, style: { color: 'red', '--w': '3px' }, dataset: { path: '/a b' },
    title: 'T', disabled: false, 'aria-pressed': 'true', hidden: null, multi: true, skipped: false, none: null,
  }, 'OK');
  assert.equal(el.tagName, 'BUTTON');
  assert.deepEqual([...el.classList.list], ['btn', 'primary']);
  assert.equal(el.id, 'ok');
  el.listeners.click[0]();
  assert.equal(clicked, 1);
  assert.equal(el.style.color, 'red');
  assert.equal(el.style['--w'], '3px');
  assert.equal(el.dataset.path, '/a b');
  assert.equal(el.title, 'T');
  assert.equal(el.disabled, false);
  assert.deepEqual(el.attributes, { 'aria-pressed': 'true', multi: '' });
  assert.equal(el.childNodes[0].data, 'OK');
});
