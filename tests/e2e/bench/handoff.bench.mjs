// A plain second launch handing its arguments to the running copy: from start to its exit.
// Run: cd tests/e2e && node bench/handoff.bench.mjs
import { time } from './timing.mjs';
import { launch, privateEnv, startDisplay, waitForWindows } from '../lib/host.mjs';

const screen = await startDisplay();
const { env, cleanup } = privateEnv(screen.display);
const first = launch([], env);
try {
  await waitForWindows(env, 1);
  const handoff = await time(7, async () => {
    const { code } = await launch([], env).wait(60000);
    if (code !== 0) throw new Error(`the second launch ended with ${code}`);
  });
  console.log(`second launch handed over: median ${handoff.median.toFixed(0)} ms (runs ${handoff.runs.map((x) => x.toFixed(0)).join(', ')})`);
} finally {
  first.kill();
  cleanup();
  await screen.stop();
}
