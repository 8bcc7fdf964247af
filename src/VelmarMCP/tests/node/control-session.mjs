// One agent's session of the official MCP SDK client with the built
// velmar-mcp, driven line by line by a test that runs the real application
// host. Each input line is a JSON call; each output line a JSON answer.
//   {"id": 1, "name": "get_context", "arguments": {}}
//     -> {"id": 1, "isError": false, "payload": {...}}
//   {"id": 2, "bench": "get_context", "count": 1000, "concurrency": 16}
//     -> {"id": 2, "calls": 1000, "p50": ms, "p99": ms, "wall": ms}
// Environment: VELMAR_MCP_PROGRAM, VELMARIX_CONTROL_ROOT, VELMARIX_CONTROL_TOKEN.
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const env = {
  VELMARIX_CONTROL_ROOT: process.env.VELMARIX_CONTROL_ROOT,
  VELMARIX_CONTROL_TOKEN: process.env.VELMARIX_CONTROL_TOKEN,
  PATH: '/usr/bin:/bin',
};
for (const key of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) if (process.env[key]) env[key] = process.env[key];

const print = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);

const transport = new StdioClientTransport({ command: process.env.VELMAR_MCP_PROGRAM, args: [], env, stderr: 'ignore' });
const client = new Client({ name: 'velmarix-control-tests', version: '1.0.0' });
await client.connect(transport);

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args ?? {} }, undefined, { timeout: 120000 });
  return { isError: result.isError === true, payload: JSON.parse(result.content[0].text) };
}

async function bench(name, count, concurrency) {
  const times = [];
  let next = 0;
  const started = performance.now();
  const lane = async () => {
    while (next < count) {
      next += 1;
      const at = performance.now();
      const { isError } = await call(name, {});
      if (isError) throw new Error(`${name} failed`);
      times.push(performance.now() - at);
    }
  };
  await Promise.all(Array.from({ length: concurrency }, lane));
  const wall = performance.now() - started;
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.floor(q * (times.length - 1))];
  return { calls: times.length, p50: at(0.5), p99: at(0.99), wall };
}

const pending = [];
createInterface({ input: process.stdin }).on('line', (line) => {
  const request = JSON.parse(line);
  const work = (request.bench
    ? bench(request.bench, request.count, request.concurrency ?? 1)
    : call(request.name, request.arguments))
    .then((answer) => print({ id: request.id, ...answer }))
    .catch((error) => print({ id: request.id, failure: String(error) }));
  pending.push(work);
}).on('close', async () => {
  await Promise.allSettled(pending);
  await client.close();
  process.exit(0);
});
print({ event: 'ready' });
