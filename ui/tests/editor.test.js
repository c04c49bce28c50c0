import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  COMMON_TAGS, tagKey, tagName, editorKind, canEdit, fieldText, valueToWrite, textRows, listToLines, linesToList, lineItems, tagItems,
  isListKey, isListTag, splitDateTime, applyPicker, pickerFromDateTime, pickerNow, pickerFromDate, pickerFromTime,
  timeFromPicker, choiceIndex, writeTargets, otherSelected, keyFromInput, suggestionQuery, presentValue,
  writeNotice, deleteNotice, opNotice, binaryFileName, binaryDefaultPath,
} from '../tagedit.js';

const tag = (name, extra = {}) => ({ group0: 'EXIF', group1: 'IFD0', name, value: '', isList: false, binary: null, writable: true, input: 'text', choices: [], basic: false, ...extra });
const ORIENTATION = [['1', 'Horizontal (normal)'], ['6', 'Rotate 90 CW'], ['8', 'Rotate 270 CW']];

test('each editor kind gets its editor; binary data wins over the catalogue kind', () => {
  const cases = [
    [{ input: 'thumbnail', binary: 6812 }, 'binary'],
    [{ input: 'binary', binary: 10 }, 'binary'],
    [{ input: 'text', binary: 3 }, 'binary'],
    [{ input: 'thumbnail' }, 'binary'],
    [{ input: 'map' }, 'map'],
    [{ input: 'dateTime' }, 'dateTime'],
    [{ input: 'date' }, 'date'],
    [{ input: 'time' }, 'time'],
    [{ input: 'singleChoice', choices: ORIENTATION }, 'choice'],
    [{ input: 'singleChoice', choices: [] }, 'text'],
    [{ input: 'integer' }, 'integer'],
    [{ input: 'decimal' }, 'decimal'],
    [{ input: 'multipleChoice' }, 'text'],
    [{ input: 'text' }, 'text'],
  ];
  for (const [extra, want] of cases) assert.equal(editorKind(tag('X', extra)), want, JSON.stringify(extra));
  assert.equal(canEdit(tag('GPSLatitude', { input: 'map' })), false);
  assert.equal(canEdit(tag('Artist')), true);
});

test('keys are group1 and name; a name is the part after the last colon', () => {
  assert.equal(tagKey(tag('DateTimeOriginal', { group1: 'ExifIFD' })), 'ExifIFD:DateTimeOriginal');
  for (const [key, want] of [['EXIF:Artist', 'Artist'], ['Artist', 'Artist'], ['a:b:c', 'c'], ['EXIF:', '']]) assert.equal(tagName(key), want);
});

test('list values show one item per line and are written as their items', () => {
  assert.equal(listToLines('a, b, c'), 'a\nb\nc');
  assert.equal(listToLines(''), '');
  const cases = [
    ['a\nb', 'a, b'],
    ['a\r\nb\n\n', 'a, b'],
    ['  a  \n b ', 'a, b'],
    ['a, b\nc', 'a, b, c'],
    ['\n\n', ''],
    ['Köln', 'Köln'],
  ];
  for (const [text, want] of cases) assert.equal(linesToList(text), want, JSON.stringify(text));
  // An unchanged list round-trips to what ExifTool printed.
  assert.equal(linesToList(listToLines('sun, sea, sand')), 'sun, sea, sand');
  assert.equal(fieldText(tag('Subject', { isList: true, value: 'x, y' })), 'x\ny');
  assert.deepEqual(valueToWrite('text', 'x\ny\n', { isList: true }), ['x', 'y']);
  assert.equal(valueToWrite('text', 'line one\nline two', { isList: false }), 'line one\nline two');
});

test('an item holding ", " stays one item from the file to the field and back', () => {
  const subject = tag('Subject', { group0: 'XMP', group1: 'XMP-dc', isList: true, value: 'Waco, Texas, dog', items: ['Waco, Texas', 'dog'] });
  assert.equal(fieldText(subject), 'Waco, Texas\ndog');
  assert.deepEqual(valueToWrite('text', `${fieldText(subject)}\nBarney\n`, { isList: true }), ['Waco, Texas', 'dog', 'Barney']);
  const cases = [
    [{ isList: false, value: 'Waco, Texas' }, ['Waco, Texas']], // one keyword prints as a plain string
    [{ isList: true, value: 'a, b' }, ['a', 'b']], // a record without its items
    [{ isList: true, value: 'a, b', items: ['a, b'] }, ['a, b']],
    [{ value: '' }, []],
  ];
  for (const [extra, want] of cases) assert.deepEqual(tagItems(tag('Keywords', extra)), want, JSON.stringify(extra));
  assert.deepEqual(tagItems(null), []);
  assert.deepEqual(lineItems(' a, b \r\n\n c'), ['a, b', 'c']);
});

test('Add Tag writes lists exactly for keyword and subject keys', () => {
  for (const [key, want] of [['XMP-dc:Subject', true], ['IPTC:Keywords', true], ['keywords', true], ['Artist', false], ['XMP-dc:Title', false]]) {
    assert.equal(isListKey(key), want, key);
  }
});

test('a keyword tag is edited as a list even when the file holds a single keyword', () => {
  assert.equal(isListTag(tag('Subject', { isList: false, value: 'sun' })), true);
  assert.equal(isListTag(tag('Keywords', { group0: 'IPTC', group1: 'IPTC' })), true);
  assert.equal(isListTag(tag('Creator', { isList: true })), true);
  assert.equal(isListTag(tag('Title')), false);
  assert.equal(fieldText(tag('Keywords', { value: 'sun' })), 'sun');
});

test('text area rows follow the line count plus one, between 3 and 10', () => {
  for (const [text, rows] of [['', 3], ['a\nb', 3], ['a\nb\nc', 4], ['1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11', 10]]) assert.equal(textRows(text), rows);
});

test('the date-time picker keeps fractions and zone of the text it replaces', () => {
  assert.deepEqual(splitDateTime('2024:05:01 10:20:30.45+02:00'), { date: '2024-05-01', time: '10:20:30', rest: '.45+02:00' });
  assert.equal(pickerFromDateTime('2024:05:01 10:20:30.45+02:00'), '2024-05-01T10:20:30');
  assert.equal(pickerFromDateTime('2024-05-01T10:20'), '2024-05-01T10:20:00');
  assert.equal(pickerFromDateTime('not a date'), '');
  const cases = [
    ['2024:05:01 10:20:30.45+02:00', '2024-05-01T11:00:00', '2024:05:01 11:00:00.45+02:00'],
    ['2024:05:01 10:20:30', '2024-06-02T09:05', '2024:06:02 09:05:00'],
    ['2024:05:01 10:20:30Z', '2025-01-01T00:00:01', '2025:01:01 00:00:01Z'],
    ['', '2024-05-01T11:00:00', '2024:05:01 11:00:00'],
    ['garbage', '2024-05-01T11:00:00', '2024:05:01 11:00:00'],
    ['2024:05:01 10:20:30+01:00', '', '2024:05:01 10:20:30+01:00'],
  ];
  for (const [before, picked, want] of cases) assert.equal(applyPicker(before, picked), want, `${before} <- ${picked}`);
  assert.equal(pickerNow(new Date(2024, 0, 2, 3, 4, 5)), '2024-01-02T03:04:05');
});

test('date and time pickers read the first date or time of a value and write the EXIF layout', () => {
  for (const [value, want] of [['2024:05:01', '2024-05-01'], ['2024-05-01 10:00:00', '2024-05-01'], ['', ''], ['May 1st', '']]) assert.equal(pickerFromDate(value), want, value);
  for (const [value, want] of [['10:20', '10:20:00'], ['10:20:30', '10:20:30'], ['9:05:00+02:00', '09:05:00'], ['', '']]) assert.equal(pickerFromTime(value), want, value);
  const dates = [
    ['2024-05-01', '', '2024:05:01'],
    ['2024-05-02', '2024:05:01', '2024:05:02'],
    ['2024-05-02', '2024:05:01 10:20:30+02:00', '2024:05:02 10:20:30+02:00'],
    ['', '2024:05:01', ''],
  ];
  for (const [picked, before, want] of dates) assert.equal(valueToWrite('date', picked, { previous: before }), want, `${before} <- ${picked}`);
  const times = [
    ['09:05', '', '09:05:00'],
    ['09:05', '10:20', '09:05:00'],
    ['09:05:07', '10:20:30', '09:05:07'],
    ['09:05', '10:20:30+05:00', '09:05:00+05:00'],
    ['23:59:59', '1:02:03.25-08:00', '23:59:59.25-08:00'],
    ['', '10:20:30+05:00', ''],
  ];
  for (const [picked, before, want] of times) assert.equal(valueToWrite('time', picked, { previous: before }), want, `${before} <- ${picked}`);
  assert.equal(timeFromPicker('09:05'), '09:05:00');
  assert.equal(valueToWrite('dateTime', '  2024:05:01 10:00:00 '), '2024:05:01 10:00:00');
  assert.equal(valueToWrite('integer', ' 200 '), '200');
  assert.equal(fieldText(tag('DateCreated', { input: 'date', value: '2024:05:01' })), '2024-05-01');
  assert.equal(fieldText(tag('TimeCreated', { input: 'time', value: '10:20' })), '10:20:00');
});

test('the choice preselected is the raw value first, else the shown label', () => {
  assert.equal(choiceIndex(ORIENTATION, '6', 'Horizontal (normal)'), 1);
  assert.equal(choiceIndex(ORIENTATION, null, 'Rotate 270 CW'), 2);
  assert.equal(choiceIndex(ORIENTATION, '99', 'Rotate 90 CW'), 1);
  assert.equal(choiceIndex(ORIENTATION, '', 'nothing'), -1);
});

test('the edited file comes first, then the other selected files in browser order when asked', () => {
  const order = ['/b.jpg', '/a.jpg', '/c.jpg'];
  assert.deepEqual(otherSelected('/a.jpg', order), ['/b.jpg', '/c.jpg']);
  assert.deepEqual(writeTargets('/a.jpg', order, true), ['/a.jpg', '/b.jpg', '/c.jpg']);
  assert.deepEqual(writeTargets('/a.jpg', order, false), ['/a.jpg']);
  assert.deepEqual(otherSelected('/a.jpg', ['/a.jpg']), []);
});

test('Add Tag: the typed text decides what the list shows and which key is written', () => {
  const cases = [
    ['', { show: 'common' }],
    ['   ', { show: 'common' }],
    ['-', { show: 'common' }],
    ['a', { show: 'none' }],
    ['ar', { show: 'search', query: 'ar' }],
    ['EXIF:Art', { show: 'search', query: 'Art' }],
    [' -Artist ', { show: 'search', query: 'Artist' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(suggestionQuery(text), want, JSON.stringify(text));
  assert.equal(keyFromInput('-Artist'), 'Artist');
  assert.equal(keyFromInput('  XMP-dc:Subject '), 'XMP-dc:Subject');
  assert.equal(keyFromInput('--x'), '-x');
});

test('a present value comes only from this file\'s metadata, by name without case, never blank', () => {
  const meta = { path: '/a.jpg', readOnly: false, tags: [tag('Artist', { value: ' ' }), tag('artist', { group0: 'XMP', value: 'Ann' }), tag('Make', { value: 'Canon' })] };
  assert.equal(presentValue(meta, '/a.jpg', 'EXIF:Artist'), 'Ann');
  assert.equal(presentValue(meta, '/a.jpg', 'Make'), 'Canon');
  assert.equal(presentValue(meta, '/a.jpg', 'XMP-dc:Title'), '');
  assert.equal(presentValue(meta, '/b.jpg', 'Make'), '');
  assert.equal(presentValue(null, '/a.jpg', 'Make'), '');
});

test('the common tags list names translation keys and full tag keys', () => {
  const keys = COMMON_TAGS.flatMap(([, tags]) => tags.map(([, key]) => key));
  assert.ok(keys.includes('XMP-dc:Subject') && keys.includes('EXIF:Copyright') && keys.includes('EXIF:LensModel'));
  for (const [group, tags] of COMMON_TAGS) {
    assert.match(group, /^[a-z]+\.[a-zA-Z]+$/);
    for (const [label, key] of tags) {
      assert.match(label, /^[a-z]+\.[a-zA-Z]+$/);
      assert.match(key, /^[A-Za-z-]+:[A-Za-z]+$/);
    }
  }
});

test('notices: failures listed one per line, otherwise saved or unchanged', () => {
  const ok = (changed) => ({ path: '/a', ok: true, changed, output: null, message: changed ? '' : 'UNCHANGED' });
  const bad = (message) => ({ path: '/b', ok: false, changed: false, output: null, message });
  const msg = (m) => (m === 'READ_ONLY' ? 'locked' : m);
  assert.deepEqual(writeNotice([ok(true), ok(false)], msg), { bad: false, key: 'app.saved' });
  assert.deepEqual(writeNotice([ok(false)], msg), { bad: false, key: 'app.unchanged' });
  assert.deepEqual(writeNotice([ok(true), bad('READ_ONLY'), bad('Error: x')], msg), { bad: true, text: 'locked\nError: x' });
  // Nothing written: the reasons keep the dialog open, ExifTool's refusal of a value among them.
  const refused = { path: '/a', ok: true, changed: false, output: null, message: 'Invalid date/time in ExifIFD:DateTimeOriginal' };
  assert.deepEqual(writeNotice([refused], msg), { bad: true, text: refused.message, keepOpen: true });
  assert.deepEqual(writeNotice([bad('READ_ONLY'), ok(false)], msg), { bad: true, text: 'locked', keepOpen: true });
  assert.deepEqual(writeNotice([ok(true), refused], msg), { bad: false, key: 'app.saved' });
  assert.deepEqual(deleteNotice([ok(true), bad('READ_ONLY')], msg), { bad: true, text: '\nlocked' });
  assert.deepEqual(deleteNotice([ok(true)], msg), { bad: false, key: 'app.saved' });
  assert.deepEqual(opNotice([ok(true), bad('Error: y')], msg), { bad: true, text: 'Error: y' });
  assert.deepEqual(opNotice([], msg), { bad: false, key: 'app.saved' });
});

test('a saved binary is proposed beside its file, named after the tag', () => {
  const thumb = tag('ThumbnailImage', { input: 'thumbnail', binary: 5000 });
  const icc = tag('ICC_Profile', { input: 'binary', binary: 3000 });
  const cases = [
    ['/p/photo.jpg', thumb, 'photo_ThumbnailImage.jpg', '/p/photo_ThumbnailImage.jpg'],
    ['/p/a.b.tar.CR2', thumb, 'a.b.tar_ThumbnailImage.jpg', '/p/a.b.tar_ThumbnailImage.jpg'],
    ['/p/noext', icc, 'noext_ICC_Profile.bin', '/p/noext_ICC_Profile.bin'],
    ['/p/.hidden', icc, '.hidden_ICC_Profile.bin', '/p/.hidden_ICC_Profile.bin'],
  ];
  for (const [path, t, name, full] of cases) {
    assert.equal(binaryFileName(path, t), name);
    assert.equal(binaryDefaultPath(path, t), full);
  }
});
