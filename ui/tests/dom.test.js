// The element builder against a minimal document that records what was built.
import { test } from 'node:test';
import assert from 'node:assert/strict';

class Node {
  constructor(type) {
    this.nodeType = type;
    this.childNodes = [];
  }
  appendChild(c) {
    this.childNodes.push(c);
    return c;
  }
}
class Element extends Node {
  constructor(tag) {
    super(1);
    this.tagName = tag.toUpperCase();
    this.attributes = {};
    this.listeners = {};
    this.style = { setProperty: (k, v) => { this.style[k] = v; } };
    this.dataset = {};
    const classes = new Set();
    this.classList = { add: (c) => classes.add(c), contains: (c) => classes.has(c), list: classes };
  }
  set innerHTML(_) {
    throw new Error('markup parsed');
  }
  insertAdjacentHTML() {
    throw new Error('markup parsed');
  }
  setAttribute(k, v) {
    this.attributes[k] = v;
  }
  addEventListener(k, f) {
    this.listeners[k] = f;
  }
}
globalThis.document = {
  createElement: (t) => new Element(t),
  createTextNode: (s) => Object.assign(new Node(3), { data: s }),
};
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
  el.listeners.click();
  assert.equal(clicked, 1);
  assert.equal(el.style.color, 'red');
  assert.equal(el.style['--w'], '3px');
  assert.equal(el.dataset.path, '/a b');
  assert.equal(el.title, 'T');
  assert.equal(el.disabled, false);
  assert.deepEqual(el.attributes, { 'aria-pressed': 'true', multi: '' });
  assert.equal(el.childNodes[0].data, 'OK');
});
