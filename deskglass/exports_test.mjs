// The initializer's order and its one hard rule: when preventActivation
// cannot be attached, nothing else is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { loadAddon, tests } from './testdata/harness.mjs';

test('the exports come in order and loading throws nothing', () => {
  delete process.env.SIMDESK_SOCKET;
  delete process.env.DISPLAY;
  assert.deepEqual(Object.keys(loadAddon()), ['preventActivation', 'screenNotches', 'statusWindows', 'screensAsleep']);
});

test('a build whose first attach fails loads with nothing attached', () => {
  const addon = loadAddon(join(tests, 'deskglass_attach_fails.node'));
  assert.deepEqual(Object.getOwnPropertyNames(addon), []);
});
