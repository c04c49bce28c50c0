// The tag editor's rules without the DOM: which editor a tag gets, how values travel between
// the file's text and the form fields, the Add Tag queries and the notices after a write.

// The Add Tag dialog's short list: [group label key, [[label key, tag written], ...]].
export const COMMON_TAGS = [
  ['tagp.gDescribe', [
    ['tagp.title', 'XMP-dc:Title'], ['tagp.description', 'XMP-dc:Description'], ['tagp.keywords', 'XMP-dc:Subject'],
    ['tagp.rating', 'XMP-xmp:Rating'], ['tagp.comment', 'EXIF:UserComment'],
  ]],
  ['copy.rights', [['tagp.artist', 'EXIF:Artist'], ['tagp.copyright', 'EXIF:Copyright']]],
  ['tagp.gPlace', [
    ['tagp.sublocation', 'XMP-iptcCore:Location'], ['tagp.city', 'XMP-photoshop:City'],
    ['tagp.state', 'XMP-photoshop:State'], ['tagp.country', 'XMP-photoshop:Country'],
  ]],
  ['copy.camera', [
    ['tagp.make', 'EXIF:Make'], ['fact.model', 'EXIF:Model'], ['wm.lens', 'EXIF:LensModel'], ['tagp.software', 'EXIF:Software'],
  ]],
];

export const TEXT_MAX = 4990;

// The key commands take: the family-1 group and the name.
export function tagKey(tag) {
  return `${tag.group1}:${tag.name}`;
}

// 'binary', 'map' or the field of the plain dialog: 'dateTime', 'date', 'time', 'choice',
// 'integer', 'decimal' or 'text'.
export function editorKind(tag) {
  const kind = tag.input;
  if (kind === 'thumbnail' || kind === 'binary' || tag.binary != null) return 'binary';
  if (kind === 'map') return 'map';
  if (kind === 'dateTime' || kind === 'date' || kind === 'time' || kind === 'integer' || kind === 'decimal') return kind;
  if (kind === 'singleChoice' && Array.isArray(tag.choices) && tag.choices.length) return 'choice';
  return 'text';
}

// Whether a field editor opens for a tag: map tags are placed on the map's location picker
// instead (a text field would write a coordinate without its hemisphere reference).
export function canEdit(tag) {
  return editorKind(tag) !== 'map';
}

// The name after the last ":" (a key may name its group or not).
export function tagName(key) {
  const s = String(key ?? '');
  const i = s.lastIndexOf(':');
  return i < 0 ? s : s.slice(i + 1);
}

// ---- lists ----
// ExifTool prints a list as its items joined by ", ", and an item may itself hold ", " ("Waco,
// Texas"). The editor shows one item per line, which is what its hint asks for, and writes the
// items as a list, so each line reaches the file as one item whatever it holds.

export function listToLines(value) {
  const s = String(value ?? '');
  return s ? s.split(', ').join('\n') : '';
}

// One item per line (items may also be separated by ", " on one line); blank items dropped, so
// an empty line at the end never writes an empty keyword.
export function linesToList(text) {
  return String(text ?? '')
    .split(/\r?\n/)
    .flatMap((line) => line.split(', '))
    .map((item) => item.trim())
    .filter(Boolean)
    .join(', ');
}

// One item per line, each trimmed; blank lines dropped, so an empty line at the end never writes
// an empty keyword.
export function lineItems(text) {
  return String(text ?? '').split(/\r?\n/).map((item) => item.trim()).filter(Boolean);
}

// A tag's items: the list ExifTool gave, else the value as one item (a file with one keyword
// prints it as a plain string). A record without its items falls back to the printed text.
export function tagItems(tag) {
  if (Array.isArray(tag?.items) && tag.items.length) return tag.items.map(String);
  const value = String(tag?.value ?? '');
  if (!value) return [];
  return tag?.isList ? value.split(', ') : [value];
}

// The Add Tag dialog writes lists for the keyword tags only.
export function isListKey(key) {
  return /keywords|subject/i.test(String(key ?? ''));
}

// A tag edited as a list. ExifTool prints a one-item list as a plain string, so a file with a
// single keyword reads as no list; the keyword tags are lists whatever the file holds, and a
// second keyword typed on its own line must become a second item, not a line break in the first.
export function isListTag(tag) {
  return !!tag?.isList || isListKey(tag?.name);
}

// Rows of the text area: the value's lines plus one, between 3 and 10.
export function textRows(text) {
  const lines = String(text ?? '').split('\n').length;
  return Math.min(10, Math.max(3, lines + 1));
}

// ---- dates and times ----

const pad = (n) => String(n).padStart(2, '0');

// The leading "YYYY:MM:DD HH:MM:SS" of an EXIF or ISO-like date-time text, with whatever follows
// the seconds (fractions, zone). Null when the text does not start with a date and time.
export function splitDateTime(text) {
  const m = /^\s*(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?(.*)$/s.exec(String(text ?? ''));
  if (!m) return null;
  return { date: `${m[1]}-${m[2]}-${m[3]}`, time: `${m[4]}:${m[5]}:${m[6] ?? '00'}`, rest: m[7].trimEnd() };
}

// The picker's "YYYY-MM-DDTHH:MM[:SS]" from a value, or "" when the value holds no date-time.
export function pickerFromDateTime(text) {
  const p = splitDateTime(text);
  return p ? `${p.date}T${p.time}` : '';
}

// A picked date and time in the EXIF layout, keeping what followed the seconds in the text
// before (fractions, zone): picking 11:00 over "2024:05:01 10:20:30.45+02:00" keeps ".45+02:00".
export function applyPicker(previous, picked) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(String(picked ?? ''));
  if (!m) return String(previous ?? '');
  const rest = splitDateTime(previous)?.rest ?? '';
  return `${m[1]}:${m[2]}:${m[3]} ${m[4]}:${m[5]}:${m[6] ?? '00'}${rest}`;
}

// The current local time for the picker, to the second.
export function pickerNow(now = new Date()) {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}T${pad(now.getHours())}:${pad(now.getMinutes())}:${pad(now.getSeconds())}`;
}

// The date picker's "YYYY-MM-DD" from the value's first year, month and day.
export function pickerFromDate(text) {
  const m = /(\d{4})[:-](\d{2})[:-](\d{2})/.exec(String(text ?? ''));
  return m ? `${m[1]}-${m[2]}-${m[3]}` : '';
}

// The picked day in the EXIF layout. Some date tags hold a time as well (XMP dates often do):
// whatever followed the day in the value before stays, so changing the day keeps the time.
export function dateFromPicker(picked, previous = '') {
  const day = String(picked ?? '').trim().replace(/-/g, ':');
  const rest = /^\s*\d{4}[:-]\d{2}[:-]\d{2}(.*)$/s.exec(String(previous ?? ''))?.[1].trimEnd() ?? '';
  return day ? `${day}${rest}` : '';
}

// The time picker's "HH:MM:SS" from the value's first hours and minutes, seconds optional.
export function pickerFromTime(text) {
  const m = /(\d{1,2}):(\d{2})(?::(\d{2}))?/.exec(String(text ?? ''));
  return m ? `${pad(m[1])}:${m[2]}:${m[3] ?? '00'}` : '';
}

// The picker answers "HH:MM" when the seconds are zero; the tag always gets them. Whatever
// followed the seconds in the value before (a zone, as IPTC times carry) is kept: without it
// ExifTool would stamp the computer's own zone on the time.
export function timeFromPicker(picked, previous = '') {
  const s = String(picked ?? '').trim();
  const time = /^\d{2}:\d{2}$/.test(s) ? `${s}:00` : s;
  const rest = /^\s*\d{1,2}:\d{2}(?::\d{2})?(.*)$/s.exec(String(previous ?? ''))?.[1].trimEnd() ?? '';
  return time ? `${time}${rest}` : '';
}

// ---- choices ----

// The choice to preselect: the file's raw value first, else the label the inspector shows.
export function choiceIndex(choices, raw, shown) {
  const list = Array.isArray(choices) ? choices : [];
  if (raw != null && raw !== '') {
    const i = list.findIndex((c) => c[0] === raw);
    if (i >= 0) return i;
  }
  return list.findIndex((c) => c[1] === shown);
}

// ---- files written ----

// The edited file first, then the other selected files in the order given (the browser's).
export function otherSelected(path, ordered) {
  return (ordered || []).filter((p) => p !== path);
}

export function writeTargets(path, ordered, applyToSelected) {
  return applyToSelected ? [path, ...otherSelected(path, ordered)] : [path];
}

// ---- the value written ----

// What the field's text becomes for write_tag, by editor kind.
export function valueToWrite(kind, text, { isList = false, previous = '' } = {}) {
  const s = String(text ?? '');
  switch (kind) {
    case 'dateTime':
    case 'integer':
    case 'decimal':
      return s.trim();
    case 'date':
      return dateFromPicker(s, previous);
    case 'time':
      return timeFromPicker(s, previous);
    case 'choice':
      return s;
    default:
      return isList ? lineItems(s) : s;
  }
}

// The text the field starts with.
export function fieldText(tag) {
  const kind = editorKind(tag);
  const value = String(tag.value ?? '');
  if (kind === 'date') return pickerFromDate(value);
  if (kind === 'time') return pickerFromTime(value);
  if (kind === 'text' && isListTag(tag)) return tagItems(tag).join('\n');
  return value;
}

// ---- Add Tag ----

// The name field's text as a key: trimmed, one leading "-" dropped (ExifTool's own spelling).
export function keyFromInput(text) {
  const s = String(text ?? '').trim();
  return s.startsWith('-') ? s.slice(1) : s;
}

// What the suggestion list shows for the typed text: the common tags, nothing, or a search.
export function suggestionQuery(text) {
  const q = keyFromInput(text);
  if (!q) return { show: 'common' };
  if (q.length < 2) return { show: 'none' };
  return { show: 'search', query: tagName(q) };
}

// The tag the file already has for a key, from the metadata the inspector holds for it.
export function presentTag(meta, path, key) {
  if (!meta || meta.path !== path || !Array.isArray(meta.tags)) return null;
  const name = tagName(key).toLowerCase();
  return meta.tags.find((x) => String(x.name).toLowerCase() === name && String(x.value ?? '').trim() !== '') ?? null;
}

export function presentValue(meta, path, key) {
  const tag = presentTag(meta, path, key);
  return tag ? String(tag.value) : '';
}

// ---- notices ----

const failedMessages = (list, message) => list.filter((r) => !r?.ok).map((r) => message(r?.message));

// After write_tag: every failed file's message, one per line, else saved or unchanged. A file
// left unchanged with a message other than "UNCHANGED" carries ExifTool's reason (a value it
// refused); when no file was written at all the dialog stays open with the reasons, so the text
// typed is not lost.
export function writeNotice(results, message = String) {
  const list = Array.isArray(results) ? results : [];
  const bad = failedMessages(list, message);
  const written = list.some((r) => r?.changed);
  if (!written) {
    const refused = list.filter((r) => r?.ok && r.message && r.message !== 'UNCHANGED').map((r) => message(r.message));
    if (bad.length || refused.length) return { bad: true, text: [...bad, ...refused].join('\n'), keepOpen: true };
  }
  if (bad.length) return { bad: true, text: bad.join('\n') };
  return { bad: false, key: written ? 'app.saved' : 'app.unchanged' };
}

// After a delete: any failure lists the messages of all the files, so the user sees which
// ones went through as well.
export function deleteNotice(results, message = String) {
  const list = Array.isArray(results) ? results : [];
  if (list.some((r) => !r?.ok)) return { bad: true, text: list.map((r) => message(r?.message)).join('\n') };
  return { bad: false, key: 'app.saved' };
}

// After a batch operation (replacing an embedded image): the failures' messages, else saved.
export function opNotice(results, message = String) {
  const bad = failedMessages(Array.isArray(results) ? results : [], message);
  return bad.length ? { bad: true, text: bad.join('\n') } : { bad: false, key: 'app.saved' };
}

// ---- binaries ----

// The proposed name of a saved binary: photo.jpg's ThumbnailImage is photo_ThumbnailImage.jpg.
export function binaryFileName(path, tag) {
  const base = String(path ?? '').split('/').pop() || 'file';
  const dot = base.lastIndexOf('.');
  const stem = dot > 0 ? base.slice(0, dot) : base;
  return `${stem}_${tag.name}${tag.input === 'thumbnail' ? '.jpg' : '.bin'}`;
}

// Beside the file, so the save dialog opens in its folder.
export function binaryDefaultPath(path, tag) {
  const s = String(path ?? '');
  const i = s.lastIndexOf('/');
  const name = binaryFileName(s, tag);
  return i >= 0 ? `${s.slice(0, i + 1)}${name}` : name;
}
