// The addon on a private Xvfb, with windows from the desk_x11_windows
// fixture: dock windows are the status windows, the host's own dock is left
// out by its X window id, X11 has no notch and no panel class, and the
// forced screen saver puts the screens to sleep.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { handle, loadAddon, runOnDisplay, startWindows, startXvfb } from './testdata/harness.mjs';

let xvfb;
let windows;
let addon;

before(async () => {
  xvfb = await startXvfb();
  delete process.env.SIMDESK_SOCKET;
  process.env.DISPLAY = xvfb.display;
  const own = `+pid=${process.pid}`;
  windows = await startWindows(xvfb.display, [
    'normal@0,0,600,400',
    'dock@1200,0,40,24+pid=1',
    `dock@1100,0,30,24${own}+class=ElectronNSPanel`,
    'dock@1000,0,20,24+unmapped',
    `normal@100,100,200,100${own}+class=ElectronNSPanel+unmapped`,
  ]);
  addon = loadAddon();
});
after(async () => {
  await windows?.stop();
  await xvfb?.stop();
});

test('the mapped dock windows are the status windows, front to back', () => {
  assert.deepEqual(addon.statusWindows(), [
    { x: 1100, y: 0, width: 30, height: 24 },
    { x: 1200, y: 0, width: 40, height: 24 },
  ]);
});

test("the host's own dock is left out by its X window id", () => {
  assert.deepEqual(addon.statusWindows(handle(windows.ids[2])), [{ x: 1200, y: 0, width: 40, height: 24 }]);
  assert.equal(addon.statusWindows(handle(windows.ids[1])), null, "another process's window is not the host's");
  assert.equal(addon.statusWindows(handle(0x7fffffff)), null);
});

test('X11 has no notch and no panel class', () => {
  assert.deepEqual(addon.screenNotches(), []);
  assert.equal(addon.preventActivation(handle(windows.ids[4])), false);
});

test('the forced screen saver puts the screens to sleep, a reset wakes them', () => {
  assert.equal(addon.screensAsleep(), false);
  runOnDisplay(xvfb.display, 'xset', ['s', 'activate']);
  assert.equal(addon.screensAsleep(), true);
  runOnDisplay(xvfb.display, 'xset', ['s', 'reset']);
  assert.equal(addon.screensAsleep(), false);
  assert.equal(addon.screensAsleep(1), null);
});
