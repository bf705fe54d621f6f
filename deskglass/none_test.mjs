// Without a simulated desk or an X display the addon answers as for a machine
// with no screens, no window list and no display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { handle, loadAddon } from './testdata/harness.mjs';

test('no desk: no screens, no window list, no display, no panel', () => {
  delete process.env.SIMDESK_SOCKET;
  delete process.env.DISPLAY;
  const addon = loadAddon();
  assert.equal(addon.preventActivation(handle(0x1000)), false);
  assert.deepEqual(addon.screenNotches(), []);
  assert.equal(addon.statusWindows(), null);
  assert.equal(addon.statusWindows(handle(0x1000)), null);
  assert.equal(addon.screensAsleep(), null);
});
