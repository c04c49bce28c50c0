// The watermark renderer's rules: every style's lines for a full set of values, the custom style,
// the plan's resolution of the user's choices, the value formats, the layout's geometry with a
// fake text measurer, values read from tags with data missing, and the stored configuration.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

import { installDocument, installBridge } from './support/fakedom.js';

installDocument();
let answers = {};
installBridge(() => answers, { extra: { addEventListener() {} } });

const wm = await import('../watermark.js');
const page = await import('../tools/watermark.js');

// Half the font size per character, plus the letter spacing after each one.
const measure = (text, font, spacing) => text.length * (Number(/([\d.]+)px/.exec(font)[1]) / 2 + spacing);

const FULL = {
  brand: 'Canon', cameraModel: 'EOS R5', lensModel: 'RF24-105mm F4 L IS USM', focalLength: '35mm', aperture: 'f/2.8',
  shutterSpeed: '1/250', iso: 'ISO 200', exposureCompensation: '-0.3', whiteBalance: 'Auto', filmSimulation: 'Velvia',
  dateTime: '2024-05-01 10:20', location: 'Paris', gpsCoordinates: '48.100000, 2.200000', signature: null,
};
const config = (over = {}) => ({ ...wm.CONFIG_DEFAULTS, signature: 'Ann', ...over });
const drawn = (plan) => wm.layoutLines(plan, 1, '#FFFFFF', measure).map((l) => (l.kind === 'logo' ? 'LOGO' : l.kind === 'divider' ? '---' : l.text));

const P = '35mm  ·  f/2.8  ·  1/250  ·  ISO 200';
const LENS = 'RF24-105mm F4 L IS USM';
const DATE = '2024-05-01 10:20';
const PO = 'PRECISION OPTICS';
const STACK = ['35mm', 'f/2.8', '1/250', 'ISO 200'];

test('every built-in style draws its lines and keeps its own position, background and frame', () => {
  // id, category, [anchor, align, bg, bgOpacity, radius, frame], lines
  const cases = [
    ['xiaomi_leica_classic', 'camera', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', P, DATE]],
    ['xiaomi_leica_coordinates', 'camera', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', P, DATE, '48.100000, 2.200000']],
    ['leica_pure', 'camera', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', LENS, P]],
    ['precision_optics', 'camera', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'Canon', 'EOS R5', PO, '---', P, DATE]],
    ['alpha_pro', 'camera', ['br', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', LENS, P]],
    ['eos_pro', 'camera', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', LENS, P]],
    ['z_pro', 'camera', ['br', 'left', 'translucent', 0.25, 0, 'none'], ['LOGO', 'EOS R5', LENS, '35mm | f/2.8 | 1/250 | ISO 200']],
    ['medium_format', 'camera', ['bc', 'center', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', LENS, P]],
    ['creator', 'camera', ['br', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', PO, P, DATE]],
    ['film_simulation', 'film', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'Canon', 'EOS R5', 'Velvia', P, DATE]],
    ['analog', 'film', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', '---', '35mm  f/2.8  1/250  ISO 200', DATE]],
    ['minimal_exif', 'minimal', ['bc', 'center', 'none', 0.4, 0, 'none'], [P, DATE]],
    ['minimal', 'minimal', ['bl', 'left', 'none', 0.4, 0, 'none'], ['EOS R5', P]],
    ['exif_strip', 'minimal', ['bc', 'center', 'translucent', 0.35, 0, 'none'], ['35mm | f/2.8 | 1/250 | ISO 200']],
    ['information_card', 'technical', ['bl', 'left', 'translucent', 0.45, 12, 'none'], ['EOS R5', LENS, '35mm   f/2.8   1/250   ISO 200', DATE]],
    ['full_metadata', 'technical', ['bl', 'left', 'translucent', 0.45, 0, 'none'], ['EOS R5', LENS, ...STACK, '-0.3', 'Auto', '48.100000, 2.200000', DATE]],
    ['technical_stack', 'technical', ['br', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', PO, ...STACK]],
    ['documentary', 'editorial', ['bl', 'left', 'none', 0.4, 0, 'none'], ['LOGO', 'EOS R5', LENS, '---', P, 'Paris  ·  48.100000, 2.200000']],
    ['editorial_magazine', 'editorial', ['bl', 'left', 'none', 0.4, 0, 'none'], [LENS, '35mm / f/2.8 / 1/250 / ISO 200', DATE]],
    ['photographer_signature', 'personal', ['br', 'right', 'none', 0.4, 0, 'none'], ['EOS R5', P, 'Shot by', 'Ann', DATE]],
    ['polaroid_classic', 'editorial', ['bc', 'center', 'none', 0.4, 0, 'polaroid'], ['EOS R5', P, DATE]],
    ['film_strip', 'film', ['bl', 'left', 'none', 0.4, 0, 'film'], ['EOS R5', P, DATE]],
    ['bordered_pro', 'technical', ['bl', 'left', 'none', 0.4, 0, 'border'], ['EOS R5', LENS, P, DATE]],
  ];
  assert.deepEqual(wm.TEMPLATES.map((t) => t.id), cases.map((c) => c[0]), 'all 23 styles, in order');
  for (const [id, category, [anchor, align, bg, bgOpacity, radius, frame], lines] of cases) {
    const plan = wm.makePlan(config({ tpl: id }), FULL);
    assert.equal(wm.templateById(id).category, category, id);
    assert.deepEqual([plan.anchor, plan.align, plan.bg, plan.bgOpacity, plan.radius, plan.frame], [anchor, align, bg, bgOpacity, radius, frame], id);
    assert.deepEqual(drawn(plan), lines, id);
  }
  assert.deepEqual(wm.templatesIn('film').map((t) => t.id), ['film_simulation', 'analog', 'film_strip']);
  assert.equal(wm.templatesIn('all').length, 23);
});

test('the classic model line is upper case with letter spacing; groups have neither', () => {
  const lines = wm.layoutLines(wm.makePlan(config(), { ...FULL, cameraModel: 'eos r5' }), 2, '#FFFFFF', measure);
  assert.equal(lines[1].text, 'EOS R5');
  assert.equal(lines[1].size, 30);
  assert.ok(Math.abs(lines[1].spacing - 1.8) < 1e-9);
  assert.match(lines[1].font, /^700 30px /);
  assert.equal(lines[2].spacing, 0);
  assert.match(lines[2].font, /monospace$/);
  assert.equal(lines[3].color, 'rgba(255, 255, 255, 0.7)');
  assert.ok(Math.abs(lines[3].height - 1.22 * 20) < 1e-9);
});

test('the custom style: chosen fields in order, compact fields on one line where the first stands', () => {
  const cases = [
    [['cameraModel', 'lensModel', 'focalLength', 'aperture', 'shutterSpeed', 'iso', 'dateTime'],
      [['text', 'cameraModel', 15, true], ['text', 'lensModel', 12, false], ['group', 'focalLength,aperture,shutterSpeed,iso', 12], ['text', 'dateTime', 12, false]]],
    [['brand', 'iso', 'whiteBalance', 'signature'], [['text', 'brand', 15, true], ['group', 'iso,whiteBalance', 12], ['signature', 13]]],
    [['exposureCompensation', 'location', 'aperture'], [['group', 'aperture,exposureCompensation', 12], ['text', 'location', 12, false]]],
    [[], []],
  ];
  for (const [fields, want] of cases) {
    const got = wm.customComponents(wm.CUSTOM_FIELDS.filter((f) => fields.includes(f))).map((c) =>
      c.kind === 'group' ? [c.kind, c.fields.join(','), c.size] : c.kind === 'signature' ? [c.kind, c.size] : [c.kind, c.field, c.size, !!c.bold]);
    assert.deepEqual(got, want, fields.join(','));
  }
  const plan = wm.makePlan(config({ mode: 'custom', fields: ['cameraModel', 'iso'], anchor: 'tr', frame: 'film' }), FULL);
  assert.deepEqual([plan.anchor, plan.align, plan.bg, plan.bgOpacity, plan.radius, plan.frame], ['tr', 'right', 'translucent', 0.35, 8, 'film']);
  assert.deepEqual(drawn(plan), ['EOS R5', 'ISO 200']);
  assert.equal(wm.makePlan(config({ mode: 'custom', opacity: 0.6 }), FULL).bgOpacity, 0.6);
});

test('the plan resolves toggles, overrides, colours and the overlay', () => {
  const cases = [
    ['time off drops the date line', { time: false }, (p) => assert.deepEqual(drawn(p), ['LOGO', 'EOS R5', P])],
    ['time off removes the value', { time: false }, (p) => assert.equal('dateTime' in p.values, false)],
    ['coords off drops place and coordinates', { tpl: 'documentary', coords: false }, (p) => assert.deepEqual(drawn(p).at(-1), P)],
    ['an opacity alone on a style without background', { opacity: 0.5 }, (p) => assert.deepEqual([p.bg, p.bgOpacity, p.radius], ['translucent', 0.5, 8])],
    ['a background colour alone', { bgColor: '#1E3A5F' }, (p) => assert.deepEqual([p.bg, p.bgOpacity, p.radius, p.bgColor], ['translucent', 0.4, 8, '#1E3A5F'])],
    ['a style with a radius keeps it', { tpl: 'information_card', opacity: 0.2 }, (p) => assert.deepEqual([p.bg, p.bgOpacity, p.radius], ['translucent', 0.2, 12])],
    ['a position override', { pos: 'tr' }, (p) => assert.deepEqual([p.anchor, p.align], ['tr', 'right'])],
    ['a centred override', { tpl: 'photographer_signature', pos: 'mc' }, (p) => assert.deepEqual([p.anchor, p.align], ['mc', 'center'])],
    ['default colours', {}, (p) => assert.deepEqual([p.textColor, p.bgColor, p.protect, p.size], ['#FFFFFF', '#000000', null, 'm'])],
    ['a blank overlay text is no overlay', { protect: true, protectText: '   ' }, (p) => assert.equal(p.protect, null)],
    ['an overlay needs its box ticked', { protect: false, protectText: 'Mine' }, (p) => assert.equal(p.protect, null)],
    ['an overlay', { protect: true, protectText: 'Mine' }, (p) => assert.equal(p.protect, 'Mine')],
    ['an unknown style is the first one', { tpl: 'gone' }, (p) => assert.deepEqual(drawn(p), ['LOGO', 'EOS R5', P, DATE])],
  ];
  for (const [what, over, check] of cases) {
    const plan = wm.makePlan(config(over), FULL);
    assert.doesNotThrow(() => check(plan), what);
  }
});

test('missing values: a group shows N/A, a text line disappears', () => {
  const values = { ...FULL, aperture: null, lensModel: null, location: null, gpsCoordinates: null };
  assert.deepEqual(drawn(wm.makePlan(config({ tpl: 'eos_pro' }), values)), ['LOGO', 'EOS R5', '35mm  ·  N/A  ·  1/250  ·  ISO 200']);
  assert.deepEqual(drawn(wm.makePlan(config({ tpl: 'documentary' }), values)).slice(-1), ['N/A  ·  N/A']);
  assert.deepEqual(drawn(wm.makePlan(config({ tpl: 'photographer_signature', signature: '  ' }), FULL)), ['EOS R5', P, 'Shot by', DATE]);
  // A field the values do not hold at all prints nothing, not N/A.
  assert.deepEqual(drawn(wm.makePlan(config({ tpl: 'minimal' }), { cameraModel: 'X' })), ['X']);
});

test('value formats', () => {
  const cases = [
    ['focalLength', '35.0 mm', '35mm'], ['focalLength', '24.0 mm (35 mm equivalent: 38.0 mm)', '24mm'], ['focalLength', '35', '35mm'],
    ['focalLength', '4.2 mm', '4.2mm'], ['aperture', '2.8', 'f/2.8'], ['aperture', 'f/2.0', 'f/2'], ['aperture', '11.0', 'f/11'],
    ['shutterSpeed', '1/250', '1/250'], ['shutterSpeed', '0.5', '0.5s'], ['shutterSpeed', '30s', '30s'],
    ['iso', '200', 'ISO 200'], ['iso', 'ISO 400', 'ISO 400'], ['iso', 'iso100', 'iso100'],
    ['dateTime', '2012:08:08 14:55:30', '2012-08-08 14:55'], ['dateTime', '2012:08:08 14:55:30+02:00', '2012-08-08 14:55'], ['dateTime', '2012:08', '2012:08'],
    ['lensModel', 'EF 50mm f/1.8', 'EF 50mm f/1.8'],
  ];
  for (const [field, raw, want] of cases) assert.equal(wm.formatValue(field, raw), want, `${field} ${raw}`);
});

test('layout: unit, sizes, the preview scale and the frames', () => {
  assert.ok(Math.abs(wm.layout(wm.makePlan(config(), FULL), 4000, 3000, measure).unit - 9.732) < 0.001);
  assert.deepEqual(wm.scaledSize(4000, 3000, 1000), [1000, 750]);
  assert.deepEqual(wm.scaledSize(800, 600, 1000), [800, 600]);
  assert.deepEqual(wm.scaledSize(800, 600, 0), [800, 600]);
  const full = wm.layout(wm.makePlan(config(), FULL), 4000, 3000, measure);
  const quarter = wm.layout(wm.makePlan(config(), FULL), 1000, 750, measure);
  for (const [a, b] of full.lines.map((l, i) => [l, quarter.lines[i]])) {
    for (const k of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(a[k] / 4 - b[k]) < 1e-6, k);
  }
  // Classic sits bottom left, 18 units in.
  const u = full.unit;
  assert.ok(Math.abs(full.block.x - 18 * u) < 1e-6);
  assert.ok(Math.abs(full.block.y + full.block.h - (3000 - 18 * u)) < 1e-6);
  assert.ok(Math.abs(full.lines[0].height - 20 * u) < 1e-6);
  assert.ok(Math.abs(full.lines[1].y - (full.lines[0].y + 20 * u + 3 * u)) < 1e-6, 'gap of 3 units');
  assert.equal(wm.layout(wm.makePlan(config({ size: 'l' }), FULL), 411, 300, measure).unit, 1.25);
  assert.equal(wm.layout(wm.makePlan(config({ size: 's' }), FULL), 411, 300, measure).unit, 0.8);

  // id, canvas width, top of the photo, side margin, the band's own share of the width, fill, text colour
  const cases = [
    ['polaroid_classic', 1100, 50, 50, 0.24, '#F7F5ED', '#242424'],
    ['film_strip', 1150, 30, 75, 0.15, '#121212', '#F5F5F5'],
    ['bordered_pro', 1080, 40, 40, 0.15, '#0F0F0F', '#F5F5F5'],
  ];
  for (const [id, width, top, side, share, fill, textColor] of cases) {
    const g = wm.layout(wm.makePlan(config({ tpl: id }), FULL), 1000, 1000, measure);
    const band = Math.max(share * 1000, g.block.h + 20 * g.unit);
    assert.deepEqual([g.width, g.height], [width, Math.round(1000 + top + band)], id);
    assert.deepEqual([g.photo.x, g.photo.y], [side, top], id);
    assert.deepEqual([g.band.x, g.band.y, g.band.h], [side, top + 1000, band], id);
    assert.equal(g.fill, fill, id);
    assert.equal(g.textColor, textColor, id);
  }
  const plain = wm.layout(wm.makePlan(config({ textColor: '#111111' }), FULL), 1000, 1000, measure);
  assert.deepEqual([plain.width, plain.height, plain.band, plain.fill, plain.textColor], [1000, 1000, null, null, '#111111']);
  const film = wm.layout(wm.makePlan(config({ tpl: 'film_strip' }), FULL), 1000, 1000, measure);
  assert.equal(film.holes.length, 2 * 12, 'holes every 0.09 w while they end above the band line');
  assert.deepEqual([film.holes[0].x, film.holes[0].y, film.holes[0].w, film.holes[0].h], [20, 45, 35, 50]);
  assert.equal(film.holes[1].x, 75 + 1000 + 20);
  // Framed blocks sit in the middle of the band; a centred style is centred across.
  const polaroid = wm.layout(wm.makePlan(config({ tpl: 'polaroid_classic' }), FULL), 1000, 1000, measure);
  assert.ok(Math.abs(polaroid.block.y - (1050 + (240 - polaroid.block.h) / 2)) < 1e-6);
  assert.ok(Math.abs(polaroid.block.x + polaroid.block.w / 2 - 550) < 1e-6);
  const border = wm.layout(wm.makePlan(config({ tpl: 'bordered_pro' }), FULL), 1000, 1000, measure);
  assert.ok(Math.abs(border.block.x - (40 + 14 * border.unit)) < 1e-6, 'a framed left-aligned block starts at the band edge');
});

test('a polaroid band grows so four large lines fit', () => {
  const plan = wm.makePlan(config({ mode: 'custom', frame: 'polaroid', size: 'l', fields: ['cameraModel', 'lensModel', 'iso', 'dateTime', 'signature'] }), FULL);
  const g = wm.layout(plan, 411, 300, measure);
  assert.equal(g.lines.length, 5);
  const last = g.lines.at(-1);
  assert.ok(g.band.h > 0.24 * 411, 'the band is taller than its own share');
  assert.ok(last.y + last.height <= g.band.y + g.band.h - 10 * g.unit + 1e-6, 'the last line is inside the band');
  assert.ok(Math.abs(g.band.h - (g.block.h + 20 * g.unit)) < 1e-6);
});

test('the background box pads the block and takes the chosen colour and opacity', () => {
  const g = wm.layout(wm.makePlan(config({ tpl: 'exif_strip', bgColor: '#1E3A5F' }), FULL), 411, 300, measure);
  assert.equal(g.block.bg, 'rgba(30, 58, 95, 0.35)');
  assert.equal(g.block.padX, 12);
  assert.equal(g.block.padY, 9);
  assert.equal(g.block.w, g.lines[0].width + 24);
  assert.equal(wm.layout(wm.makePlan(config({ tpl: 'bordered_pro', opacity: 0.9 }), FULL), 411, 300, measure).block.bg, null, 'frames have no box');
  assert.equal(wm.protectTile(400), 150);
  assert.equal(wm.protectTile(1000), 220);
});

test('values from tags: the first present source tag, formatted; missing data is null', () => {
  const tag = (name, value) => ({ name, value });
  const cases = [
    ['full', [tag('Make', 'Canon'), tag('Model', 'EOS R5'), tag('LensID', 'RF50'), tag('Lens', 'other'), tag('FocalLength', '50.0 mm'), tag('FNumber', '1.8'), tag('ExposureTime', '1/200'), tag('ISO', '100'), tag('DateTimeOriginal', '2024:05:01 10:20:31')], { lat: 48.5, lon: -2.25 },
      { brand: 'Canon', cameraModel: 'EOS R5', lensModel: 'RF50', focalLength: '50mm', aperture: 'f/1.8', shutterSpeed: '1/200', iso: 'ISO 100', exposureCompensation: null, whiteBalance: null, filmSimulation: null, dateTime: '2024-05-01 10:20', gpsCoordinates: '48.500000, -2.250000', location: null, signature: null }],
    ['blank first tag falls through', [tag('LensModel', '  '), tag('Lens', 'Old'), tag('Aperture', '4.0'), tag('CreateDate', '2020:01:02 03:04:05')], null,
      { lensModel: 'Old', aperture: 'f/4', dateTime: '2020-01-02 03:04', brand: null, gpsCoordinates: null }],
    ['nothing', [], { lat: null, lon: 3 }, { cameraModel: null, lensModel: null, gpsCoordinates: null, location: null }],
  ];
  for (const [what, tags, record, want] of cases) {
    const got = wm.valuesFromTags(tags, record);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${what}: ${k}`);
  }
});

test('the stored configuration is merged over the defaults', () => {
  const cases = [
    [undefined, {}],
    ['junk', {}],
    [[1, 2], {}],
    [{ tpl: 'analog', size: 'l', opacity: 0.3, extra: 1 }, { tpl: 'analog', size: 'l', opacity: 0.3 }],
    [{ tpl: 'gone', keep: false }, { tpl: 'xiaomi_leica_classic', keep: false }],
    [{ fields: ['dateTime', 'brand', 'nope'] }, { fields: ['brand', 'dateTime'] }],
    [{ fields: 'x' }, { fields: [...wm.CONFIG_DEFAULTS.fields] }],
  ];
  for (const [stored, over] of cases) {
    const want = { ...wm.CONFIG_DEFAULTS, fields: [...wm.CONFIG_DEFAULTS.fields], ...over };
    assert.deepEqual(wm.mergeConfig(stored), want, JSON.stringify(stored));
  }
  assert.equal(wm.CONFIG_DEFAULTS.tpl, wm.TEMPLATES[0].id);
});

test('the tool page: accepted photos and the saved copy names', () => {
  assert.deepEqual(page.acceptedPhotos(['/a/b.mov', '/a/c.CR2', '/a/d.JPG', '/a/e.heic', '/a/f.tiff', '/a/g.avif', '/a/h.txt']), ['/a/d.JPG', '/a/e.heic', '/a/f.tiff', '/a/g.avif']);
  const cases = [
    ['/p/photo.heic', null, '/p/photo_watermark.jpg'],
    ['/p/a.b.jpg', '/out', '/out/a.b_watermark.jpg'],
    ['/p/a.jpg', '/out/', '/out/a_watermark.jpg'],
    ['/p/noext', null, '/p/noext_watermark.jpg'],
    ['C:\\p\\a.png', 'D:\\out', 'D:\\out\\a_watermark.jpg'],
  ];
  for (const [path, folder, want] of cases) assert.equal(page.watermarkDest(path, folder), want, path);
});

test('place names: one lookup per rounded position, a failure or a slow answer is null', async () => {
  const asked = [];
  const lookup = (lat, lon) => {
    asked.push([lat, lon]);
    return Promise.resolve('Rennes, Brittany, France');
  };
  assert.equal(await page.placeName(48.11111, -1.68001, lookup), 'Rennes, Brittany, France');
  assert.equal(await page.placeName(48.111112, -1.680009, lookup), 'Rennes, Brittany, France');
  assert.equal(asked.length, 1);
  assert.equal(await page.placeName(10, 10, () => Promise.reject(new Error('x'))), null);
  assert.equal(await page.placeName(10, 10, lookup), null, 'a miss is cached too');

  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const slow = page.placeName(20, 20, () => new Promise(() => {}));
    mock.timers.tick(3000);
    assert.equal(await slow, null);
  } finally {
    mock.timers.reset();
  }
});
