// The optional account in the page: the toolbar's account button, the Sign In dialog, the e-mail
// dialog, the profile and the Settings dialog's account section. The native side holds the
// session; the page only keeps the last state a command answered.

import { invoke } from './lib.js';
import { h, icon, modal, toast, confirmBox } from './dom.js';
import { t, lang } from './i18n.js';

// The last account state a command answered; no flags before the first answer.
export let currentAccount = { user: null };
const listeners = new Set();

function store(state) {
  if (!state || typeof state !== 'object') return;
  currentAccount = state;
  for (const fn of [...listeners]) {
    try {
      fn(currentAccount);
    } catch (e) {
      console.warn('account listener failed', e);
    }
  }
}

export function onAccountChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The peek answers at once; the state may first restore the saved session, which takes a
// network round trip, and is retried while the native side is still starting.
export async function loadAccount(tries = 4) {
  invoke('account_peek', {}).then((state) => {
    if (!currentAccount.firebase) store(state);
  }).catch(() => {});
  for (let attempt = 1; attempt <= tries; attempt++) {
    try {
      store(await invoke('account_state', {}));
      return;
    } catch (e) {
      console.warn('account_state failed', e);
      await sleep(1500 * attempt);
    }
  }
}

const ERROR_RULES = [
  [['NOT_CONFIGURED', 'OPERATION_NOT_ALLOWED'], 'acc.notSetUp'],
  [['INVALID_LOGIN_CREDENTIALS', 'INVALID_PASSWORD', 'EMAIL_NOT_FOUND'], 'acc.errCredentials'],
  [['EMAIL_EXISTS'], 'acc.errExists'],
  [['WEAK_PASSWORD'], 'acc.errWeak'],
  [['INVALID_EMAIL', 'MISSING_EMAIL'], 'acc.errEmail'],
  [['TOO_MANY_ATTEMPTS'], 'acc.errTooMany'],
];

export function errText(error) {
  const text = String(error ?? '');
  for (const [needles, key] of ERROR_RULES) {
    if (needles.some((n) => text.includes(n))) return t(key);
  }
  return `${t('acc.failed')}: ${text}`;
}

// Profile photos of the identity provider carry their size in the address ("=s96-c").
export function sizedPhoto(address, pixels) {
  if (typeof address !== 'string' || !address.startsWith('https://')) return null;
  return address.replace(/=s\d+(-c)?$/, `=s${pixels}-c`);
}

export function avatarLetter(user) {
  const source = (user?.name || '').trim() || (user?.email || '').trim();
  const first = [...source][0];
  return first ? first.toUpperCase() : '?';
}

export function providerLine(user) {
  if (user?.provider === 'password') return t('acc.viaEmail');
  return t('acc.via', { x: user?.provider === 'apple.com' ? 'Apple' : 'Google' });
}

const displayName = (user) => user.name || user.email;

const SVG = 'http://www.w3.org/2000/svg';

function svg(viewBox, paths, cls, stroke) {
  const el = document.createElementNS(SVG, 'svg');
  el.setAttribute('viewBox', viewBox);
  el.setAttribute('aria-hidden', 'true');
  el.setAttribute('class', cls);
  if (stroke) {
    el.setAttribute('fill', 'none');
    el.setAttribute('stroke', 'currentColor');
    el.setAttribute('stroke-width', '1.75');
    el.setAttribute('stroke-linecap', 'round');
    el.setAttribute('stroke-linejoin', 'round');
  }
  for (const [d, fill] of paths) {
    const p = document.createElementNS(SVG, 'path');
    p.setAttribute('d', d);
    if (fill) p.setAttribute('fill', fill);
    el.appendChild(p);
  }
  return el;
}

const appleLogo = () => svg('0 0 24 24', [[
  'M16.37 12.6c-.02-2.2 1.8-3.26 1.88-3.31-1.03-1.5-2.62-1.7-3.18-1.73-1.35-.14-2.64.8-3.33.8-.69 0-1.74-.78-2.87-.76-1.47.02-2.83.86-3.59 2.18-1.54 2.66-.39 6.6 1.1 8.76.73 1.06 1.6 2.24 2.74 2.2 1.1-.04 1.51-.71 2.84-.71 1.32 0 1.7.71 2.86.69 1.18-.02 1.93-1.08 2.65-2.14.84-1.22 1.18-2.41 1.2-2.47-.03-.01-2.29-.88-2.3-3.51zM14.2 6.13c.6-.74 1.01-1.76.9-2.78-.87.04-1.93.58-2.55 1.31-.56.65-1.05 1.69-.92 2.69.97.08 1.96-.49 2.57-1.22z',
  'currentColor']], 'brand-logo');

const googleLogo = () => svg('0 0 48 48', [
  ['M43.6 20.1H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 8 3l5.7-5.7C34 6.1 29.3 4 24 4 13 4 4 13 4 24s9 20 20 20 20-9 20-20c0-1.3-.1-2.6-.4-3.9z', '#FFC107'],
  ['M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 8 3l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z', '#FF3D00'],
  ['M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2c-2 1.5-4.5 2.4-7.2 2.4-5.2 0-9.6-3.3-11.3-7.9l-6.5 5C9.5 39.6 16.2 44 24 44z', '#4CAF50'],
  ['M43.6 20.1H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.6-.4-3.9z', '#1976D2'],
], 'brand-logo');

// Outline icons in the style of the page's own set.
const ownIcon = (name) => svg('0 0 24 24', {
  mail: [['M4 6h16v12H4z'], ['M4 7l8 6 8-6']],
  user: [['M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z'], ['M4 20a8 8 0 0 1 16 0']],
}[name].map(([d]) => [d]), 'icon', true);

const STYLE = `
.avatar{position:relative;display:inline-grid;place-items:center;flex:none;width:32px;height:32px;border-radius:50%;
  background:var(--accent);color:var(--fg-on-accent);font-weight:700;overflow:hidden;user-select:none}
.tb-account .avatar{width:22px;height:22px;font-size:11px}
.avatar.big{width:48px;height:48px;font-size:20px}
.avatar img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover}
.signin-dialog{max-width:380px}
.signin{display:flex;flex-direction:column;gap:8px}
.signin .btn{display:flex;align-items:center;justify-content:center;gap:8px;width:100%;height:34px}
.signin-apple{background:#000;color:#fff;border-color:#000}
:root[data-theme=dark] .signin-apple{background:#fff;color:#000;border-color:#fff}
@media (prefers-color-scheme:dark){:root:not([data-theme=light]) .signin-apple{background:#fff;color:#000;border-color:#fff}}
.brand-logo{width:16px;height:16px;flex:none}
.signin-note{margin:12px 0 0;font-size:12px;opacity:.7}
.email-form{display:flex;flex-direction:column;gap:10px;min-width:320px}
.email-form label{display:flex;flex-direction:column;gap:4px}
.email-form input{width:100%;box-sizing:border-box}
.email-form .links{margin:0;font-size:12px}
.email-form .status{margin:0}
.email-form .status.bad{color:var(--danger)}
.profile-head{display:flex;align-items:center;gap:12px}
.profile-head .muted,.account-row .muted{opacity:.7;font-size:12px}
.profile-head .selectable{user-select:text}
.account-row{display:flex;align-items:center;gap:10px;width:100%;text-align:start}
.account-row-text{display:flex;flex-direction:column;flex:1;min-width:0}
`;

function ensureStyle() {
  if (!document.getElementById?.('accountStyle') && document.head) {
    document.head.appendChild(h('style#accountStyle', STYLE));
  }
}

function avatar(user, big) {
  ensureStyle();
  const el = h(`span.avatar${big ? '.big' : ''}`, { 'aria-hidden': 'true' }, avatarLetter(user));
  const src = sizedPhoto(user?.photo, big ? 144 : 96);
  if (src) {
    const img = h('img', { src, alt: '', referrerpolicy: 'no-referrer', draggable: false,
      onerror: () => img.remove() });
    el.appendChild(img);
  }
  return el;
}

async function signInWith(provider, button, after) {
  // A browser flow waits for the user there; the dialog's closing ends that wait natively.
  let waiting = null;
  if (provider === 'google.com' || (provider === 'apple.com' && currentAccount.appleWeb)) {
    waiting = modal({
      title: t(provider === 'google.com' ? 'acc.google' : 'acc.apple'),
      body: [h('p', t('acc.waiting'))],
      buttons: [{ label: t('app.cancel') }],
      onClose: () => {
        invoke('account_cancel', {}).catch(() => {});
      },
    });
  }
  button.disabled = true;
  try {
    store(await invoke('account_sign_in', { provider, lang }));
    after?.();
  } catch (e) {
    if (!String(e).includes('CANCELLED')) toast(errText(e), true);
  } finally {
    button.disabled = false;
    waiting?.close();
  }
}

export function signInButtons(after) {
  ensureStyle();
  const a = currentAccount;
  const row = h('div.signin');
  if (a.apple) {
    const apple = h('button.btn.signin-apple', { type: 'button', onclick: () => signInWith('apple.com', apple, after) },
      appleLogo(), h('span', t('acc.apple')));
    row.appendChild(apple);
  }
  const google = h('button.btn.signin-google', {
    type: 'button', disabled: !a.google, title: a.google ? null : t('acc.notSetUp'),
    onclick: () => signInWith('google.com', google, after),
  }, googleLogo(), h('span', t('acc.google')));
  row.appendChild(google);
  if (a.email) {
    row.appendChild(h('button.btn.signin-email', { type: 'button', onclick: () => emailSignIn(after) },
      ownIcon('mail'), h('span', t('acc.email'))));
  }
  return row;
}

export function emailSignIn(after) {
  ensureStyle();
  let create = false;
  let busy = false;
  let open = true;
  const email = h('input', { type: 'email', autocomplete: 'email', placeholder: t('acc.emailField'),
    'aria-label': t('acc.emailField') });
  const password = h('input', { type: 'password', autocomplete: 'current-password',
    placeholder: t('acc.password'), 'aria-label': t('acc.password') });
  const status = h('p.status', { role: 'status', hidden: true });
  const toggle = h('a', { href: '#', onclick: (e) => {
    e.preventDefault();
    create = !create;
    say(null);
    redraw();
  } });
  const forgot = h('a', { href: '#', onclick: (e) => {
    e.preventDefault();
    reset();
  } }, t('acc.forgot'));
  // Two fields: the browser's implicit submission does not apply, so Enter is handled here.
  const onEnter = (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  };
  email.addEventListener('keydown', onEnter);
  password.addEventListener('keydown', onEnter);
  const form = h('form.email-form', { onsubmit: (e) => {
    e.preventDefault();
    submit();
  } },
  h('label', h('span', t('acc.emailField')), email),
  h('label', h('span', t('acc.password')), password),
  h('p.links', toggle, ' · ', forgot),
  status);

  const dlg = modal({ title: t('acc.emailTitle'), body: form, onClose: () => { open = false; } });

  function say(text, bad = false) {
    status.hidden = text == null;
    status.textContent = text ?? '';
    if (bad) status.classList.add('bad');
    else status.classList.remove('bad');
  }
  function redraw() {
    toggle.textContent = t(create ? 'acc.toSignIn' : 'acc.toCreate');
    password.setAttribute('autocomplete', create ? 'new-password' : 'current-password');
    dlg.setButtons([
      { label: t('app.cancel') },
      { label: t(create ? 'acc.create' : 'acc.signIn'), primary: true, disabled: busy, onClick: () => submit() },
    ]);
  }
  async function reset() {
    const trimmed = email.value.trim();
    if (!trimmed) {
      say(t('acc.needEmail'), true);
      return;
    }
    try {
      await invoke('account_reset_password', { email: email.value, lang });
      say(t('acc.resetSent', { x: trimmed }));
    } catch (e) {
      say(errText(e), true);
    }
  }
  async function submit() {
    if (busy) return;
    if (!email.value.trim()) {
      say(t('acc.needEmail'), true);
      return;
    }
    busy = true;
    redraw();
    try {
      store(await invoke('account_email', { email: email.value, password: password.value, create }));
      dlg.close();
      after?.();
    } catch (e) {
      say(errText(e), true);
    } finally {
      busy = false;
      if (open) redraw();
    }
  }
  redraw();
  return dlg;
}

export function openSignIn() {
  let dlg = null;
  const buttons = signInButtons(() => dlg?.close());
  dlg = modal({
    title: t('acc.signInTitle'),
    help: 'account',
    body: [buttons, h('p.signin-note', t('acc.note'))],
    buttons: [{ label: t('app.cancel') }],
  });
  dlg.el.classList.add('signin-dialog');
  return dlg;
}

export function accountButton(cls) {
  const a = currentAccount;
  const user = a.user;
  if (!a.firebase && !user) return null;
  const spec = `button.tb-btn.tb-account${cls ? `.${cls}` : ''}`;
  if (user) {
    const title = `${t('acc.profile')}: ${displayName(user)}`;
    return h(spec, { type: 'button', title, 'aria-label': title, onclick: () => openProfile() }, avatar(user, false));
  }
  const title = t('acc.signInTitle');
  return h(spec, { type: 'button', title, 'aria-label': title, onclick: () => openSignIn() }, ownIcon('user'));
}

export function accountSettings(redraw) {
  const user = currentAccount.user;
  if (!user) return null;
  return h('div.field#settingsAccount',
    h('label', t('acc.title')),
    h('button.account-row', { type: 'button', onclick: () => openProfile(redraw) },
      avatar(user, false),
      h('span.account-row-text', h('strong', displayName(user)), h('span.muted', user.email)),
      icon('chevron')));
}

async function signOut(profile, redraw) {
  if (!(await confirmBox(t('acc.signOutQ'), t('acc.signOutMsg'), t('acc.signOut')))) return;
  try {
    store(await invoke('account_sign_out', {}));
  } catch (e) {
    toast(String(e), true);
    return;
  }
  profile.close();
  toast(t('acc.signedOut'));
  redraw?.();
}

// Answers the typed password (also an empty one), or null when the dialog is closed otherwise.
function askPassword() {
  return new Promise((resolve) => {
    let answer = null;
    let dlg = null;
    const field = h('input', { type: 'password', autocomplete: 'current-password',
      placeholder: t('acc.password'), 'aria-label': t('acc.password') });
    const done = () => {
      answer = field.value;
      dlg.close();
    };
    const form = h('form', { onsubmit: (e) => {
      e.preventDefault();
      done();
    } }, h('p', t('acc.passwordConfirm')), h('label', h('span', t('acc.password')), field));
    dlg = modal({
      title: t('acc.delete'),
      body: form,
      onClose: () => resolve(answer),
      buttons: [{ label: t('app.cancel') }, { label: t('acc.delete'), danger: true, onClick: done }],
    });
  });
}

function alertBox(title, text) {
  modal({ title, body: [h('p', text)], buttons: [{ label: t('result.done'), primary: true }] });
}

async function deleteAccount(profile, redraw) {
  if (!(await confirmBox(t('acc.deleteQ'), t('acc.deleteMsg'), t('acc.delete'), true))) return;
  let password = null;
  for (;;) {
    try {
      store(await invoke('account_delete', { lang, password }));
    } catch (e) {
      // An old e-mail sign-in must be confirmed with the password, asked for once.
      if (String(e).includes('NEEDS_PASSWORD') && password === null) {
        password = await askPassword();
        if (password === null) return;
        continue;
      }
      alertBox(t('acc.deleteFailed'), errText(e));
      return;
    }
    profile.close();
    alertBox(t('acc.deleted'), t('acc.deletedMsgWeb'));
    redraw?.();
    return;
  }
}

export function openProfile(redraw) {
  const user = currentAccount.user;
  if (!user) return null;
  let dlg = null;
  dlg = modal({
    title: t('acc.profile'),
    help: 'account',
    body: h('div.profile-head',
      avatar(user, true),
      h('div.profile-text',
        h('strong', displayName(user)),
        user.email ? h('div.muted.selectable', user.email) : null,
        h('div.muted', providerLine(user)))),
    buttons: [
      { label: t('acc.delete'), danger: true, onClick: () => deleteAccount(dlg, redraw) },
      'spacer',
      { label: t('acc.signOut'), onClick: () => signOut(dlg, redraw) },
      { label: t('result.done'), primary: true },
    ],
  });
  return dlg;
}
