// MCP clients of the official SDK against the real osselpaint, over standard input/output or
// Streamable HTTP, in a display and folders of their own.
import { createServer } from 'node:net';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { allGone, exe, launch, privateEnv, processTree, sleep, startDisplay, STARTS_MS, testHooksExe } from './host.mjs';

export async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// How long a test waits for any answer: past the program's own reply limit (180 s), so that a
// loaded machine's slow call is answered by the program, never cut short by the client. The
// SDK's own default (60 s) is shorter than that limit.
export const ANSWER_MS = 240000;

// A client of the official SDK whose requests (initialize, ping, tools/list, tools/call) wait
// ANSWER_MS unless a call asks for another timeout.
export function newClient() {
  const client = new Client({ name: 'ossel-e2e', version: '1.0.0' });
  const request = client.request.bind(client);
  client.request = (message, schema, options) => request(message, schema, { timeout: ANSWER_MS, ...options });
  return client;
}

// The tool's JSON result object (text results), or throws with the error text.
export async function call(client, name, args = {}, options = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  if (result.isError) throw new Error(`${name}: ${result.content[0].text}`);
  return result;
}
export const parsed = (result) => JSON.parse(result.content[0].text);

// A client that started its own copy with --mcp (and args after it); the whole environment goes to it.
export async function stdioSession(extraEnv = {}, args = []) {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  Object.assign(env, extraEnv);
  // Only the test build reads the test variables (shortened waiting limits, an address let through).
  const command = Object.keys(extraEnv).some((name) => name.startsWith('OSSELPAINT_TEST_')) ? testHooksExe : exe;
  const transport = new StdioClientTransport({ command, args: ['--mcp', ...args], env, cwd: env.HOME, stderr: 'pipe' });
  const errors = [];
  let stderr = '';
  const client = newClient();
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  transport.stderr?.on('data', (d) => (stderr += d));
  return {
    client,
    transport,
    env,
    errors,
    stderr: () => stderr,
    // The copy and its helpers are gone before their folders are removed, and the display
    // stops even if the removal fails.
    async close() {
      const tree = transport.pid ? processTree(transport.pid) : [];
      await client.close().catch(() => {});
      await allGone(tree);
      try {
        await cleanup();
      } finally {
        await screen.stop();
      }
    },
  };
}

// A copy started with --agent on a free port, and a Streamable HTTP client on its endpoint.
// extraEnv: more of the program's environment (GTK_USE_PORTAL for the native file dialogs).
export async function httpSession(extraEnv = {}) {
  const screen = await startDisplay();
  const { env, cleanup } = privateEnv(screen.display);
  Object.assign(env, extraEnv);
  const port = await freePort();
  env.OSSELPAINT_MCP_PORT = String(port);
  const app = launch(['--agent'], env);
  const url = new URL(`http://127.0.0.1:${port}/mcp`);
  let client;
  const end = Date.now() + STARTS_MS;
  for (;;) {
    client = newClient();
    try {
      await client.connect(new StreamableHTTPClientTransport(url));
      break;
    } catch (e) {
      if (Date.now() > end) throw new Error(`no endpoint at ${url}: ${e.message}; stderr: ${app.out.stderr}`);
      await sleep(100);
    }
  }
  return {
    client,
    app,
    env,
    port,
    url,
    async close() {
      await client.close().catch(() => {});
      app.kill();
      try {
        await cleanup();
      } finally {
        await screen.stop();
      }
    },
  };
}

// Width and height from a PNG's header.
export function pngSize(bytes) {
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}
