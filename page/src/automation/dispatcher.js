// The page's automation entry: the 25 commands, run strictly one after another, each answered
// with a reply envelope that carries the toasts raised while it ran.
import { busyWorkSettled } from '../app/busy.js';
import { asOwnWork, asScript } from '../app/own-work.js';
import { invoke as hostInvoke } from '../bridge/invoke.js';
import { CommandError } from './checks.js';
import { editCommands } from './edit-commands.js';
import { aroundAgentsCommand } from './gesture.js';
import { automationSummary } from './shared.js';
import { FILE_WRITTEN, createFileMarks } from './file-marks.js';
import { stateCommands } from './state-commands.js';

export const COMMAND_NAMES = Object.freeze([
  'get_state', 'new_document', 'open_image', 'export', 'recent_files', 'set_color', 'set_options', 'select_tool',
  'draw_stroke', 'draw_line', 'draw_shape', 'fill', 'pick_color', 'get_pixel', 'select', 'move', 'tool_gesture',
  'layer', 'apply_effect', 'transform', 'clipboard', 'history', 'view', 'press_key', 'run_js',
]);

// The host gives up on a reply after 180 s; a command that never settles lets the queue move on
// a little before that, so one stuck command cannot hold every later one. The host also says by
// when it must be stopped (stopBy, in epoch milliseconds), which a shortened limit makes earlier.
export const COMMAND_LIMIT_MS = 170_000;

// What a run_js ended by a cancel answers; the script itself cannot be stopped.
export const RUN_JS_CANCELLED = 'run_js was cancelled by run_js with cancel: true; its code may go on running in the page';

const PROGRESS_EVERY_MS = 1000;

const seconds = (ms) => `${Math.round(ms / 10) / 100} s`;
// A command whose time ran out before it could start is never started later.
export const notStartedText = (name) => `${name} was not run: its time ran out while it waited behind earlier commands`;
// A command that awaits something the page cannot stop is let go, and says what that means.
export const givenUpText = (name, ms) =>
  `${name} did not finish within ${seconds(ms)} and was given up; it may still finish and change the document`;

const errorText = (err) => (err instanceof Error || typeof err?.message === 'string' ? err.message : String(err));

// commands: name → (args, job) → result; job.call runs another command inside this one.
// onProgress(job): told, now and then, that the running command's long work goes on.
export function createDispatcher(commands, summary, { limitMs = COMMAND_LIMIT_MS, onProgress = null } = {}) {
  let tail = Promise.resolve();
  let capture = null;
  let running = null; // the queued command now running: { name, cancel }

  async function execute(name, args, job) {
    try {
      if (!COMMAND_NAMES.includes(name) || !Object.hasOwn(commands, name)) {
        throw new CommandError(`Unknown command "${name}"`);
      }
      const result = await commands[name](args ?? {}, job);
      return { ok: true, value: result ?? {}, messages: [...job.messages], summary: summary() };
    } catch (err) {
      if (!(err instanceof CommandError)) console.error(`automation ${name}`, err instanceof Error ? `${err}\n${err.stack}` : err);
      return { ok: false, error: errorText(err), messages: [...job.messages] };
    }
  }

  function newJob(messages, stopAt = Infinity) {
    const job = {
      messages,
      done: false,
      // Long work checks this between steps and stops once the time is up (see stoppedText).
      shouldStop: () => Date.now() >= stopAt,
      // Long work calls this between its steps.
      progress: () => onProgress?.(job),
      started: Date.now(),
      // Called by a command once its checks have passed, before its first change (see
      // pressesFinishedFirst).
      beforeChange: () => {},
      // While this command runs, a call from inside it runs at once and shares its messages;
      // afterwards it queues like any other.
      call: (name, args = {}) => (job.done ? call(name, args) : execute(name, args, job)),
    };
    return job;
  }

  async function runQueued(name, args, stopBy) {
    const now = Date.now();
    const budget = Number.isFinite(stopBy) ? Math.min(limitMs, stopBy - now) : limitMs;
    if (budget <= 0) return { ok: false, error: notStartedText(name), messages: [] };
    const job = newJob([], now + budget);
    capture = job.messages;
    let timer = 0;
    const limit = new Promise((resolve) => {
      timer = setTimeout(() => {
        // Work that gives the thread back between its steps and asks shouldStop before each
        // (true from now on) ends at its next step and answers with what it did.
        if (job.stopsItself) return;
        console.warn(`automation ${name}: no answer within ${seconds(budget)}`);
        resolve({ ok: false, error: givenUpText(name, budget), messages: [...job.messages] });
      }, budget);
    });
    const cancelled = new Promise((resolve) => {
      running = { name, cancel: () => resolve({ ok: false, error: RUN_JS_CANCELLED, messages: [...job.messages] }) };
    });
    const race = () => Promise.race([execute(name, args, job), limit, cancelled]);
    try {
      // Every command but a script is the program's own work (see own-work.js); a script that
      // hangs must still be caught.
      return await (name === 'run_js' ? asScript(race) : asOwnWork(race));
    } finally {
      running = null;
      clearTimeout(timer);
      job.done = true;
      if (capture === job.messages) capture = null;
    }
  }

  // The promise never fails: every outcome is an envelope.
  function call(name, args = {}, stopBy = undefined) {
    const reply = tail.then(() => runQueued(name, args, stopBy));
    tail = reply.then(
      () => undefined,
      () => undefined,
    );
    return reply;
  }

  // Ends the running run_js at once, so that the queue moves on; false when none runs.
  function cancelRunJs() {
    if (running?.name !== 'run_js') return false;
    running.cancel();
    running = null;
    return true;
  }

  return {
    call,
    cancelRunJs,
    capture(text) {
      if (capture) capture.push(text);
    },
  };
}

// Commands that change no pixels and no layer.
const READS_ONLY = new Set(['get_state', 'export', 'set_color', 'set_options', 'select_tool', 'get_pixel', 'pick_color', 'select', 'view']);

// A person's effect dialog or question about the document may be open meanwhile (they do not stop
// agents): after every command that may have changed the document, `settle` lets them follow (a
// preview drawn again from the new pixels, or the dialog closed as Cancel when the document it was
// about was replaced or resized). It runs while the command's messages are still captured.
export function settlingAfterEdits(commands, settle) {
  const out = {};
  for (const [name, run] of Object.entries(commands)) {
    out[name] = READS_ONLY.has(name) ? run : async (args, job) => {
      try {
        return await run(args, job);
      } finally {
        settle();
      }
    };
  }
  return out;
}

// Commands that leave a person's press alone: they only read, or set what a press took at its start.
const LEAVE_PRESS = new Set(['get_state', 'export', 'get_pixel', 'set_color', 'set_options', 'view']);
const leavesPress = (name, args) => LEAVE_PRESS.has(name) ||
  (name === 'recent_files' && (args?.action ?? 'list') === 'list') || (name === 'history' && args?.action === 'list');

// Every other command runs inside `around` (name): once its checks have passed, before its first
// change, the command calls job.beforeChange(), which finishes a person's press under way, so
// that it is kept and nothing it took is written back over the command's work (a refused call
// leaves it alone); what `around` gives runs once the command has (it says so); and every command
// answers only once the work it started behind the busy cue has ended (`workDone`), so the next
// call sees it. A command called from inside another has its own.
export function pressesFinishedFirst(commands, around, workDone) {
  const out = {};
  for (const [name, run] of Object.entries(commands)) {
    out[name] = async (args, job) => {
      const press = leavesPress(name, args) ? null : around(name);
      const outer = job.beforeChange;
      job.beforeChange = press ? press.finish : () => {};
      try {
        return await run(args, job);
      } finally {
        job.beforeChange = outer;
        await workDone();
        press?.after();
      }
    };
  }
  return out;
}

// ops: what other modules provide as they arrive (recent files).
export function installAutomation(app, hooks, { invoke = hostInvoke, globals = window, ops = {}, limitMs } = {}) {
  // fileMarks: exports that may be reported written over the document's own file.
  const ctx = { app, hooks, invoke, ops, fileMarks: createFileMarks(app) };
  const table = { ...stateCommands(ctx), ...editCommands(ctx) };
  const commands = settlingAfterEdits(
    pressesFinishedFirst(table, (name) => aroundAgentsCommand(app, hooks, name), busyWorkSettled),
    () => {
      app.effectsDialog?.refresh();
      app.documentQuestions?.settle();
    },
  );
  // The host hears that a long command is moving, at its first pause and then about once a second:
  // a page that stops answering its checks after that is told apart from one stuck in a script.
  const onProgress = (job) => {
    const now = Date.now();
    if (job.progressAt !== undefined && now - job.progressAt < PROGRESS_EVERY_MS) return;
    job.progressAt = now;
    invoke('automation_progress').catch(() => {});
  };
  const dispatcher = createDispatcher(commands, () => automationSummary(app), { limitMs, onProgress });

  const show = app.toast.bind(app);
  app.toast = (message) => {
    dispatcher.capture(message);
    return show(message);
  };

  const { call } = dispatcher;
  // A cancel cannot wait in the queue behind the very command it ends.
  const isCancel = (name, args) => name === 'run_js' && args?.cancel === true;
  // A reload never reaches the page: the host does it.
  const cancelReply = () => ({
    ok: true,
    value: { cancelled: dispatcher.cancelRunJs() },
    messages: [],
    summary: automationSummary(app),
  });
  // The host's report of an agent's save over the document's own file.
  const writtenReply = (args) => ({
    ok: true, value: { marked: ctx.fileMarks.written(args?.mark) }, messages: [], summary: automationSummary(app),
  });
  async function run(id, name, args, stopBy) {
    let reply;
    if (isCancel(name, args)) reply = cancelReply();
    else if (name === FILE_WRITTEN) reply = writtenReply(args);
    else reply = await call(name, args, stopBy);
    try {
      await invoke('automation_reply', { id, reply });
    } catch (err) {
      // The host refused the reply (too large, say): the caller still hears why, at once.
      console.error('automation reply', err);
      try {
        await invoke('automation_reply', { id, reply: { ok: false, error: `${name} could not answer: ${err?.message ?? err}` } });
      } catch (again) {
        console.error('automation reply', again);
      }
    }
  }

  // Scripts reach the queue without a host deadline of their own.
  globals.__osselpaint = { call: (name, args) => call(name, args), commands: [...COMMAND_NAMES] };
  globals.__osselpaintAutomation = { run };
  Promise.resolve()
    .then(() => invoke('automation_ready'))
    .catch((err) => console.error('automation ready', err));
  return { call: (name, args) => call(name, args) };
}
