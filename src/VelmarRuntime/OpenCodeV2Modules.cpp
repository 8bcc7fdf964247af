#include "VelmarRuntime/OpenCodeV2Modules.h"

// The JavaScript modules of the OpenCode version-2 plug-in package. Markers
// "@@NAME@@" stand where a launch embeds its values.
namespace VelmarRuntime::OpenCodeV2Modules {

const std::string_view rootModule = R"JS(// Velmarix root channel: the conversation the agent's terminal has selected.
import { closeSync, constants, fstatSync, lstatSync, openSync, readSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { randomUUID } from 'node:crypto';

const maximumRecordBytes = 4096;

export function validSessionID(id) {
  return typeof id === 'string' && /^ses[A-Za-z0-9_-]{0,157}$/.test(id);
}

function checkFolder(path) {
  let info;
  try {
    info = lstatSync(dirname(path));
  } catch {
    throw new Error('Invalid Velmarix adapter directory');
  }
  if (!info.isDirectory() || info.uid !== process.getuid() || (info.mode & 0o7777) !== 0o700)
    throw new Error('Invalid Velmarix adapter directory');
}

export function rootChannel(path, identity) {
  const read = () => {
    checkFolder(path);
    let fd;
    try {
      fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW);
    } catch {
      throw new Error('Invalid Velmarix root record');
    }
    let record;
    try {
      const info = fstatSync(fd);
      if (!info.isFile() || info.uid !== process.getuid() || info.size > maximumRecordBytes ||
          (info.mode & 0o7777) !== 0o600)
        throw new Error('Invalid Velmarix root record');
      const buffer = Buffer.alloc(maximumRecordBytes + 1);
      const length = readSync(fd, buffer, 0, buffer.length, 0);
      if (length > maximumRecordBytes) throw new Error('Invalid Velmarix root record');
      try {
        record = JSON.parse(buffer.subarray(0, length).toString('utf8'));
      } catch {
        throw new Error('Invalid Velmarix root record');
      }
    } finally {
      closeSync(fd);
    }
    const recorded = record?.identity;
    const matches = recorded !== null && typeof recorded === 'object' && !Array.isArray(recorded) &&
      Object.keys(identity).every((key) => Object.hasOwn(recorded, key) && recorded[key] === identity[key]);
    const root = record?.root ?? null;
    const pendingID = record?.pendingID ?? null;
    if (!matches || (root !== null && !validSessionID(root)) || (pendingID !== null && !validSessionID(pendingID)))
      throw new Error('Mismatched Velmarix root record');
    return { root, pendingID };
  };

  const write = (root, pendingID = null) => {
    if ((root !== null && !validSessionID(root)) || (pendingID !== null && !validSessionID(pendingID)))
      throw new Error('Invalid Velmarix root identity');
    checkFolder(path);
    const temporary = `${path}.${randomUUID()}.tmp`;
    try {
      writeFileSync(temporary, JSON.stringify({ identity, root, pendingID }), { flag: 'wx', mode: 0o600 });
      renameSync(temporary, path);
    } finally {
      try {
        rmSync(temporary, { force: true });
      } catch {
        // already renamed or gone
      }
    }
  };

  return { read, write };
}
)JS";

const std::string_view questionsModule = R"JS(// Velmarix question-form bridge: OpenCode's question forms as requests of
// the Velmarix question mailbox, and the user's answers back to OpenCode.
import { closeSync, constants, fstatSync, lstatSync, mkdirSync, openSync, readSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';

const maximumFileBytes = 65536;
const leaseMilliseconds = 60000;
const renewBeforeMilliseconds = 30000;
const heartbeatMilliseconds = 8000;
const referenceDateOffset = 978307200;

const segmenter = typeof Intl?.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
const characters = (text) => (segmenter ? Array.from(segmenter.segment(text)).length : Array.from(text).length);
const isText = (value) => typeof value === 'string';
const isCount = (value) => Number.isInteger(value) && value >= 0;

function readMailboxFile(path) {
  const fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW);
  try {
    const info = fstatSync(fd);
    if (!info.isFile() || info.uid !== process.getuid() || info.size > maximumFileBytes) throw new Error('Invalid mailbox file');
    const buffer = Buffer.alloc(maximumFileBytes + 1);
    const length = readSync(fd, buffer, 0, buffer.length, 0);
    if (length > maximumFileBytes) throw new Error('Invalid mailbox file');
    return JSON.parse(buffer.subarray(0, length).toString('utf8'));
  } finally {
    closeSync(fd);
  }
}

function mailboxAvailable(directory) {
  try {
    mkdirSync(directory, { recursive: true, mode: 0o700 });
    const folder = lstatSync(directory);
    if (!folder.isDirectory() || folder.uid !== process.getuid() || (folder.mode & 0o7777) !== 0o700) return false;
    const heartbeatPath = join(directory, 'heartbeat.json');
    const heartbeat = lstatSync(heartbeatPath);
    if (!heartbeat.isFile() || heartbeat.uid !== process.getuid() || (heartbeat.mode & 0o7777) !== 0o600) return false;
    const value = readMailboxFile(heartbeatPath);
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return false;
    const age = Date.now() - heartbeat.mtimeMs;
    return age >= 0 && age < heartbeatMilliseconds;
  } catch {
    return false;
  }
}

// The mailbox questions of a form, or null when the form must stay in OpenCode.
export function mapForm(form) {
  const fields = form?.fields;
  if (!Array.isArray(fields) || fields.length < 1 || fields.length > 4) return null;
  const questions = [];
  for (const field of fields) {
    if (field === null || typeof field !== 'object') return null;
    if (field.type !== 'string' && field.type !== 'multiselect') return null;
    if (field.hidden || field.when !== undefined || !isText(field.key) || field.key === '') return null;
    const options = field.options;
    if (!Array.isArray(options) || options.length < 2 || options.length > 8) return null;
    const labels = new Set();
    const values = new Set();
    const mapped = [];
    for (const option of options) {
      if (option === null || typeof option !== 'object' || !isText(option.value) || !isText(option.label)) return null;
      const labelLength = characters(option.label);
      if (labelLength < 1 || labelLength > 500) return null;
      if (option.description !== undefined && (!isText(option.description) || characters(option.description) > 4000))
        return null;
      if (labels.has(option.label) || values.has(option.value)) return null;
      labels.add(option.label);
      values.add(option.value);
      mapped.push(option.description === undefined ? { label: option.label } : { label: option.label, description: option.description });
    }
    const question = isText(field.description) ? field.description : isText(field.title) ? field.title : form.title;
    if (!isText(question) || characters(question) < 1 || characters(question) > 4000) return null;
    const entry = { question, options: mapped, multiSelect: field.type === 'multiselect' };
    if (isText(field.description) && isText(field.title) && characters(field.title) <= 100) entry.header = field.title;
    if (field.type === 'multiselect') {
      if (field.minItems !== undefined && !isCount(field.minItems)) return null;
      if (field.maxItems !== undefined && !isCount(field.maxItems)) return null;
      const minimum = field.minItems ?? 0;
      const maximum = Math.min(field.maxItems ?? options.length, options.length);
      if (minimum > maximum) return null;
      entry.minimumSelections = minimum;
      entry.maximumSelections = maximum;
    }
    questions.push(entry);
  }
  if (new Set(questions.map((q) => q.question)).size !== questions.length) return null;
  return questions;
}

function answerOf(entry, reply) {
  const answers = reply.answers;
  if (!Array.isArray(answers) || answers.length !== entry.fields.length) return null;
  const answer = {};
  for (let index = 0; index < answers.length; index += 1) {
    const chosen = answers[index];
    const field = entry.fields[index];
    const question = entry.questions[index];
    if (!Array.isArray(chosen) || !chosen.every((i) => Number.isInteger(i) && i >= 0 && i < field.options.length)) return null;
    if (new Set(chosen).size !== chosen.length) return null;
    if (chosen.length < (question.minimumSelections ?? 1) || chosen.length > (question.maximumSelections ?? 1)) return null;
    answer[field.key] = field.type === 'multiselect' ? chosen.map((i) => field.options[i].value) : field.options[chosen[0]].value;
  }
  return answer;
}

const unwrap = (answer) =>
  answer && typeof answer === 'object' && !Array.isArray(answer) && Object.hasOwn(answer, 'data') ? answer.data : answer;

export function questionBridge(ctx, agentID, directory) {
  const entries = new Map();  // form id → entry
  const dismissed = new Set();

  const removeFiles = (entry) => {
    for (const path of [entry.requestPath, entry.replyPath]) {
      try {
        rmSync(path, { force: true });
      } catch {
        // nothing to remove
      }
    }
  };

  const publish = (entry) => {
    const expiry = Date.now() + leaseMilliseconds;
    const request = JSON.stringify({
      id: entry.id,
      producerPID: process.pid,
      agentID,
      toolUseID: entry.formID,
      questions: entry.questions,
      retainsAnswerUntilResolved: true,
      expiresAt: expiry / 1000 - referenceDateOffset,
    });
    if (Buffer.byteLength(request) > maximumFileBytes) return false;
    const temporary = join(directory, `${randomUUID().toLowerCase()}.tmp`);
    try {
      writeFileSync(temporary, request, { flag: 'wx', mode: 0o600 });
      renameSync(temporary, entry.requestPath);
      entry.expiry = expiry;
      return true;
    } catch {
      return false;
    } finally {
      try {
        rmSync(temporary, { force: true });
      } catch {
        // renamed
      }
    }
  };

  const settle = (entry) => {
    entries.delete(entry.formID);
    dismissed.add(entry.formID);
    removeFiles(entry);
  };

  const synchronize = async (forms) => {
    const open = new Map();
    for (const form of Array.isArray(forms) ? forms : []) if (form && isText(form.id)) open.set(form.id, form);

    for (const entry of [...entries.values()]) {
      const form = open.get(entry.formID);
      if (!form || JSON.stringify(form.fields) !== entry.fieldsText) {
        entries.delete(entry.formID);
        removeFiles(entry);
        continue;
      }
      let reply = null;
      try {
        reply = readMailboxFile(entry.replyPath);
      } catch {
        reply = null;
      }
      if (reply && isText(reply.requestID) && reply.requestID.toLowerCase() === entry.id && reply.answers !== undefined) {
        const answer = answerOf(entry, reply);
        let settled = false;
        if (answer) {
          try {
            const current = unwrap(await ctx.session.form.get({ sessionID: form.sessionID, formID: entry.formID }));
            const pending = current && (current.status === undefined || current.status === 'pending');
            if (!pending || JSON.stringify(current.fields) !== entry.fieldsText) {
              settled = true;
            } else {
              await ctx.session.form.reply({ sessionID: form.sessionID, formID: entry.formID, answer });
              settled = true;
            }
          } catch {
            settled = false;
          }
        }
        if (settled) {
          settle(entry);
          continue;
        }
      }
      if (reply) {
        try {
          rmSync(entry.replyPath, { force: true });
        } catch {
          // gone
        }
      }
      if (entry.expiry - Date.now() < renewBeforeMilliseconds && mailboxAvailable(directory)) publish(entry);
    }

    for (const form of open.values()) {
      if (entries.has(form.id) || dismissed.has(form.id)) continue;
      const questions = mapForm(form);
      if (!questions) continue;
      if (!mailboxAvailable(directory)) break;
      const id = randomUUID().toLowerCase();
      const entry = {
        id,
        formID: form.id,
        fieldsText: JSON.stringify(form.fields),
        fields: form.fields,
        questions,
        requestPath: join(directory, `${id}.request.json`),
        replyPath: join(directory, `${id}.reply.json`),
        expiry: 0,
      };
      if (publish(entry)) entries.set(form.id, entry);
    }
    for (const formID of [...dismissed]) if (!open.has(formID)) dismissed.delete(formID);
  };

  const dispose = () => {
    for (const entry of entries.values()) removeFiles(entry);
    entries.clear();
    dismissed.clear();
  };

  return { synchronize, dispose };
}
)JS";

const std::string_view terminalTemplate = R"JS(// Velmarix terminal plug-in: follows the conversation selected in this
// agent's terminal, records it, reports the agent's state into its tmux pane
// and hands question forms to the Velmarix question mailbox.
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { realpath } from 'node:fs/promises';
import { questionBridge } from './questions.mjs';
import { rootChannel, validSessionID } from './root.mjs';

const plugin = {
  id: 'velmarix.status.v2',
  async setup(context) {
    const identity = @@IDENTITY@@;
    const channel = rootChannel(@@STATE_PATH@@, identity);
    const agentID = @@AGENT_ID@@;
    const mailbox = @@MAILBOX@@;
    const recorderAgentID = @@RECORDER_AGENT_ID@@;
    const tmux = @@TMUX@@;
    const socket = @@SOCKET@@;

    const asksPattern = /\b(?:choose|select|pick|reply|answer|bitte\s+(?:w[aä]hl\w*|antworte\w*)|w[aä]hl\w*|antworte\w*)\b/i;
    const unwrap = (answer) =>
      answer && typeof answer === 'object' && !Array.isArray(answer) && Object.hasOwn(answer, 'data') ? answer.data : answer;
    const run = (program, args, input) =>
      new Promise((resolve, reject) => {
        const child = execFile(program, args, { timeout: 1500 }, (error) => (error ? reject(error) : resolve()));
        child.on('error', reject);
        child.stdin?.on('error', () => {});
        child.stdin?.end(input ?? '');
      });

    let { root, pendingID } = channel.read();
    let lastRoute = null;
    let lastPayload = null;
    let shownSession = false;
    let project = null;
    let chain = Promise.resolve();
    let stopped = false;
    let active = false;
    let resting = 'idle';
    let latestMessage = null;
    const pieces = new Map();
    let lastReported = null;
    const parents = new Map();
    const children = new Set();
    const permissions = new Map();
    let openForms = 0;

    const fetchSession = async (id) => unwrap(await context.client.session.get({ sessionID: id }));
    if (root) {
      try {
        project = (await fetchSession(root))?.projectID ?? null;
      } catch {
        project = null;
      }
    }

    const report = async (state) => {
      const pane = process.env.TMUX_PANE;
      if (state === lastReported || !pane) return;
      try {
        await run(tmux, ['-S', socket, 'set-option', '-p', '-t', pane, '@velmarix_status', state]);
        lastReported = state;
      } catch {
        // not remembered, so the next refresh tries again
      }
    };
    const refresh = () => report(openForms > 0 || permissions.size > 0 ? 'question' : active ? 'working' : resting);

    const parentOf = async (id) => {
      if (parents.has(id)) return parents.get(id);
      try {
        const info = await fetchSession(id);
        if (!info || typeof info !== 'object') return undefined;
        const parent = typeof info.parentID === 'string' ? info.parentID : null;
        parents.set(id, parent);
        return parent;
      } catch {
        return undefined;
      }
    };
    const belongs = async (id) => {
      if (!root) return false;
      let current = id;
      for (let step = 0; step <= 32; step += 1) {
        if (current === root) {
          if (id !== root && children.size < 32) children.add(id);
          return true;
        }
        const parent = await parentOf(current);
        if (!parent) return false;
        current = parent;
      }
      return false;
    };

    const recordConversation = async (id, pending) => {
      const payload = JSON.stringify({ session_id: id, pending });
      if (payload === lastPayload) return;
      const bridge = process.env.VELMARIX_SESSION_BRIDGE;
      if (bridge) await run(bridge, ['--record-session', recorderAgentID], payload);
      lastPayload = payload;
    };

    const forms = {
      get: async (input) => {
        await syncRoute();
        const form = unwrap(await context.client.session.form.get(input));
        if (!(await belongs(form?.sessionID ?? input?.sessionID)))
          throw new Error('The question is no longer in the selected conversation');
        return form;
      },
      reply: async (input) => {
        await syncRoute();
        if (!(await belongs(input?.sessionID))) throw new Error('The question is no longer in the selected conversation');
        return context.data.session.form.reply(input, context.location);
      },
    };
    const bridge = questionBridge({ session: { form: forms } }, agentID, mailbox);

    const statusOf = (id) => {
      try {
        const status = context.data.session.status(id);
        return typeof status === 'string' ? status : status?.type;
      } catch {
        return undefined;
      }
    };
    const resetRoot = async (next) => {
      root = next;
      openForms = 0;
      permissions.clear();
      children.clear();
      parents.clear();
      pieces.clear();
      latestMessage = null;
      active = next !== null && statusOf(next) === 'running';
      resting = 'idle';
      bridge.dispose();
      await refresh();
    };

    const topOf = async (id) => {
      const seen = new Set();
      let current = id;
      for (let depth = 0; depth <= 32; depth += 1) {
        if (!validSessionID(current) || seen.has(current)) throw new Error('Invalid selected session hierarchy');
        seen.add(current);
        const info = await fetchSession(current);
        if (info?.id !== current) throw new Error('Unexpected selected session');
        if (typeof info.parentID === 'string' && info.parentID !== '') {
          parents.set(current, info.parentID);
          current = info.parentID;
          continue;
        }
        if (project !== null) {
          if (info.projectID !== project) throw new Error('Selected conversation belongs to another project');
        } else {
          if (identity.projectDirectory) {
            let same = false;
            try {
              same = typeof info.location?.directory === 'string' &&
                (await realpath(info.location.directory)) === (await realpath(identity.projectDirectory));
            } catch {
              same = false;
            }
            if (!same) throw new Error('Selected conversation belongs to another directory');
          }
          project = info.projectID ?? null;
        }
        return current;
      }
      throw new Error('Selected session hierarchy too deep');
    };

    const syncRoute = async () => {
      const route = context.ui.router.current();
      if (route?.type === 'home') {
        // OpenCode shows home before it adopts the conversation of its command line.
        if (!shownSession && !pendingID) return;
        if (root) {
          pendingID = `ses_velmarix_${randomUUID().replaceAll('-', '').toLowerCase()}`;
          channel.write(null, pendingID);
          lastRoute = null;
          await resetRoot(null);
        }
        if (pendingID) await recordConversation(pendingID, true);
        return;
      }
      if (route?.type !== 'session' || !validSessionID(route.sessionID)) return;
      if (route.sessionID === lastRoute) return;
      const top = await topOf(route.sessionID);
      const now = context.ui.router.current();
      if (now?.type !== 'session' || now.sessionID !== route.sessionID) return;
      // Stored for the persona before any prompt in it is admitted.
      await recordConversation(top, false);
      if (top !== root || pendingID) {
        channel.write(top, null);
        pendingID = null;
        await resetRoot(top);
      }
      lastRoute = route.sessionID;
      shownSession = true;
    };

    const asksSomething = () => {
      const text = Array.from([...pieces.values()].join('\n').trim()).slice(-1600).join('');
      if (!text.includes('?')) return false;
      return /\?\s*$/.test(text) || asksPattern.test(text);
    };

    const pollForms = async () => {
      await syncRoute();
      if (!root) return;
      const selected = root;
      const found = [];
      for (const id of [selected, ...children]) {
        try {
          const list = unwrap(await context.client.session.form.list({ sessionID: id }));
          if (!Array.isArray(list)) throw new Error('Unexpected form response');
          found.push(...list.filter((form) => form?.sessionID === id));
        } catch {
          if (id === selected) return;
          children.delete(id);
        }
      }
      await syncRoute();
      if (root !== selected) return;
      openForms = found.length;
      await bridge.synchronize(found);
      await refresh();
    };

    const handle = async (event) => {
      await syncRoute();
      const type = event?.type;
      const p = event?.data;
      if (!p || typeof p.sessionID !== 'string') return;
      if (type === 'session.created') parents.set(p.sessionID, typeof p.parentID === 'string' ? p.parentID : null);
      if (!(await belongs(p.sessionID))) return;
      if (type === 'permission.asked') {
        permissions.set(p.id, p.sessionID);
        await refresh();
        return;
      }
      if (type === 'permission.replied') {
        permissions.delete(p.requestID);
        await refresh();
        return;
      }
      if (type === 'session.execution.succeeded' || type === 'session.execution.failed' ||
          type === 'session.execution.interrupted') {
        for (const [request, session] of [...permissions]) if (session === p.sessionID) permissions.delete(request);
      }
      if (p.sessionID !== root) {
        await refresh();
        return;
      }
      if (typeof type === 'string' && type.startsWith('session.text.')) {
        if (p.assistantMessageID !== latestMessage) {
          pieces.clear();
          latestMessage = p.assistantMessageID;
        }
        const key = p.ordinal ?? 0;
        if (!pieces.has(key) && pieces.size >= 32) pieces.delete(pieces.keys().next().value);
        const text = typeof p.text === 'string' ? p.text : (pieces.get(key) ?? '') + (typeof p.delta === 'string' ? p.delta : '');
        pieces.set(key, Array.from(text).slice(-4096).join(''));
        return;
      }
      if (type === 'session.execution.started') {
        active = true;
        resting = 'idle';
        pieces.clear();
      } else if (type === 'session.execution.succeeded') {
        active = false;
        resting = asksSomething() ? 'question' : 'completed';
      } else if (type === 'session.execution.failed') {
        active = false;
        resting = 'unknown';
      } else if (type === 'session.execution.interrupted') {
        active = false;
        resting = 'idle';
        pieces.clear();
        permissions.clear();
      } else if (type === 'session.status') {
        const status = p.status?.type;
        if (status === 'busy' || status === 'retry') active = true;
        else if (status === 'idle') active = false;
      }
      await refresh();
    };

    const enqueue = (task) => {
      chain = chain.then(async () => {
        if (stopped) return;
        try {
          await task();
        } catch {
          await report('unknown');
        }
      });
      return chain;
    };

    await report('idle');
    const unsubscribe = context.data.listen((event) => enqueue(() => handle(event?.details)));
    let routeQueued = false;
    let pollQueued = false;
    const queueRoute = () => {
      if (routeQueued || stopped) return;
      routeQueued = true;
      enqueue(syncRoute).finally(() => {
        routeQueued = false;
      });
    };
    const routeTimer = setInterval(queueRoute, 100);
    const pollTimer = setInterval(() => {
      if (pollQueued || stopped) return;
      pollQueued = true;
      enqueue(pollForms).finally(() => {
        pollQueued = false;
      });
    }, 1000);
    queueRoute();

    const dispose = async () => {
      stopped = true;
      clearInterval(routeTimer);
      clearInterval(pollTimer);
      try {
        if (typeof unsubscribe === 'function') unsubscribe();
        else unsubscribe?.dispose?.();
      } catch {
        // already gone
      }
      await chain;
      try {
        // A user who cleared the conversation just before quitting is recorded.
        await syncRoute();
      } catch {
        // nothing more to record
      }
      bridge.dispose();
    };
    return { dispose };
  },
};

export default plugin;
)JS";

const std::string_view serverTemplate = R"JS(// Velmarix server plug-in: admits prompts only for the conversation selected
// in this agent's terminal, re-applies the project's local model and tells
// the agent about the project notes.
import { rootChannel } from './root.mjs';

const plugin = {
  id: 'velmarix.session.v2',
  async setup(ctx) {
    const boundModel = @@BOUND_MODEL@@;const channel = rootChannel(@@STATE_PATH@@, @@IDENTITY@@);
    const notesHint = @@NOTES_HINT@@;
    let stopped = false;
    const unwrap = (answer) =>
      answer && typeof answer === 'object' && !Array.isArray(answer) && Object.hasOwn(answer, 'data') ? answer.data : answer;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

    const selected = async (id) => {
      let record;
      try {
        record = channel.read();
      } catch {
        return null;
      }
      if (!record.root || typeof id !== 'string') return null;
      let current = id;
      for (let step = 0; step <= 32; step += 1) {
        if (current === record.root) return record.root;
        let info;
        try {
          info = unwrap(await ctx.session.get({ sessionID: current }));
        } catch {
          return null;
        }
        if (!info || typeof info.parentID !== 'string' || info.parentID === '') return null;
        current = info.parentID;
      }
      return null;
    };

    const switching = new Map();
    const bindModel = (sessionID) => {
      if (!boundModel) return Promise.resolve();
      if (!switching.has(sessionID)) {
        const request = Promise.resolve()
          .then(() => ctx.session.switchModel({ sessionID, model: boundModel }))
          .finally(() => switching.delete(sessionID));
        switching.set(sessionID, request);
      }
      return switching.get(sessionID);
    };

    const promptHook = ctx.session.hook('prompt', async (input) => {
      const sessionID = input?.sessionID;
      let root = null;
      for (let attempt = 0; attempt < 60 && !stopped; attempt += 1) {
        root = await selected(sessionID);
        if (root) break;
        await sleep(50);
      }
      if (!root) throw new Error('Velmarix: this conversation is not selected in its terminal');
      await bindModel(sessionID);
      if ((await selected(sessionID)) !== root)
        throw new Error('Velmarix: selected conversation changed before prompt admission');
    });

    const contextHook = ctx.session.hook('context', async (input) => {
      const directory = process.env.VELMARIX_NOTES_DIR;
      if (!directory || !(await selected(input?.sessionID))) return;
      if (!Array.isArray(input.system)) input.system = [];
      input.system.push({ type: 'text', text: `${notesHint}\nDirectory: ${JSON.stringify(directory)}` });
    });

    const dispose = () => {
      stopped = true;
      for (const hook of [promptHook, contextHook]) {
        try {
          if (typeof hook === 'function') hook();
          else hook?.dispose?.();
        } catch {
          // already gone
        }
      }
    };
    return { dispose };
  },
};

export default plugin;
)JS";

const std::string_view packageManifest =
    R"({"name":"velmarix-status-v2","type":"module","exports":{".":"./index.mjs","./tui":"./tui.mjs"}})";

}  // namespace VelmarRuntime::OpenCodeV2Modules

namespace VelmarRuntime::OpenCodeV2Modules {

std::string compose(std::string_view text, const std::map<std::string, std::string, std::less<>>& values) {
    std::string result;
    while (true) {
        const auto start = text.find("@@");
        if (start == std::string_view::npos) break;
        const auto end = text.find("@@", start + 2);
        if (end == std::string_view::npos) break;
        const auto value = values.find(text.substr(start + 2, end - start - 2));
        if (value == values.end()) {
            result.append(text.substr(0, start + 2));
            text.remove_prefix(start + 2);
            continue;
        }
        result.append(text.substr(0, start));
        result.append(value->second);
        text.remove_prefix(end + 2);
    }
    result.append(text);
    return result;
}

}  // namespace VelmarRuntime::OpenCodeV2Modules
