// The account screens against a small document and a fake command bridge: what the page sends,
// what it shows for each answer. Texts are compared by key (no translation table is loaded).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Node, Element, installDocument, installBridge } from './support/fakedom.js';

const toasts = new Element('div');
toasts.id = 'toasts';
const shown = [];
toasts.appendChild = (el) => {
  shown.push({ text: el.textContent, bad: el.classList.contains('bad') });
  return Node.prototype.appendChild.call(toasts, el);
};
const { body } = installDocument({ children: [toasts], getElementById: (id) => (id === 'toasts' ? toasts : globalThis.document.body.querySelector(`#${id}`)) });

// The bridge answers from the test's table; each entry is a value or a function of the args.
let answers = {};
const calls = installBridge(() => answers);
// Waits are recorded and cut short.
const delays = [];
globalThis.setTimeout = (fn, ms) => {
  delays.push(ms);
  queueMicrotask(fn);
  return 0;
};
const quiet = console.warn;

const acc = await import('../account.js');

const settle = () => new Promise((resolve) => setImmediate(resolve));
const dialogs = () => body.querySelectorAll('div.modal');
const dialogTitled = (key) => dialogs().find((d) => d.querySelector('h2').textContent === key) ?? null;
const buttonLabelled = (root, key) => root.querySelectorAll('button').find((b) => b.textContent === key) ?? null;
const fail = (text) => new Error(text);

const ANN = { uid: 'u1', email: 'ann@example.com', name: 'Ann', photo: 'https://lh3/a=s96-c', provider: 'password' };
const FLAGS = { firebase: true, google: true, apple: false, appleWeb: false, email: true };
const signedOut = { ...FLAGS, user: null };
const signedIn = { ...FLAGS, user: ANN };

function reset(state = signedOut) {
  calls.length = 0;
  shown.length = 0;
  delays.length = 0;
  for (const d of dialogs()) d.parentNode.remove();
  answers = { account_peek: state, account_state: state };
  return acc.loadAccount(1).then(settle);
}

test('error texts follow the codes the services send', () => {
  const cases = [
    ['NOT_CONFIGURED', 'acc.notSetUp'],
    ['OPERATION_NOT_ALLOWED', 'acc.notSetUp'],
    ['INVALID_LOGIN_CREDENTIALS', 'acc.errCredentials'],
    ['EMAIL_NOT_FOUND', 'acc.errCredentials'],
    ['EMAIL_EXISTS', 'acc.errExists'],
    ['WEAK_PASSWORD : Password should be at least 6 characters', 'acc.errWeak'],
    ['MISSING_EMAIL', 'acc.errEmail'],
    ['TOO_MANY_ATTEMPTS_TRY_LATER : later', 'acc.errTooMany'],
    ['OFFLINE: Could not connect', 'acc.failed: OFFLINE: Could not connect'],
    ['STATE_MISMATCH', 'acc.failed: STATE_MISMATCH'],
  ];
  for (const [error, text] of cases) assert.equal(acc.errText(error), text, error);
});

test('profile photos are sized only for https addresses', () => {
  assert.equal(acc.sizedPhoto('https://lh3/p/a=s96-c', 144), 'https://lh3/p/a=s144-c');
  assert.equal(acc.sizedPhoto('https://lh3/p/a=s96', 96), 'https://lh3/p/a=s96-c');
  assert.equal(acc.sizedPhoto('https://x/photo.jpg', 96), 'https://x/photo.jpg');
  assert.equal(acc.sizedPhoto('http://x/a=s96-c', 96), null);
  assert.equal(acc.sizedPhoto('', 96), null);
  assert.equal(acc.avatarLetter({ name: '  élodie ', email: 'x@y' }), 'É');
  assert.equal(acc.avatarLetter({ name: ' ', email: 'bob@y' }), 'B');
  assert.equal(acc.avatarLetter({ name: '', email: '' }), '?');
  assert.equal(acc.providerLine({ provider: 'password' }), 'acc.viaEmail');
});

test('start-up peeks, then retries the state with growing waits', async () => {
  console.warn = () => {};
  calls.length = 0;
  delays.length = 0;
  let failures = 2;
  answers = {
    account_peek: signedOut,
    account_state: () => (failures-- > 0 ? fail('starting') : signedIn),
  };
  let notified = 0;
  const off = acc.onAccountChange(() => notified++);
  await acc.loadAccount();
  await settle();
  off();
  console.warn = quiet;
  assert.deepEqual(calls.map((c) => c[0]), ['account_peek', 'account_state', 'account_state', 'account_state']);
  assert.deepEqual(delays.filter((d) => d >= 1500), [1500, 3000]);
  assert.equal(acc.currentAccount.user.name, 'Ann');
  assert.ok(notified >= 1);

  // After the last failed try the page keeps what the peek showed.
  delays.length = 0;
  console.warn = () => {};
  answers = { account_peek: { ...signedOut, firebase: false }, account_state: () => fail('down') };
  await acc.loadAccount();
  console.warn = quiet;
  assert.deepEqual(delays.filter((d) => d >= 1500), [1500, 3000, 4500, 6000]);
  assert.equal(acc.currentAccount.user.name, 'Ann', 'a peek never replaces a configured state');
});

test('the sign-in buttons follow the build', async () => {
  await reset({ ...signedOut, google: false, email: false });
  let row = acc.signInButtons();
  assert.equal(row.querySelector('.signin-apple'), null);
  const google = row.querySelector('.signin-google');
  assert.equal(google.disabled, true);
  assert.equal(google.title, 'acc.notSetUp');
  assert.equal(row.querySelector('.signin-email'), null);

  await reset({ ...signedOut, apple: true });
  row = acc.signInButtons();
  assert.ok(row.querySelector('.signin-apple'));
  assert.equal(row.querySelector('.signin-google').disabled, false);
  assert.ok(row.querySelector('.signin-email'));

  await reset({ ...signedOut, firebase: false, google: false, email: false });
  assert.equal(acc.accountButton(), null, 'no sign-in and nobody signed in: no button');
});

test('a browser sign-in waits in a dialog whose closing cancels it', async () => {
  await reset();
  let after = 0;
  answers.account_sign_in = (args) => (assert.deepEqual(args, { provider: 'google.com', lang: 'en' }), signedIn);
  answers.account_cancel = null;
  acc.signInButtons(() => after++).querySelector('.signin-google').click();
  assert.ok(dialogTitled('acc.google'), 'the waiting dialog is open');
  await settle();
  assert.equal(after, 1);
  assert.equal(dialogTitled('acc.google'), null);
  assert.deepEqual(calls.map((c) => c[0]), ['account_peek', 'account_state', 'account_sign_in', 'account_cancel']);
  assert.equal(acc.currentAccount.user.uid, 'u1');

  for (const [error, toastText] of [['CANCELLED', null], ['STATE_MISMATCH', 'acc.failed: STATE_MISMATCH']]) {
    await reset({ ...signedOut, apple: true, appleWeb: false });
    answers.account_sign_in = fail(error);
    const row = acc.signInButtons();
    row.querySelector('.signin-apple').click();
    assert.equal(dialogs().length, 0, 'no browser page to wait for: no waiting dialog');
    await settle();
    assert.deepEqual(shown, toastText ? [{ text: toastText, bad: true }] : []);
    assert.equal(row.querySelector('.signin-apple').disabled, false);
  }
});

test('the e-mail dialog checks the address, reports codes and signs in', async () => {
  await reset();
  let after = 0;
  const dlg = acc.emailSignIn(() => after++);
  const [email, password] = dlg.el.querySelectorAll('input');
  const status = dlg.el.querySelector('.status');

  email.value = '   ';
  dlg.el.querySelectorAll('a')[1].fire('click');
  assert.equal(status.textContent, 'acc.needEmail');
  assert.ok(status.classList.contains('bad'));
  assert.deepEqual(calls.map((c) => c[0]), ['account_peek', 'account_state'], 'nothing is asked for without an address');

  email.value = ' ann@example.com ';
  answers.account_reset_password = null;
  dlg.el.querySelectorAll('a')[1].fire('click');
  await settle();
  assert.deepEqual(calls.at(-1), ['account_reset_password', { email: ' ann@example.com ', lang: 'en' }]);
  assert.equal(status.textContent, 'acc.resetSent');
  assert.equal(status.classList.contains('bad'), false);

  // Switching to sign-up relabels the action and the password's autocomplete.
  dlg.el.querySelectorAll('a')[0].fire('click');
  assert.ok(buttonLabelled(dlg.el, 'acc.create'));
  assert.equal(password.getAttribute('autocomplete'), 'new-password');
  assert.equal(status.hidden, true);
  dlg.el.querySelectorAll('a')[0].fire('click');

  password.value = 'nope';
  answers.account_email = fail('INVALID_LOGIN_CREDENTIALS');
  password.fire('keydown', { key: 'Enter' });
  await settle();
  assert.deepEqual(calls.at(-1), ['account_email', { email: ' ann@example.com ', password: 'nope', create: false }]);
  assert.equal(status.textContent, 'acc.errCredentials');
  assert.equal(buttonLabelled(dlg.el, 'acc.signIn').disabled, false);

  password.value = 'correct horse';
  answers.account_email = signedIn;
  buttonLabelled(dlg.el, 'acc.signIn').click();
  await settle();
  assert.equal(after, 1);
  assert.equal(dialogTitled('acc.emailTitle'), null, 'closed after signing in');
  assert.equal(acc.accountButton().title, 'acc.profile: Ann');
});

test('the profile shows the person and signs out after confirming', async () => {
  await reset(signedIn);
  let redrawn = 0;
  const profile = acc.openProfile(() => redrawn++);
  assert.equal(profile.el.querySelector('strong').textContent, 'Ann');
  assert.ok(profile.el.querySelector('img').src.endsWith('=s144-c'));
  assert.equal(profile.el.querySelector('.avatar').textContent, 'A');

  answers.account_sign_out = signedOut;
  buttonLabelled(profile.el, 'acc.signOut').click();
  await settle();
  const confirm = dialogTitled('acc.signOutQ');
  buttonLabelled(confirm, 'acc.signOut').click();
  await settle();
  assert.equal(acc.currentAccount.user, null);
  assert.deepEqual(shown, [{ text: 'acc.signedOut', bad: false }]);
  assert.equal(dialogTitled('acc.profile'), null);
  assert.equal(redrawn, 1);
  assert.equal(acc.accountSettings(), null, 'signed out: the settings section is empty');
});

test('deleting an old e-mail sign-in asks for the password once', async () => {
  for (const [second, outcome] of [[signedOut, 'acc.deleted'], [fail('INVALID_LOGIN_CREDENTIALS'), 'acc.deleteFailed']]) {
    await reset(signedIn);
    const profile = acc.openProfile();
    const sent = [];
    answers.account_delete = (args) => {
      sent.push(args);
      return sent.length === 1 ? fail('NEEDS_PASSWORD') : second;
    };
    buttonLabelled(profile.el, 'acc.delete').click();
    await settle();
    buttonLabelled(dialogTitled('acc.deleteQ'), 'acc.delete').click();
    await settle();
    const ask = dialogs().at(-1);
    assert.equal(ask.querySelector('h2').textContent, 'acc.delete');
    ask.querySelector('input').value = 'pw';
    ask.querySelector('form').fire('submit');
    await settle();
    assert.deepEqual(sent, [{ lang: 'en', password: null }, { lang: 'en', password: 'pw' }]);
    const result = dialogTitled(outcome);
    assert.ok(result, outcome);
    if (outcome === 'acc.deleteFailed') assert.equal(result.querySelector('p').textContent, 'acc.errCredentials');
    else assert.equal(acc.currentAccount.user, null);
  }
});
