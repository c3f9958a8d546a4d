// Commands that report state, make and open documents, export, reach recent files, set
// colour and options, pick tools, walk the history, change the view, press keys and run scripts.
import { maxTextureSize } from '../app/app.js';
import { documentSizeError } from '../app/transform-math.js';
import { base64Fault, base64ToBytes } from './base64.js';
import { checkInteger, checkNumber, checkOneOf, fail, flag, refuseUnused } from './checks.js';
import { exportImage, exportMimeTypes } from './export.js';
import { markingExport } from './file-marks.js';
import { checkTool, chooseTool } from './gesture.js';
import { toJsonSafe } from './json-safe.js';
import { checkKey } from './keys.js';
import {
  applyColour, applyOptions, colourRecord, cursorSizeNames, given, optionsRecord, stateSnapshot,
} from './shared.js';

const AsyncFunction = (async () => {}).constructor;

export function unavailable(what) {
  fail(`${what} is not available yet`);
}

// The App refused a size with a toast and kept the document: the command fails with that sentence.
export function refuseSize(app, width, height) {
  fail(documentSizeError(width, height, maxTextureSize(app.compositor)) ?? `The size ${width} × ${height} was refused`);
}

function decodedBase64(text) {
  try {
    return base64ToBytes(text);
  } catch {
    return fail(`base64 is not valid Base64: ${base64Fault(text)}`);
  }
}

async function imageFileFromArgs(ctx, args) {
  let bytes;
  if (typeof args.base64 === 'string' && args.base64 !== '') bytes = decodedBase64(args.base64);
  else if (given(args.blob_id)) bytes = await ctx.invoke('automation_take_blob', { id: args.blob_id });
  else fail("base64 is required: the image file's bytes as Base64 text (or a path, through the MCP server)");
  const name = given(args.name) ? String(args.name) : 'image.png';
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const type = Object.hasOwn(exportMimeTypes, ext) ? exportMimeTypes[ext] : '';
  const file = new File([bytes], name, type ? { type } : {});
  // The host names the folder of a file opened by path: the window's Save As starts there.
  if (typeof args.source_folder === 'string') file.sourceFolder = args.source_folder;
  return file;
}

function checkHistoryIndex(index, entries) {
  // An empty history has one place to jump to; "between -1 and -1" would say it badly.
  if (entries === 0) {
    if (!given(index)) fail('index is required with action jump: -1, as the history is empty');
    if (index !== -1) fail(`index must be -1: the history is empty (got ${JSON.stringify(index)})`);
  }
  checkInteger(index, 'index', -1, entries - 1);
}

function openWith(ctx, hook, what, file) {
  const open = ctx.hooks[hook];
  if (typeof open !== 'function') unavailable(what);
  return open(file);
}

export function stateCommands(ctx) {
  const { app, hooks } = ctx;
  return {
    get_state: () => stateSnapshot(app, hooks),

    // As in the edit commands: checks first, then job.beforeChange(), then the change.
    new_document(args, job) {
      const width = checkInteger(args.width, 'width', 1, 8192);
      const height = checkInteger(args.height, 'height', 1, 8192);
      const background = checkOneOf(args.background ?? 'white', 'background', ['white', 'transparent']);
      app.compositor.requireContext();
      const refusal = app.documentRefusal(width, height);
      if (refusal) fail(refusal);
      job.beforeChange();
      const made = app.newDocument(width, height, { background: background === 'transparent' ? 'none' : 'white' });
      if (!made) refuseSize(app, width, height);
    },

    async open_image(args, job) {
      // Checked before the host's bytes are taken: a refused call leaves them for another try.
      const as = checkOneOf(args.as ?? 'document', 'as', ['document', 'layer']);
      const file = await imageFileFromArgs(ctx, args);
      job.beforeChange();
      if (as === 'layer') await openWith(ctx, 'importFile', 'Importing images', file);
      else await openWith(ctx, 'openFile', 'Opening images', file);
    },

    export: markingExport(ctx.fileMarks, (args) => exportImage(app, args)),

    async recent_files(args, job) {
      if (typeof ctx.ops.listRecentFiles !== 'function') unavailable('Recent files');
      const entries = await ctx.ops.listRecentFiles();
      const action = checkOneOf(args.action ?? 'list', 'action', ['list', 'open']);
      if (action === 'list') {
        return { files: entries.map((e, index) => ({ index, name: e.name, opened: new Date(e.opened).toISOString() })) };
      }
      const index = checkInteger(args.index, 'index', 0, Math.max(0, entries.length - 1));
      const entry = entries[index];
      if (!entry) fail('No recent files');
      let file;
      try {
        file = await ctx.ops.recentEntryFile(entry);
      } catch (err) {
        fail(`Recent file ${index} (${JSON.stringify(entry.name)}) cannot be opened: ${err && err.message ? err.message : String(err)}`);
      }
      job.beforeChange();
      await openWith(ctx, 'openFile', 'Opening images', file);
      return { opened: entry.name };
    },

    set_color(args) {
      applyColour(app, args);
      return { color: colourRecord(app.color()) };
    },

    set_options(args) {
      applyOptions(hooks, args);
      return { options: optionsRecord(app.state) };
    },

    select_tool(args, job) {
      checkTool(args.tool);
      job.beforeChange();
      chooseTool(hooks, args.tool);
      return { tool: args.tool };
    },

    history(args, job) {
      const action = checkOneOf(args.action, 'action', ['list', 'undo', 'redo', 'jump']);
      if (action !== 'jump') refuseUnused(args, ['index'], `action ${action}`, 'only jump takes it');
      const { history } = app;
      // A person's press under way may add one step when it is finished: an index that only it
      // would make good is checked again after.
      const pressing = !!app.toolManager?.pointerDown;
      if (action === 'jump') checkHistoryIndex(args.index, history.timeline().entries.length + (pressing ? 1 : 0));
      job.beforeChange();
      const { entries, cursor } = history.timeline();
      if (action === 'jump' && pressing) checkHistoryIndex(args.index, entries.length);
      // An entry that is there but cannot be restored is an error, never a quiet "unchanged".
      let changed = false;
      let stuck = null;
      if (action === 'undo' && history.canUndo()) {
        changed = history.undo();
        if (!changed) stuck = history.undoStack.at(-1);
      } else if (action === 'redo' && history.canRedo()) {
        changed = history.redo();
        if (!changed) stuck = history.redoStack.at(-1);
      } else if (action === 'jump') {
        const index = args.index;
        const reached = history.jumpTo(index);
        changed = history.timeline().cursor !== cursor;
        if (!reached) stuck = (index < history.timeline().cursor ? history.undoStack : history.redoStack).at(-1);
      }
      if (changed) {
        app.layersPanel?.render();
        app.requestRender();
      }
      if (stuck) fail(`History ${action} stopped at "${stuck.label}": that step can no longer be restored${changed ? ' (the steps before it were made)' : ''}`);
      return { changed, ...history.timeline() };
    },

    view(args) {
      const fit = flag(args.fit);
      const zoom = !fit && given(args.zoom) ? checkNumber(args.zoom, 'zoom', 0.05, 16) : null;
      const scale = given(args.cursor_size) ? cursorSizeNames.indexOf(args.cursor_size) + 1 : null;
      if (scale === 0) fail('cursor_size must be normal, large or extra-large');
      if (fit) hooks.actions['zoom-fit']();
      else if (zoom !== null) app.zoomAtCenter(zoom);
      if (scale !== null) hooks.setCursorScale(scale);
      return { zoom: app.zoom, cursor_size: cursorSizeNames[hooks.cursorScale() - 1] };
    },

    press_key(args, job) {
      const key = checkKey(args.key);
      job.beforeChange();
      const event = new KeyboardEvent('keydown', {
        key: key.key,
        ctrlKey: key.ctrl || flag(args.ctrl),
        shiftKey: key.shift || flag(args.shift),
        altKey: key.alt || flag(args.alt),
        bubbles: true,
        cancelable: true,
      });
      window.dispatchEvent(event);
      return { tool: hooks.currentTool() };
    },

    // job.call runs a command at once inside this one: queued behind it, it would wait for ever.
    async run_js(args, job) {
      if (typeof args.code !== 'string') fail('code must be a string (an async function body; use return)');
      const body = new AsyncFunction('app', 'hooks', 'call', args.code);
      job.beforeChange();
      return { result: toJsonSafe(await body(app, hooks, job.call)) };
    },
  };
}
