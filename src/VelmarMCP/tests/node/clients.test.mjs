// The official MCP SDK clients drive the built velmar-mcp, which relays every
// call through the real control mailbox to a fake application.
//   VELMAR_MCP_PROGRAM, VELMAR_MCP_FAKE_HOST: the built programs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Client as LegacyClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as LegacyStdioTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdioTransport } from '@modelcontextprotocol/client/stdio';

const program = process.env.VELMAR_MCP_PROGRAM;
const fakeHostProgram = process.env.VELMAR_MCP_FAKE_HOST;
const token = '0123456789abcdef'.repeat(4);

const toolOrder = [
  'get_context', 'get_usage_guide', 'get_webapplet_guide', 'list_agents', 'list_projects', 'start_agent',
  'create_task', 'update_task', 'cancel_task', 'archive_task', 'restore_task', 'assign_task', 'send_message',
  'forward_message', 'get_inbox', 'get_task', 'get_tasks', 'report_task_result', 'restart_agent', 'stop_agent',
  'get_request_status',
];
const readOnly = new Set(['get_webapplet_guide', 'get_context', 'get_usage_guide', 'list_agents', 'list_projects',
  'get_inbox', 'get_task', 'get_tasks', 'get_request_status']);

// Arguments that pass each tool's schema.
function argumentsFor(tool) {
  const id = () => randomUUID().toUpperCase();
  switch (tool) {
    case 'get_webapplet_guide': return { topic: 'sdk' };
    case 'list_agents': case 'list_projects': return { targetProjectID: id() };
    case 'start_agent': return { instructions: 'Run the tests', name: 'Tests', harnessID: 'codex' };
    case 'create_task': return { title: 'A task', instructions: 'Line one\n\tline two' };
    case 'update_task': return { taskID: id(), status: 'completed', result: 'done' };
    case 'cancel_task': return { taskID: id(), reason: 'no longer needed' };
    case 'archive_task': case 'restore_task': case 'get_task': return { taskID: id() };
    case 'assign_task': return { targetAgentID: id(), instructions: 'Do it' };
    case 'send_message': return { message: 'Hello / there', replyToMessageID: id() };
    case 'forward_message': return { evaluation: 'relevant', messageID: id(), targetAgentID: id() };
    case 'get_inbox': return { limit: 100 };
    case 'get_tasks': return { view: 'status', taskIDs: [id(), id()], limit: 50 };
    case 'report_task_result': return { taskID: id(), result: 'All green', status: 'completed' };
    case 'restart_agent': case 'stop_agent': return { targetAgentID: id(), idempotencyKey: 'key-1' };
    case 'get_request_status': return { requestID: id() };
    default: return {};
  }
}

// The fake application: its events arrive as JSON lines.
async function startFakeHost(root) {
  const child = spawn(fakeHostProgram, [root], { stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const event = JSON.parse(line);
    events.push(event);
    for (const w of [...waiters]) if (w.match(event)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(event); }
  });
  const next = (match) => {
    const seen = events.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => waiters.push({ match, resolve }));
  };
  await next((e) => e.event === 'ready');
  return {
    events, next,
    stop: () => new Promise((resolve) => { child.on('exit', resolve); child.stdin.end(); }),
  };
}

function mailboxFiles(root) {
  return fs.readdirSync(root).filter((n) => n.startsWith('request-') || n.startsWith('response-'));
}

function childEnvironment(root) {
  const env = { VELMARIX_CONTROL_ROOT: root, VELMARIX_CONTROL_TOKEN: token, PATH: '/usr/bin:/bin' };
  for (const key of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) if (process.env[key]) env[key] = process.env[key];
  return env;
}

async function exercise(t, { Client, Transport, options, expectStructured, modern = false }) {
  const home = fs.mkdtempSync(path.join(process.env.VELMAR_TEST_TMP || os.tmpdir(), 'velmar-mcp-clients-'));
  const root = path.join(home, 'Control');
  fs.mkdirSync(root, { mode: 0o700 });
  const host = await startFakeHost(root);
  const transport = new Transport({ command: program, args: [], env: childEnvironment(root), stderr: 'pipe' });
  const sent = [];
  const send = transport.send.bind(transport);
  transport.send = (message, sendOptions) => { sent.push(message); return send(message, sendOptions); };
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'velmarix-tests', version: '1.0.0' }, options);
  try {
    await client.connect(transport);

    assert.deepEqual(client.getServerVersion(), { name: 'velmarix', version: '1.0.0' });
    const instructions = client.getInstructions();
    assert.ok(instructions.startsWith('You are connected to Velmarix. Once per conversation, call get_context'));
    assert.ok(instructions.endsWith('complete starter files; request specific topics as needed.'));
    assert.equal(instructions.length, 1638);

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), toolOrder);
    assert.deepEqual(tools[0].inputSchema, { type: 'object', properties: {}, required: [], additionalProperties: false });
    for (const tool of tools) {
      assert.equal(tool.annotations.readOnlyHint, readOnly.has(tool.name), tool.name);
      assert.equal(tool.annotations.openWorldHint, false);
    }

    // The 2026-07-28 era has no ping; the client refuses to send one.
    if (!modern) await client.ping();

    for (const name of toolOrder) {
      const args = argumentsFor(name);
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, false, name);
      const payload = JSON.parse(result.content[0].text);
      assert.equal(payload.tool, name);
      assert.deepEqual(payload.arguments, args);
      assert.match(payload.requestID, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
      if (expectStructured) {
        assert.deepEqual({ ...result.structuredContent, guideRevision: undefined }, { ...payload, guideRevision: undefined });
      }
      if (name === 'get_usage_guide') assert.equal(payload.guideRevision, 'guide-rev-1');
      const seen = await host.next((e) => e.event === 'answered' && e.id === payload.requestID);
      assert.equal(seen.mode, 0o600, 'the request file holds the token: private');
      assert.equal(seen.tool, name);
    }

    // A call the application never answers, abandoned by the client.
    const controller = new AbortController();
    // The 1.x client takes the options third, the 2.x client second.
    const callOptions = { signal: controller.signal };
    const pending = Client === LegacyClient
      ? client.callTool({ name: 'get_tasks', arguments: { cursor: 'hold' } }, undefined, callOptions)
      : client.callTool({ name: 'get_tasks', arguments: { cursor: 'hold' } }, callOptions);
    const held = await host.next((e) => e.event === 'request' && e.arguments.cursor === 'hold');
    controller.abort();
    await assert.rejects(pending);
    const withdrawn = await host.next((e) => e.event === 'withdrawn' && e.id === held.id);
    assert.equal(withdrawn.id, held.id);

    const calls = sent.filter((m) => m.method === 'tools/call');
    const cancelled = sent.find((m) => m.method === 'notifications/cancelled');
    assert.ok(cancelled, 'the client sent its cancellation');
    if (modern) {
      assert.ok(!sent.some((m) => m.method === 'initialize'), 'no handshake on the per-request protocol');
      for (const call of calls) {
        assert.equal(call.params._meta['io.modelcontextprotocol/protocolVersion'], '2026-07-28');
      }
    } else {
      assert.equal(sent[0].method, 'initialize');
    }

    // The session still works after the cancellation.
    const after = await client.callTool({ name: 'get_context', arguments: {} });
    assert.equal(JSON.parse(after.content[0].text).tool, 'get_context');

    // A call outside the schema never leaves the helper.
    const before = host.events.length;
    await assert.rejects(client.callTool({ name: 'create_task', arguments: { title: 'no instructions' } }));
    assert.equal(host.events.length, before);

    // A burst of 1,000 calls at once: each is answered, by a result or by the
    // refusal past 16 calls in flight, and the session lives on.
    const burst = await Promise.allSettled(
      Array.from({ length: 1000 }, () => client.callTool({ name: 'get_context', arguments: {} })));
    let relayed = 0;
    for (const outcome of burst) {
      if (outcome.status === 'fulfilled') {
        assert.equal(JSON.parse(outcome.value.content[0].text).tool, 'get_context');
        relayed += 1;
      } else {
        assert.equal(outcome.reason.code, -32603, String(outcome.reason));
        assert.match(outcome.reason.message, /Too many concurrent requests\./);
      }
    }
    assert.ok(relayed >= 16, `${relayed} relayed`);
    const alive = await client.callTool({ name: 'get_context', arguments: {} });
    assert.equal(JSON.parse(alive.content[0].text).tool, 'get_context');
  } finally {
    await client.close();
    await host.stop();
  }
  assert.deepEqual(mailboxFiles(root), [], 'no request or response is left behind');
  assert.equal(stderr, '');
  fs.rmSync(home, { recursive: true, force: true });
}

test('the 1.x SDK stdio client on the legacy handshake', async (t) => {
  await exercise(t, { Client: LegacyClient, Transport: LegacyStdioTransport, options: {}, expectStructured: true });
});

test('the 2.x client on the 2026-07-28 per-request protocol', async (t) => {
  await exercise(t, {
    Client: ModernClient,
    Transport: ModernStdioTransport,
    options: { versionNegotiation: { mode: { pin: '2026-07-28' } } },
    expectStructured: true,
    modern: true,
  });
});

test('the 2.x client on its default legacy handshake', async (t) => {
  await exercise(t, { Client: ModernClient, Transport: ModernStdioTransport, options: {}, expectStructured: true });
});
