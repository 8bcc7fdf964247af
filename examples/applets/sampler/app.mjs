// The sampler's interface: one panel per API family over window.velmar.
import * as sampler from './sampler.mjs';

const velmar = window.velmar;
const call = (method, params) => velmar.call(method, params);
const panels = document.getElementById('panels');
const statusLine = document.getElementById('status');
let language = 'en';

const texts = {
  en: { ready: 'Ready.', ticket: 'Ticket: ', saving: 'Saving…', selftest: 'Self-test finished: ' },
  de: { ready: 'Bereit.', ticket: 'Ticket: ', saving: 'Sichern…', selftest: 'Selbsttest beendet: ' },
};
const t = (key) => (texts[language] || texts.en)[key];

function panel(title, actions) {
  const section = document.createElement('section');
  const heading = document.createElement('h2');
  heading.textContent = title;
  section.append(heading);
  const output = document.createElement('pre');
  for (const [label, run] of actions) {
    const button = document.createElement('button');
    button.textContent = label;
    button.addEventListener('click', async () => {
      try {
        output.className = '';
        output.textContent = JSON.stringify(await run(), null, 2);
      } catch (error) {
        output.className = 'failed';
        output.textContent = error.message;
      }
    });
    section.append(button);
  }
  section.append(output);
  panels.append(section);
  return output;
}

async function start() {
  const ctx = await sampler.context(call);
  language = ctx.language || 'en';
  const server = (ctx.parameters && ctx.parameters.server) || 'https://example.com';
  statusLine.textContent = t('ready');
  let ref = null;

  panel('Lifecycle', [['Context', () => sampler.context(call)], ['Busy', () => sampler.status(call, true, false)], ['Idle', () => sampler.status(call, false, false)]]);
  panel('Storage', [
    ['Set', () => sampler.storage.set(call, 'note', { at: Date.now() })],
    ['Get', () => sampler.storage.get(call, 'note')],
    ['List', () => sampler.storage.list(call)],
    ['Remove', () => sampler.storage.remove(call, 'note')],
    ['Flush', () => sampler.storage.flush(call)],
  ]);
  panel('Secrets', [
    ['Set', async () => { const answer = await sampler.secrets.set(call, 'api', 'API key'); ref = answer.ref; return answer; }],
    ['List', () => sampler.secrets.list(call)],
    ['Read', () => sampler.secrets.read(call, 'api')],
    ['Remove', () => sampler.secrets.remove(call, 'api')],
  ]);
  panel('HTTP', [
    ['JSON', () => sampler.http.request(call, sampler.jsonRequest(server, 'json'))],
    ['Base64', () => sampler.http.request(call, sampler.base64Request(server))],
    ['Header credential', () => sampler.http.request(call, sampler.headerCredentialRequest(server, ref))],
    ['Template credential', () => sampler.http.request(call, sampler.templateCredentialRequest(server, ref))],
    ['Manual redirect', () => sampler.http.request(call, sampler.manualRedirectRequest(server))],
    ['Cancel', () => sampler.http.cancel(call, 'json')],
    ['Cookies', () => sampler.http.cookies(call)],
    ['Clear cookies', () => sampler.http.clearCookies(call)],
  ]);
  panel('OAuth', [['Sign in', () => sampler.oauth(call, server, crypto.randomUUID())]]);
  let folder = null;
  let snapshot = null;
  panel('Files', [
    ['Open', () => sampler.files.open(call)],
    ['Grant folder', async () => { const answer = await sampler.files.grant(call, true); folder = answer && answer.token; return answer; }],
    ['Write', () => sampler.files.write(call, folder, 'sampler-note.txt', 'written by the sampler\n')],
    ['Read', () => sampler.files.read(call, folder, 'sampler-note.txt')],
    ['List', () => sampler.files.list(call, folder)],
    ['Save', () => sampler.files.save(call, 'sampler.txt', 'saved by the sampler\n')],
  ]);
  panel('Remote logs', [
    ['Import', async () => { const answer = await sampler.remoteFiles.import(call, 'sampler.log', 'imported by the sampler\n'); snapshot = answer && answer.id; return answer; }],
    ['Snapshots', () => sampler.remoteFiles.snapshots(call)],
    ['Read', () => sampler.remoteFiles.read(call, snapshot)],
    ['Remove', () => sampler.remoteFiles.remove(call, snapshot)],
  ]);
  const tickets = panel('Text hooks', [['Replace', () => sampler.textHooks.replace(call)], ['Report failure', () => sampler.textHooks.actionFailed(call, 'none', 'Sampler test')]]);
  panel('Project and links', [['Run hello', () => sampler.runScript(call, 'hello')], ['Open docs', () => sampler.openExternal(call, server + '/docs')]]);

  velmar.onTheme(() => {});
  velmar.onLanguage((code) => { language = code; statusLine.textContent = t('ready'); });
  velmar.onClose(async () => {
    statusLine.textContent = t('saving');
    await sampler.storage.flush(call);
  });
  velmar.onResume(() => { statusLine.textContent = t('ready'); });
  velmar.onTextHook((action) => {
    tickets.textContent = t('ticket') + ((action.parameters && action.parameters.ticket) || action.matchedText);
    return true;
  });
  // On every start: the pattern, then the listener.
  await sampler.textHooks.replace(call);
  await sampler.textHooks.listen(call);
  if (ctx.textHookAction && ctx.textHookAction.parameters) tickets.textContent = t('ticket') + ctx.textHookAction.parameters.ticket;

  if (ctx.parameters && ctx.parameters.selftest === true) {
    const report = await sampler.selftest(call, server);
    statusLine.textContent = t('selftest') + report.filter((r) => r.ok).length + '/' + report.length;
  }
}

start().catch((error) => { statusLine.textContent = error.message; statusLine.className = 'failed'; });
