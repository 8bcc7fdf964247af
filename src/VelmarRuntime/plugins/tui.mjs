// Velmarix terminal plug-in: follows the conversation selected in this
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
