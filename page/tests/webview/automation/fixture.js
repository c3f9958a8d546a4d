// The whole page with its shell and the automation installed on it, with the host bridge
// faked: replies and the ready signal are recorded, blobs come from a local store.
import { shellPage } from '../shell/fixture.js';
import { installAutomation } from '../../../src/automation/dispatcher.js';
import { storedRecentFile } from '../../../src/files/recent.js';

// recent: the recent-files list as the files module hands it to the automation, newest first.
export const host = { calls: [], blobs: new Map(), recent: [] };

async function fakeInvoke(command, args) {
  host.calls.push({ command, args });
  if (command === 'automation_take_blob') {
    if (!host.blobs.has(args.id)) throw new Error(`No pending image ${args.id}`);
    const bytes = host.blobs.get(args.id);
    host.blobs.delete(args.id);
    return bytes;
  }
  return null;
}

let installed = null;

export function automationPage() {
  if (installed) return installed;
  const { app, hooks } = shellPage();
  const globals = {};
  const ops = {
    listRecentFiles: async () => host.recent,
    recentEntryFile: storedRecentFile,
  };
  const automation = installAutomation(app, hooks, { invoke: fakeInvoke, globals, ops });
  installed = { app, hooks, globals, call: automation.call };
  return installed;
}

// Takes the page down again, so that the test modules after these find the document as it was.
export function unmountAutomationPage() {
  if (!installed) return;
  installed = null;
  shellPage().unmount();
}

// A fresh document and the tool options as the page starts them, so that tests do not
// depend on one another.
export async function fresh(width = 200, height = 100, background = 'white') {
  const page = automationPage();
  const reply = await page.call('new_document', { width, height, background });
  if (!reply.ok) throw new Error(reply.error);
  await page.call('set_options', { size: 24, hardness: 70, flow: 100, brush_style: 'smooth', fill_mode: 'contiguous', fill_tolerance: 32, wand_tolerance: 32, wand_sample_merged: true });
  page.app.setColor({ r: 0, g: 0, b: 0, a: 1 });
  page.app.setZoom(1);
  page.hooks.selectTool('brush');
  return page;
}

// Calls a command that must succeed and yields its value.
export async function ok(name, args) {
  const reply = await automationPage().call(name, args);
  if (!reply.ok) throw new Error(`${name} failed: ${reply.error}`);
  return reply.value;
}

// Calls a command that must fail and yields its error text.
export async function refused(name, args) {
  const reply = await automationPage().call(name, args);
  if (reply.ok) throw new Error(`${name} succeeded: ${JSON.stringify(reply.value)}`);
  return reply.error;
}

export function pixel(app, layerIndex, x, y) {
  return Array.from(app.compositor.readRegionStraight(app.layers[layerIndex].target, x, y, 1, 1));
}

export const labels = (app) => app.history.timeline().entries;

// A person's pointer event, stamped when it is made, as the window stamps it when it sends it.
export function pointerEvent(app, type, p, shiftKey = false) {
  const R = document.getElementById('gl-canvas').getBoundingClientRect();
  const init = {
    bubbles: true, cancelable: true, pointerId: 1, isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, shiftKey,
    clientX: R.left + (p.x / app.compositor.width) * R.width,
    clientY: R.top + (p.y / app.compositor.height) * R.height,
  };
  return new PointerEvent(type, init);
}

// A person's pointer on the overlay, as the window delivers it.
export const person = (app, type, p, shiftKey = false) =>
  document.getElementById('overlay-canvas').dispatchEvent(pointerEvent(app, type, p, shiftKey));

export const press = (app, points, shift = false) => {
  person(app, 'pointerdown', points[0], shift);
  for (const p of points.slice(1)) person(app, 'pointermove', p, shift);
};

export const release = (app, more) => {
  for (const p of more) person(app, 'pointermove', p);
  person(app, 'pointerup', more.at(-1));
};
