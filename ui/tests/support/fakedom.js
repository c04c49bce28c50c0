// The small document the page's Node tests run modules against: elements with attributes,
// classes, listeners, text and the simple selectors the page uses (tag, classes, id, [attr], lists
// of them), a document around a body, and a command bridge answering from a test's table. Markup
// is refused: the page builds every element through dom.js's `h`, never from HTML text.

export class Node {
  constructor(type) {
    this.nodeType = type;
    this.childNodes = [];
    this.parentNode = null;
  }
  appendChild(c) {
    c.parentNode?.childNodes.splice(c.parentNode.childNodes.indexOf(c), 1);
    c.parentNode = this;
    this.childNodes.push(c);
    return c;
  }
  // As in a browser: anything that is not a node becomes text (null shows as "null").
  append(...nodes) {
    for (const n of nodes) this.appendChild(n instanceof Node ? n : globalThis.document.createTextNode(String(n)));
  }
  remove() {
    if (!this.parentNode) return;
    this.parentNode.childNodes.splice(this.parentNode.childNodes.indexOf(this), 1);
    this.parentNode = null;
  }
  get firstChild() {
    return this.childNodes[0] ?? null;
  }
  get textContent() {
    return this.nodeType === 3 ? this.data : this.childNodes.map((c) => c.textContent).join('');
  }
  set textContent(v) {
    for (const c of [...this.childNodes]) c.remove();
    if (v !== '') this.appendChild(Object.assign(new Node(3), { data: String(v) }));
  }
}

export class Element extends Node {
  constructor(tag) {
    super(1);
    this.tagName = tag.toUpperCase();
    this.attributes = {};
    this.listeners = {};
    this.style = { setProperty: (k, v) => { this.style[k] = v; } };
    this.dataset = {};
    this.value = '';
    this.hidden = false;
    const classes = new Set();
    this.classList = {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, on = !classes.has(c)) => (on ? classes.add(c) : classes.delete(c), on),
      list: classes,
    };
  }
  set innerHTML(_) {
    throw new Error('markup parsed');
  }
  insertAdjacentHTML() {
    throw new Error('markup parsed');
  }
  setAttribute(k, v) {
    this.attributes[k] = String(v);
    if (k === 'class') for (const c of String(v).split(/\s+/)) this.classList.add(c);
  }
  getAttribute(k) {
    return this.attributes[k] ?? null;
  }
  removeAttribute(k) {
    delete this.attributes[k];
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  // Runs the element's own listeners; `extra` adds fields to the event.
  fire(type, extra = {}) {
    const event = { type, target: this, currentTarget: this, preventDefault() {}, stopImmediatePropagation() {}, ...extra };
    for (const fn of this.listeners[type] || []) fn(event);
  }
  click() {
    if (!this.disabled) this.fire('click');
  }
  focus() {
    globalThis.document.activeElement = this;
  }
  cloneNode(deep) {
    const copy = new Element(this.tagName.toLowerCase());
    for (const [k, v] of Object.entries(this.attributes)) copy.setAttribute(k, v);
    if (deep) {
      for (const c of this.childNodes) copy.appendChild(c.nodeType === 1 ? c.cloneNode(true) : globalThis.document.createTextNode(c.data));
    }
    return copy;
  }
  scrollIntoView() {}
  replaceChildren(...nodes) {
    for (const c of [...this.childNodes]) c.remove();
    this.append(...nodes);
  }
  matches(selector) {
    return selector.split(',').some((one) => {
      const s = one.trim().replace(/:not\([^)]*\)/g, '');
      const m = /^([a-z0-9-]*)((?:\.[\w-]+)*)(?:#([\w-]+))?(?:\[([\w-]+)\])?$/i.exec(s);
      if (!m) return false;
      if (m[1] && this.tagName !== m[1].toUpperCase()) return false;
      if (m[2] && !m[2].split('.').filter(Boolean).every((c) => this.classList.contains(c))) return false;
      if (m[3] && this.id !== m[3]) return false;
      if (m[4] && !(m[4] in this.attributes) && !(m[4].startsWith('data-') && this.dataset[m[4].slice(5)] != null)) return false;
      return true;
    });
  }
  querySelectorAll(selector) {
    const out = [];
    const walk = (n) => {
      for (const c of n.childNodes) {
        if (c.nodeType !== 1) continue;
        if (c.matches(selector)) out.push(c);
        walk(c);
      }
    };
    walk(this);
    return out;
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] ?? null;
  }
}

// Installs a document whose body holds the given elements; `getElementById` may be replaced for
// ids the page looks up outside the body. Answers the document.
export function installDocument({ os = 'linux', children = [], getElementById } = {}) {
  const body = new Element('body');
  const head = new Element('head');
  for (const c of children) body.appendChild(c);
  const doc = {
    body,
    head,
    activeElement: null,
    documentElement: { getAttribute: () => os, setAttribute() {}, dataset: { os } },
    createElement: (t) => new Element(t),
    createElementNS: (_, t) => new Element(t),
    createTextNode: (s) => Object.assign(new Node(3), { data: s }),
    getElementById: getElementById ?? ((id) => body.querySelector(`#${id}`)),
    querySelector: (s) => body.querySelector(s),
    querySelectorAll: (s) => body.querySelectorAll(s),
  };
  globalThis.document = doc;
  return doc;
}

// The window's command bridge: each call is recorded in `calls`; the answer comes from
// answers()[command], a value or a function of the arguments, and an Error there rejects with its
// message, as a failing command does.
export function installBridge(answers, { calls = [], extra = {} } = {}) {
  globalThis.window = {
    addEventListener() {},
    ...extra,
    __QUARLO__: {
      mediaBase: 'media://localhost/',
      invoke: async (command, args) => {
        calls.push([command, args]);
        const a = answers()[command];
        const v = typeof a === 'function' ? a(args) : a;
        if (v instanceof Error) throw v.message;
        return v;
      },
      listen: () => () => {},
    },
  };
  return calls;
}
