#!/usr/bin/env node
// Runs every page/tests/node/**/*.test.mjs with Node's test runner (file list made here, so that
// it behaves the same on every Node version). Extra arguments go to `node --test`.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), 'node');

function find(dir) {
  let out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out = out.concat(find(p));
    else if (e.name.endsWith('.test.mjs')) out.push(p);
  }
  return out.sort();
}

const files = find(root);
if (files.length === 0) {
  console.log('no node tests found');
  console.log('0 passed, 0 failed');
  process.exit(0);
}
const result = spawnSync(process.execPath, ['--test', ...process.argv.slice(2), ...files], { stdio: 'inherit' });
process.exit(result.status === null ? 1 : result.status);
