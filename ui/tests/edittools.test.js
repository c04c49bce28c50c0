// The edit-fields, presets and dates tools' rules: what a form writes, date arithmetic and
// validation, name dates with their local offsets, and how presets are saved, named and split.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { installDocument, installBridge } from './support/fakedom.js';

// Offsets below are those of a zone with daylight saving.
process.env.TZ = 'Europe/Berlin';

installDocument();
installBridge(() => ({}));

const EN = JSON.parse(readFileSync(new URL('../i18n/en.json', import.meta.url), 'utf8'));
const i18n = await import('../i18n.js');
i18n.setLoader(async () => EN);
await i18n.setLanguage('en');
const datetime = await import('../datetime.js');
const edit = await import('../tools/edit.js');
const presets = await import('../tools/presets.js');
const dates = await import('../tools/dates.js');

test('date layouts: EXIF and picker texts convert both ways; anything else is empty', () => {
  const cases = [
    ['2024:03:31 01:30:00', '2024-03-31T01:30:00'],
    ['2024:03:31 01:30', '2024-03-31T01:30:00'],
    ['2024-03-31 01:30:00', ''],
    ['2024:03:31', ''],
    ['', ''],
    [null, ''],
  ];
  for (const [exif, input] of cases) assert.equal(datetime.exifToInput(exif), input, String(exif));
  assert.equal(datetime.inputToExif('2024-03-31T01:30:07'), '2024:03:31 01:30:07');
  assert.equal(datetime.inputToExif('2024-03-31T01:30'), '2024:03:31 01:30:00');
  assert.equal(datetime.inputToExif('2024:03:31 01:30:00'), '');
  assert.equal(datetime.inputToExif(''), '');
});

test('offsets: local offset follows daylight saving; offset texts become signed minutes', () => {
  assert.equal(datetime.localOffset(new Date(2024, 0, 15, 12)), '+01:00');
  assert.equal(datetime.localOffset(new Date(2024, 6, 15, 12)), '+02:00');
  const cases = [['+05:45', 345], ['-09:30', -570], ['+00:00', 0], ['-12:00', -720], ['UTC', 0], ['+5:45', 0], ['', 0]];
  for (const [text, minutes] of cases) assert.equal(datetime.offsetMinutes(text), minutes, text);
});

test('zones: every whole hour from -12 to +14 and the zones between, ascending', () => {
  assert.equal(dates.ZONES.length, 38);
  assert.equal(dates.ZONES[0], '-12:00');
  assert.equal(dates.ZONES.at(-1), '+14:00');
  for (const z of ['-09:30', '-03:30', '+00:00', '+05:45', '+08:45', '+12:45']) assert.ok(dates.ZONES.includes(z), z);
  const minutes = dates.ZONES.map(datetime.offsetMinutes);
  assert.deepEqual(minutes, [...minutes].sort((a, b) => a - b));
  for (const z of dates.ZONES) assert.match(z, /^[+-]\d{2}:\d{2}$/);
});

test('shift amounts: signed seconds from the form; blanks count 0, anything but whole numbers is refused', () => {
  const cases = [
    [{ later: true, days: '0', hours: '1', minutes: '0', seconds: '0' }, 3600],
    [{ later: false, days: '1', hours: '2', minutes: '3', seconds: '4' }, -93784],
    [{ later: true, days: '', hours: '', minutes: '', seconds: '' }, 0],
    [{ later: false, days: '0', hours: '0', minutes: '0', seconds: '0' }, -0],
    [{ later: true, days: '-1', hours: '0' }, null],
    [{ later: true, hours: '1.5' }, null],
    [{ later: true, minutes: 'ten' }, null],
    [{ later: true, seconds: '90' }, 90],
  ];
  for (const [form, want] of cases) assert.equal(dates.shiftSeconds(form), want, JSON.stringify(form));
  // A shift of nothing must read as nothing to do, whichever direction was chosen.
  assert.ok(!dates.shiftSeconds({ later: false, days: '0' }));
});

test('shifted dates use the calendar alone: no daylight-saving hour is added or lost', () => {
  const cases = [
    ['2024:03:31 01:30:00', 3600, '2024:03:31 02:30:00'],
    ['2024:10:27 02:30:00', 3600, '2024:10:27 03:30:00'],
    ['2024:02:28 23:00:00', 7200, '2024:02:29 01:00:00'],
    ['2024:01:01 00:00:00', -1, '2023:12:31 23:59:59'],
    ['2024:05:01 10:00:00+02:00', -93784, '2024:04:30 07:56:56'],
    ['not a date', 60, null],
    ['', 60, null],
  ];
  for (const [from, s, want] of cases) assert.equal(dates.shiftExif(from, s), want, `${from} ${s}`);
  assert.equal(dates.shownDate('2024:03:31 02:30:00.25+02:00'), '2024-03-31 02:30:00');
  assert.equal(dates.shownDate(''), '—');
  assert.equal(dates.shownDate(null), '—');
});

test('dates from names: time from the name or the chosen one, the offset of that local day, files with a date kept when asked', () => {
  const findings = [
    ['/p/IMG_20240115.jpg', { date: { year: 2024, month: 1, day: 15, hour: 0, minute: 0, second: 0, offset: null }, hasTime: false }],
    ['/p/IMG_20240715.jpg', { date: { year: 2024, month: 7, day: 15, hour: 0, minute: 0, second: 0, offset: null }, hasTime: false }],
    ['/p/IMG_20230115_123456.jpg', { date: { year: 2023, month: 1, day: 15, hour: 12, minute: 34, second: 56, offset: null }, hasTime: true }],
    ['/p/notes.jpg', null],
    ['/p/dated_20200101.jpg', { date: { year: 2020, month: 1, day: 1, hour: 0, minute: 0, second: 0, offset: null }, hasTime: false }],
  ];
  const hasDate = (p) => p === '/p/dated_20200101.jpg';
  assert.deepEqual(dates.nameItems(findings, { onlyMissing: true, hasDate, time: '12:00' }), [
    ['/p/IMG_20240115.jpg', '2024:01:15 12:00:00', '+01:00'],
    ['/p/IMG_20240715.jpg', '2024:07:15 12:00:00', '+02:00'],
    ['/p/IMG_20230115_123456.jpg', '2023:01:15 12:34:56', '+01:00'],
  ]);
  const all = dates.nameItems(findings, { onlyMissing: false, hasDate, time: '08:05' });
  assert.deepEqual(all.map((i) => i[1]), ['2024:01:15 08:05:00', '2024:07:15 08:05:00', '2023:01:15 12:34:56', '2020:01:01 08:05:00']);
  assert.deepEqual(dates.nameItems([], {}), []);
  assert.deepEqual(dates.nameItems([['/p/x.jpg', null]], {}), []);
  assert.equal(dates.foundText(findings[0][1]), '2024-01-15');
  assert.equal(dates.foundText(findings[2][1]), '2023-01-15 12:34:56');
  assert.equal(dates.foundText(null), null);
});

test('the picker starts at the first file date taken, else now', () => {
  assert.equal(dates.pickerStart('2024:05:01 10:00:00+02:00'), '2024-05-01T10:00:00');
  assert.equal(dates.pickerStart('', new Date(2025, 0, 2, 3, 4, 5)), '2025-01-02T03:04:05');
});

const tag = (name, value) => ({ group0: 'EXIF', group1: 'IFD0', name, value });

test('current values: the first source with a value wins; disagreeing files are mixed, failed reads count as empty', () => {
  assert.equal(edit.currentValue([tag('XPTitle', 'x'), tag('Title', '')], ['Title', 'ObjectName', 'XPTitle']), 'x');
  assert.equal(edit.currentValue([tag('ObjectName', 'o'), tag('Title', 't')], ['Title', 'ObjectName']), 't');
  assert.equal(edit.currentValue([], ['Title']), '');

  const states = edit.fieldStates([
    [tag('Artist', 'Ann'), tag('Copyright', '© Ann'), tag('Rating', '5')],
    [tag('Artist', 'Bob'), tag('Copyright', '© Ann'), tag('Rating', '5')],
    [tag('Creator', 'Cy'), tag('Copyright', '© Ann'), tag('Rating', '5')],
    [tag('Artist', 'Bob'), tag('CopyrightNotice', '© Ann'), tag('Rating', '5')],
  ]);
  const by = Object.fromEntries(states.map((s) => [s.name, s]));
  assert.deepEqual(by.Artist, { name: 'Artist', initial: '', mixed: true, samples: ['Ann', 'Bob', 'Cy'] });
  assert.deepEqual(by.Copyright, { name: 'Copyright', initial: '© Ann', mixed: false, samples: [] });
  assert.equal(by.Title.initial, '');
  assert.equal(by.Title.mixed, false);
  assert.deepEqual(states.map((s) => s.name), presets.FIELD_NAMES);

  const empty = edit.fieldStates([[], [tag('Make', 'Canon')]]);
  assert.equal(empty.find((s) => s.name === 'Make').mixed, true, 'a file without the tag differs from one with it');
  const subject = (items) => ({ ...tag('Subject', items.join(', ')), isList: true, items });
  const kw = edit.fieldStates([[subject(['Waco, Texas', 'dog'])], [subject(['Waco, Texas', 'dog'])]]).find((x) => x.name === 'Keywords');
  assert.deepEqual(kw, { name: 'Keywords', initial: ['Waco, Texas', 'dog'], mixed: false, samples: [] });
  const kwMixed = edit.fieldStates([[subject(['Waco, Texas', 'dog'])], [subject(['Waco', 'Texas', 'dog'])]]).find((x) => x.name === 'Keywords');
  assert.equal(kwMixed.mixed, true, 'the same text with other items differs');
  const many = edit.fieldStates(['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((v) => [tag('Model', v)]));
  assert.equal(many.find((s) => s.name === 'Model').samples.length, 5);
});

test('changes: ticked boxes remove, only new values count, custom keys lose one dash, rows keep their order', () => {
  const rows = [
    { key: 'Title', text: 'Same', initial: 'Same' },
    { key: 'Description', text: '  new text  ', initial: 'old' },
    { key: 'Artist', text: '', initial: '' },
    { key: 'Copyright', text: '', initial: '© Ann', remove: true },
    { key: 'Keywords', text: 'a\nb\n\n', initial: 'x' },
    { key: 'Rating', text: '', initial: '3' },
    { key: '-XMP-dc:Source', text: ' roll 7 ', custom: true },
    { key: '  ', text: 'nobody', custom: true },
    { key: 'Label', text: '', custom: true, remove: true },
  ];
  assert.deepEqual(edit.editChanges(rows), [
    ['Description', 'new text'],
    ['Copyright', ''],
    ['Keywords', ['a', 'b']],
    ['XMP-dc:Source', 'roll 7'],
    ['Label', ''],
  ]);
  assert.deepEqual(edit.editChanges([{ key: 'Keywords', text: '', initial: 'a, b', remove: true }]), [['Keywords', '']]);
  assert.deepEqual(edit.editChanges([{ key: 'Keywords', text: 'a\nb', initial: 'a, b' }]), [], 'the same keywords again');
  assert.deepEqual(edit.editChanges([{ key: 'Keywords', text: 'Waco, Texas\ndog', initial: ['Waco, Texas', 'dog'] }]), []);
  assert.deepEqual(edit.editChanges([{ key: 'Keywords', text: 'Waco, Texas\ndog\nBarney', initial: ['Waco, Texas', 'dog'] }]),
    [['Keywords', ['Waco, Texas', 'dog', 'Barney']]], 'an item holding ", " is sent as one item');
  assert.equal(edit.customKey('--x'), '-x');
});

test('presets: same name replaces and moves last; free names; only exact field keys fill the rows', () => {
  const a = { name: 'A', fields: [['Artist', 'Ann']] };
  const b = { name: 'B', fields: [['Artist', 'Bob']] };
  const a2 = { name: 'A', fields: [['Artist', 'Ann 2']] };
  assert.deepEqual(presets.savePresetAs([a, b], a2), [b, a2]);
  assert.deepEqual(presets.savePresetAs([a], b), [a, b]);

  const list = [a, b, { name: 'B 2', fields: [] }];
  assert.equal(presets.freeName(list, 'B'), 'B 3');
  assert.equal(presets.freeName(list, 'C'), 'C');
  assert.equal(presets.freeName(list, 'A', 0), 'A', 'a preset does not collide with itself');
  assert.deepEqual(presets.renamePreset(list, 0, 'B').map((p) => p.name), ['B 3', 'B', 'B 2']);
  assert.deepEqual(presets.duplicatePreset([a, b], 0).map((p) => p.name), ['A', 'B', 'A 2']);

  const imported = { name: 'I', fields: [['EXIF:Artist', 'Ann'], ['Copyright', '© Ann'], ['Label', 'x']] };
  assert.deepEqual([...presets.presetRowValues(imported)], [['Copyright', '© Ann']]);
  assert.equal(presets.keyTail('EXIF:Artist'), 'Artist');
  assert.equal(presets.keyTail('Artist'), 'Artist');
});

test('saving from the form leaves out camera facts and empty fields; the name proposed is the copyright', () => {
  const rows = [
    { name: 'Title', text: '' }, { name: 'Artist', text: ' Ann ' }, { name: 'Copyright', text: '© Ann' },
    { name: 'Keywords', text: 'sea\nsky' }, { name: 'Make', text: 'Canon' }, { name: 'Model', text: 'R5' },
    { name: 'Software', text: 'fw 1' },
  ];
  const fields = presets.fieldsForPreset(rows);
  assert.deepEqual(fields, [['Artist', 'Ann'], ['Copyright', '© Ann'], ['Keywords', ['sea', 'sky']]]);
  assert.equal(presets.proposedName([['Keywords', ['Waco, Texas', 'dog']]]), 'Waco, Texas, dog');
  assert.equal(presets.proposedName(fields), '© Ann');
  assert.equal(presets.proposedName([['Artist', 'Ann']]), 'Ann');
  assert.equal(presets.proposedName([]), '');
});

test('the preset editor keeps pairs it has no field for, after its own fields', () => {
  const p = { name: 'P', fields: [['EXIF:Artist', 'Ann'], ['Artist', 'Bob'], ['Label', 'x'], ['Artist', 'again']] };
  const { values, others } = presets.splitPreset(p);
  assert.deepEqual([...values], [['Artist', 'Bob']]);
  assert.deepEqual(others, [['EXIF:Artist', 'Ann'], ['Label', 'x'], ['Artist', 'again']]);
  assert.equal(presets.pairsText(others), 'EXIF:Artist=Ann, Label=x, Artist=again');
  const rows = presets.FIELD_NAMES.map((name) => ({ name, text: name === 'Artist' ? ' Cy ' : name === 'Keywords' ? 'k1\nk2' : '' }));
  assert.deepEqual(presets.joinPreset(rows, others), [['Artist', 'Cy'], ['Keywords', ['k1', 'k2']], ...others]);
  assert.deepEqual(presets.readPresets([{ name: 'L', fields: [['Keywords', ['Waco, Texas', 'dog']], ['K', ['a', 1]]] }]),
    [{ name: 'L', fields: [['Keywords', ['Waco, Texas', 'dog']]] }], 'a list value keeps its items');
  assert.equal(presets.toFieldText('Keywords', ['Waco, Texas', 'dog']), 'Waco, Texas\ndog');
  assert.equal(presets.toFieldText('Keywords', 'a, b'), 'a\nb', 'a preset saved as one text');
  assert.deepEqual(presets.readPresets([null, { name: 'x' }, { name: 'Y', fields: [['A', 'b'], ['C', 5], 'z'] }]),
    [{ name: 'Y', fields: [['A', 'b']] }]);
});
