// What the automation benches share: the longest the page's thread was held, and commands run
// through the page's automation entry with their replies posted over the real command bridge.
import { installAutomation } from '../../src/automation/dispatcher.js';
import { invoke as hostInvoke } from '../../src/bridge/invoke.js';

// The longest gap between runs of a zero-delay task chain while it is on. A MessageChannel task
// runs as soon as the thread is free (timers are clamped once nested).
export function heldWatch() {
  const channel = new MessageChannel();
  let last = performance.now();
  let longest = 0;
  let on = true;
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return () => {
    on = false;
    channel.port1.onmessage = null;
    return Math.max(longest, performance.now() - last);
  };
}

// The host drops these replies: no caller waits for such ids.
export function commandRunner(app, hooks) {
  let answer = null;
  const invoke = async (command, args) => {
    if (command !== 'automation_reply') return null;
    await hostInvoke(command, { id: 1e15 + args.id, reply: args.reply });
    answer(args.reply);
    return null;
  };
  const globals = {};
  installAutomation(app, hooks, { invoke, globals });
  let id = 0;
  return (name, args) =>
    new Promise((resolve) => {
      answer = resolve;
      globals.__osselpaintAutomation.run(++id, name, args);
    });
}
