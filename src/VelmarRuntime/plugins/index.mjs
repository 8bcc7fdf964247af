// Velmarix server plug-in: admits prompts only for the conversation selected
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
