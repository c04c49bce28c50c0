import { test } from 'node:test';
import assert from 'node:assert/strict';
import { guideUrl, screenTopic, GUIDE_MENU, GUIDE_TOPICS } from '../help.js';

const BASE = 'https://guide.example/';

test('guideUrl builds the article address, or the hub for no or an unknown topic', () => {
  assert.equal(guideUrl(undefined, BASE), `${BASE}?ref=desktop`);
  assert.equal(guideUrl('track', BASE), `${BASE}geotag-from-gps-track/?ref=desktop`);
  assert.equal(guideUrl('nope', BASE), `${BASE}?ref=desktop`);
  assert.equal(guideUrl('toString', BASE), `${BASE}?ref=desktop`);
});

test('every guide menu entry names a known topic', () => {
  for (const e of GUIDE_MENU) if (e !== '-') assert.ok(GUIDE_TOPICS[e.topic], e.topic);
});

test('screenTopic: dialog, then Quick Look, then map, then inspector or browse', () => {
  assert.equal(screenTopic({ dialogTopic: 'receive', view: 'map', selected: 3 }), 'receive');
  assert.equal(screenTopic({ dialogTopic: null, quickLook: true, view: 'map' }), 'quicklook');
  assert.equal(screenTopic({ dialogTopic: null, view: 'map', selected: 3 }), 'map');
  assert.equal(screenTopic({ dialogTopic: null, view: 'grid', selected: new Set(['/a']) }), 'inspector');
  assert.equal(screenTopic({ dialogTopic: null, view: 'list', selected: new Set() }), 'browse');
});
