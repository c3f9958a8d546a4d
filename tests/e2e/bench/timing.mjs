// Timing helpers of the end-to-end benchmarks.
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Runs `fn(i)` n times one after another; the median and every run's milliseconds.
export async function time(n, fn) {
  const runs = [];
  for (let i = 0; i < n; ++i) {
    const t = performance.now();
    await fn(i);
    runs.push(performance.now() - t);
  }
  return { median: median(runs), runs };
}
