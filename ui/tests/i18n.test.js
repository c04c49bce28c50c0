import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { t, setLanguage, setLoader, systemLanguage, fmtBytes, fmtNumber, noDots, dots, lang } from '../i18n.js';

const EN = JSON.parse(readFileSync(new URL('../i18n/en.json', import.meta.url), 'utf8'));
const tables = {
  en: { 'ui.selectedOf': '{selected} of {count} selected', 'a.twice': '{n} and {n}', 'a.onlyEn': 'English only', 'a.dollar': 'Saved to {path}' },
  de: { 'ui.selectedOf': '{selected} von {count} ausgewählt' },
};

describe('t', () => {
  beforeEach(async () => {
    setLoader(async (code) => {
      if (!tables[code]) throw new Error('404');
      return tables[code];
    });
    await setLanguage('de');
  });

  test('falls back to English, then to the key', () => {
    assert.equal(t('ui.selectedOf', { selected: 2, count: 10 }), '2 von 10 ausgewählt');
    assert.equal(t('a.onlyEn'), 'English only');
    assert.equal(t('no.such'), 'no.such');
  });

  test('fills every occurrence and leaves placeholders without a value', () => {
    assert.equal(t('a.twice', { n: 3 }), '3 and 3');
    assert.equal(t('ui.selectedOf', { selected: 1 }), '1 von {count} ausgewählt');
  });

  test('shows a value as it is, even one that looks like a pattern or a placeholder', () => {
    assert.equal(t('a.dollar', { path: '/tmp/$&/x$1$$' }), 'Saved to /tmp/$&/x$1$$');
    assert.equal(t('ui.selectedOf', { selected: '{count}', count: 10 }), '{count} von 10 ausgewählt');
  });

  test('an unknown language or a missing table falls back to English', async () => {
    assert.equal(await setLanguage('xx'), 'en');
    assert.equal(lang, 'en');
    assert.equal(await setLanguage('fr'), 'fr');
    assert.equal(t('ui.selectedOf', { selected: 1, count: 2 }), '1 of 2 selected');
  });
});

test('systemLanguage maps the system tags to the page languages', () => {
  const cases = [
    [['zh-TW'], 'zh-Hant'], [['zh-HK'], 'zh-Hant'], [['zh-Hant-CN'], 'zh-Hant'], [['zh-CN'], 'zh-Hans'], [['zh'], 'zh-Hans'],
    [['pt'], 'pt-PT'], [['pt-BR'], 'pt-BR'], [['tl'], 'fil'], [['in'], 'id'], [['de-AT'], 'de'],
    [['xx', 'fr'], 'fr'], [['xx'], 'en'], [[], 'en'], [['AR'], 'ar'], [['en_US'], 'en'],
  ];
  for (const [tags, want] of cases) assert.equal(systemLanguage(tags), want, tags.join(','));
});

test('fmtBytes steps by 1000 and stays in GB, wrapped in a left-to-right isolate', async () => {
  setLoader(async () => EN);
  await setLanguage('en');
  const iso = (s) => `\u2066${s}\u2069`;
  assert.equal(fmtBytes(0), iso('0 B'));
  assert.equal(fmtBytes(999), iso('999 B'));
  assert.equal(fmtBytes(1000), iso('1 kB'));
  assert.equal(fmtBytes(1536000), iso('1.5 MB'));
  assert.equal(fmtBytes(999_949_999), iso('999.9 MB'));
  assert.equal(fmtBytes(5_000_000_000_000), iso('5,000 GB'));
  assert.equal(fmtNumber(1234567), '1,234,567');
});

test('fmtBytes uses the language number format', async () => {
  setLoader(async (c) => (c === 'en' ? EN : {}));
  await setLanguage('de');
  assert.equal(fmtBytes(1536000), '\u20661,5 MB\u2069');
  await setLanguage('en');
});

test('trailing ellipsis is stripped or added once', () => {
  assert.equal(noDots('Add Tag…'), 'Add Tag');
  assert.equal(noDots('Add Tag'), 'Add Tag');
  assert.equal(dots('Export'), 'Export…');
  assert.equal(dots('Export…'), 'Export…');
});
