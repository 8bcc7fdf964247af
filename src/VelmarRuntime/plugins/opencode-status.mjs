// Velmarix status plug-in: reports this agent's state into its tmux pane.
import { execFile } from 'node:child_process';

const tmux = [@@TMUX@@, ['-S', @@SOCKET@@]];
const agentID = @@AGENT_ID@@;

const asksPattern = /\b(?:please\s+(?:choose|select|pick|answer|reply)|choose|select|pick|reply|answer|bitte\s+(?:w(?:[aä]|ae)hl(?:e|en|t)?|ausw(?:[aä]|ae)hl(?:e|en|t)?|antworte(?:n)?)|w(?:[aä]|ae)hl(?:e|en|t)?|ausw(?:[aä]|ae)hl(?:e|en|t)?|antworte(?:n)?)\b/i;

function run(program, args, input) {
  return new Promise((resolve) => {
    try {
      const child = execFile(program, args, { timeout: 1500 }, () => resolve());
      child.on('error', () => resolve());
      if (input !== undefined) {
        child.stdin?.on('error', () => {});
        child.stdin?.end(input);
      }
    } catch {
      resolve();
    }
  });
}

function unwrap(answer) {
  if (answer && typeof answer === 'object' && !Array.isArray(answer) && Object.hasOwn(answer, 'data')) return answer.data;
  return answer;
}

export const VelmarixStatus = async ({ client }) => {
  let root = null;
  let worked = false;
  let running = false;
  const requests = new Set();
  const parents = new Map();
  const assistantMessages = new Set();
  const texts = new Map();
  let latestAssistant = null;
  let chain = Promise.resolve();

  const report = (state) => {
    const pane = process.env.TMUX_PANE;
    if (!pane) return Promise.resolve();
    return run(tmux[0], [...tmux[1], 'set-option', '-p', '-t', pane, '@velmarix_status', state]);
  };

  const remember = (id) => {
    const bridge = process.env.VELMARIX_SESSION_BRIDGE;
    if (!bridge) return Promise.resolve();
    return run(bridge, ['--record-session', agentID], JSON.stringify({ session_id: id }));
  };

  const becomeRoot = async (id) => {
    root = id;
    worked = false;
    running = false;
    requests.clear();
    texts.clear();
    latestAssistant = null;
    await remember(id);
  };

  // undefined when the parent cannot be found out.
  const parentOf = async (id) => {
    if (parents.has(id)) return parents.get(id);
    try {
      const info = unwrap(await client.session.get({ path: { id } }));
      if (!info || typeof info !== 'object') return undefined;
      const parent = typeof info.parentID === 'string' ? info.parentID : null;
      parents.set(id, parent);
      return parent;
    } catch {
      return undefined;
    }
  };

  const belongs = async (id) => {
    let current = id;
    for (let step = 0; step <= 32; step += 1) {
      if (root !== null && current === root) return true;
      const parent = await parentOf(current);
      if (parent === undefined) return false;
      if (parent === null) {
        if (root !== null) return false;
        await becomeRoot(current);
        return true;
      }
      current = parent;
    }
    return false;
  };

  const lastAnswer = async () => {
    try {
      const messages = unwrap(await client.session.messages({ path: { id: root }, query: { limit: 12 } }));
      if (Array.isArray(messages)) {
        for (let index = messages.length - 1; index >= 0; index -= 1) {
          const message = messages[index];
          if (message?.info?.role !== 'assistant') continue;
          return (Array.isArray(message.parts) ? message.parts : [])
            .filter((part) => part?.type === 'text' && typeof part.text === 'string')
            .map((part) => part.text)
            .join('\n');
        }
      }
    } catch {
      // fall back to the streamed parts
    }
    if (latestAssistant !== null && assistantMessages.has(latestAssistant))
      return [...(texts.get(latestAssistant)?.values() ?? [])].join('\n');
    return null;
  };

  const asksSomething = async () => {
    const text = await lastAnswer();
    if (text === null) return false;
    const tail = Array.from(text.trim()).slice(-1600).join('');
    if (!tail.includes('?')) return false;
    return /\?\s*$/.test(tail) || asksPattern.test(tail);
  };

  const busyState = () => (requests.size > 0 ? 'question' : 'working');

  const handle = async (event) => {
    const type = event?.type;
    const p = event?.properties ?? {};
    if (type === 'session.created' && p.info) {
      const parent = typeof p.info.parentID === 'string' ? p.info.parentID : null;
      parents.set(p.info.id, parent);
      if (parent === null) {
        await becomeRoot(p.info.id);
        await report('idle');
      }
      return;
    }
    const session = p.sessionID ?? p.info?.sessionID ?? p.part?.sessionID;
    if (typeof session !== 'string' || !(await belongs(session))) return;

    if (type === 'message.updated' && p.info?.role === 'assistant') {
      assistantMessages.add(p.info.id);
      if (session === root) latestAssistant = p.info.id;
      return;
    }
    if (type === 'message.part.updated' && p.part?.type === 'text' && p.part.messageID) {
      const parts = texts.get(p.part.messageID) ?? new Map();
      texts.set(p.part.messageID, parts);
      const key = p.part.id ?? 'text';
      if (typeof p.part.text === 'string') parts.set(key, p.part.text);
      else if (typeof p.delta === 'string') parts.set(key, (parts.get(key) ?? '') + p.delta);
      return;
    }
    if (type === 'permission.asked' || type === 'question.asked') {
      requests.add(p.id ?? p.requestID ?? session);
      await report('question');
      return;
    }
    if (type === 'permission.replied' || type === 'question.replied' || type === 'question.rejected') {
      requests.delete(p.requestID ?? p.id ?? session);
      await report(busyState());
      return;
    }
    // A child conversation finishing never makes the agent done.
    if (session !== root) return;
    if (type === 'session.error') {
      await report('unknown');
      return;
    }
    if (type === 'session.status') {
      const status = p.status?.type;
      if (status === 'busy' || status === 'retry') {
        if (!running) texts.clear();
        running = true;
        worked = true;
        await report(busyState());
      } else if (status === 'idle') {
        running = false;
        const asks = requests.size === 0 && (await asksSomething());
        await report(requests.size > 0 || asks ? 'question' : worked ? 'completed' : 'idle');
      }
    }
  };

  await report('idle');
  return {
    event: ({ event }) => {
      chain = chain.then(() => handle(event)).catch(() => report('unknown'));
      return chain;
    },
  };
};
