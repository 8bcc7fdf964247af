// The sampler's calls as plain functions over an injected `call(method,
// params)`, so node --test runs them with a stub and the page with
// window.velmar.call.

export const ticketPattern = 'SAMPLE-[0-9]+';

function text(value) {
  if (value === undefined) return '';
  try { return JSON.stringify(value); } catch (ignored) { return String(value); }
}

// Runs `fn` and records {step, ok, detail}; never throws.
export async function step(report, name, fn) {
  try {
    const value = await fn();
    report.push({ step: name, ok: true, detail: text(value).slice(0, 500) });
    return value;
  } catch (error) {
    report.push({ step: name, ok: false, detail: error && error.message ? error.message : String(error) });
    return undefined;
  }
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Lifecycle.
export const context = (call) => call('context');
export const status = (call, busy, dirty) => call('lifecycle.status', { busy, dirty });

// Storage: all five methods.
export const storage = {
  set: (call, key, value) => call('storage.set', { key, value }),
  get: (call, key) => call('storage.get', { key }),
  list: (call) => call('storage.list'),
  remove: (call, key) => call('storage.remove', { key }),
  flush: (call) => call('storage.flush'),
};

// Secrets: all four methods.
export const secrets = {
  set: (call, name, label) => call('secrets.set', { name, options: { label } }),
  list: (call) => call('secrets.list'),
  read: (call, name) => call('secrets.read', { name }),
  remove: (call, name) => call('secrets.remove', { name }),
};

// HTTP through the host's broker.
export function jsonRequest(server, id) {
  return {
    id,
    url: server + '/echo',
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Sampler': '1' },
    body: JSON.stringify({ hello: 'sampler' }),
    cookieScope: 'sampler',
  };
}
export const http = {
  request: (call, params) => call('http.request', params),
  cancel: (call, id) => call('http.cancel', { id }),
  cookies: (call) => call('cookies.list', { scope: 'sampler' }),
  clearCookies: (call) => call('cookies.clear', { scope: 'sampler' }),
};
export function base64Request(server) {
  return { url: server + '/echo', method: 'PUT', bodyBase64: 'AAECAw==', headers: { 'Content-Type': 'application/octet-stream' } };
}
export function headerCredentialRequest(server, ref) {
  return {
    url: server + '/private',
    credentials: [{ ref, name: 'Authorization', location: 'header', encoding: 'raw', prefix: 'Bearer ' }],
  };
}
// The marker is the credential's name; the host puts the secret in its place.
export const templateMarker = '{{__secret_api__}}';
export function templateCredentialRequest(server, ref) {
  return {
    url: server + '/template',
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: templateMarker }),
    credentials: [{ ref, name: templateMarker, location: 'template', encoding: 'raw' }],
  };
}
export function manualRedirectRequest(server) {
  return { url: server + '/moved', redirect: 'manual' };
}

// OAuth with PKCE, as the applet guide asks: the page makes the state and a
// fresh code verifier, sends the verifier's S256 challenge with the sign-in,
// checks the state that comes back and exchanges the code together with the
// verifier through http.request. The verifier never leaves the page before
// that exchange.
const callbackScheme = 'sampler-test';
const redirectURI = callbackScheme + '://cb';
function base64url(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
export function codeVerifier() {
  // 32 random bytes: 43 characters of the unreserved set.
  return base64url(crypto.getRandomValues(new Uint8Array(32)));
}
export async function codeChallenge(verifier) {
  return base64url(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))));
}
export function authorizationURL(server, state, challenge) {
  const query = new URLSearchParams({
    response_type: 'code', client_id: 'sampler', redirect_uri: redirectURI, state,
    code_challenge: challenge, code_challenge_method: 'S256',
  });
  return server + '/authorize?' + query.toString();
}
export function tokenRequest(server, code, verifier) {
  return {
    url: server + '/token',
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({
      grant_type: 'authorization_code', client_id: 'sampler', redirect_uri: redirectURI, code, code_verifier: verifier,
    }).toString(),
  };
}
export async function oauth(call, server, state, verifier = codeVerifier()) {
  const challenge = await codeChallenge(verifier);
  const answer = await call('oauth.authorize', { authorizationURL: authorizationURL(server, state, challenge), callbackScheme });
  const back = new URL(answer.url);
  expect(back.searchParams.get('state') === state, 'The sign-in came back with another state.');
  const code = back.searchParams.get('code');
  expect(code, 'The sign-in came back without a code.');
  return http.request(call, tokenRequest(server, code, verifier));
}

// Files the user picked. "files.open" answers a list of files with their
// content and tokens; "files.grant" a folder with its token. Every later
// call names the token, and a path inside a granted folder.
export const files = {
  open: (call) => call('files.open', {}),
  grant: (call, write) => call('files.grant', { write }),
  save: (call, name, text) => call('files.save', { name, text }),
  read: (call, token, path) => call('files.read', path ? { token, path } : { token }),
  write: (call, token, path, text) => call('files.write', path ? { token, path, text } : { token, text }),
  list: (call, token, path) => call('files.list', path ? { token, path } : { token }),
};

// Remote logs: a local import gives a snapshot, named by its id afterwards.
export const remoteFiles = {
  import: (call, name, text) => call('remoteFiles.import', { name, text }),
  snapshots: (call) => call('remoteFiles.snapshots', {}),
  read: (call, id) => call('remoteFiles.read', { id }),
  remove: (call, id) => call('remoteFiles.remove', { id }),
};

// Text hooks: the one pattern the sampler registers on every start.
export function hookRegistrations() {
  return [{ id: 'sample-ticket', name: 'Sample ticket', pattern: ticketPattern, actionID: 'show-ticket', parameters: { ticket: '$0' } }];
}
export const textHooks = {
  replace: (call) => call('textHooks.replace', { registrations: hookRegistrations() }),
  listen: (call) => call('textHooks.listen', { ready: true }),
  actionFailed: (call, id, error) => call('textHooks.actionFailed', { id, error }),
};

// Project scripts and links.
export const runScript = (call, id) => call('projectScripts.run', { id });
export const openExternal = (call, url) => call('openExternal', { url });

// Launch options: "region" from storage, then "cluster" for the region
// chosen so far (the request's `values`), which depends on it.
export async function launchOptions(call, request) {
  const saved = await call('storage.get', { key: 'options.regions' });
  const regions = Array.isArray(saved) ? saved : ['eu', 'us'];
  const region = request && request.values && request.values.region;
  const clusters = region ? [1, 2].map((n) => ({ value: region + '-' + n, label: region.toUpperCase() + ' cluster ' + n })) : [];
  return {
    region: { label: 'Region', options: regions.map((r) => ({ value: r, label: r.toUpperCase() })) },
    cluster: { label: 'Cluster', options: clusters, dependsOn: ['region'] },
  };
}

// Every call once, against `server`; the report goes under "selftest.report".
export async function selftest(call, server) {
  const report = [];
  await step(report, 'context', () => context(call));
  await step(report, 'lifecycle.status', () => status(call, true, false));
  await step(report, 'storage.set', () => storage.set(call, 'sample', { n: 1 }));
  await step(report, 'storage.get', async () => {
    const value = await storage.get(call, 'sample');
    expect(value && value.n === 1, 'storage.get gave another value.');
    return value;
  });
  await step(report, 'storage.list', () => storage.list(call));
  await step(report, 'storage.remove', () => storage.remove(call, 'sample'));
  await step(report, 'storage.flush', () => storage.flush(call));
  const secret = await step(report, 'secrets.set', () => secrets.set(call, 'api', 'API key'));
  await step(report, 'secrets.list', () => secrets.list(call));
  await step(report, 'secrets.read', () => secrets.read(call, 'api'));
  const ref = secret && secret.ref;
  await step(report, 'http.request', () => http.request(call, jsonRequest(server, 'json')));
  await step(report, 'http.request bodyBase64', () => http.request(call, base64Request(server)));
  await step(report, 'http.request header credential', () => http.request(call, headerCredentialRequest(server, ref)));
  await step(report, 'http.request template credential', () => http.request(call, templateCredentialRequest(server, ref)));
  await step(report, 'http.request redirect manual', async () => {
    const answer = await http.request(call, manualRedirectRequest(server));
    expect(answer && answer.status >= 300 && answer.status < 400, 'The redirect was followed.');
    return answer.status;
  });
  await step(report, 'http.cancel', async () => {
    const slow = http.request(call, { id: 'slow', url: server + '/slow' }).then(() => 'finished', (e) => e.message);
    await http.cancel(call, 'slow');
    return slow;
  });
  await step(report, 'secrets.remove', () => secrets.remove(call, 'api'));
  await step(report, 'cookies.list', () => http.cookies(call));
  await step(report, 'cookies.clear', () => http.clearCookies(call));
  await step(report, 'oauth.authorize', () => oauth(call, server, 'state-' + Math.random().toString(36).slice(2)));
  await step(report, 'files.open', async () => {
    const list = await files.open(call);
    expect(Array.isArray(list) && list.length > 0 && list[0].token, 'No file was opened.');
    return list.map((f) => ({ name: f.name, size: f.size }));
  });
  const folder = await step(report, 'files.grant', async () => {
    const granted = await files.grant(call, true);
    expect(granted && granted.token, 'No folder was granted.');
    return granted;
  });
  const folderToken = folder && folder.token;
  await step(report, 'files.write', () => files.write(call, folderToken, 'sampler-note.txt', 'written by the sampler\n'));
  await step(report, 'files.read', async () => {
    const content = await files.read(call, folderToken, 'sampler-note.txt');
    expect(content && content.text === 'written by the sampler\n', 'files.read gave other text.');
    return content.size;
  });
  await step(report, 'files.list', async () => {
    const listing = await files.list(call, folderToken);
    expect(Array.isArray(listing) && listing.some((e) => e.name === 'sampler-note.txt'), 'The written file is not listed.');
    return listing.map((e) => e.name);
  });
  await step(report, 'files.save', () => files.save(call, 'sampler.txt', 'saved by the sampler\n'));
  const imported = await step(report, 'remoteFiles.import', () => remoteFiles.import(call, 'sampler.log', 'line one\nline two\n'));
  const snapshot = imported && imported.id;
  await step(report, 'remoteFiles.snapshots', async () => {
    const list = await remoteFiles.snapshots(call);
    expect(Array.isArray(list) && list.some((s) => s.id === snapshot), 'The imported snapshot is not listed.');
    return list.length;
  });
  await step(report, 'remoteFiles.read', async () => {
    const content = await remoteFiles.read(call, snapshot);
    expect(content && content.text === 'line one\nline two\n', 'remoteFiles.read gave other text.');
    return content.size;
  });
  await step(report, 'remoteFiles.remove', () => remoteFiles.remove(call, snapshot));
  await step(report, 'textHooks.replace', () => textHooks.replace(call));
  await step(report, 'textHooks.listen', () => textHooks.listen(call));
  await step(report, 'textHooks.actionFailed', () => textHooks.actionFailed(call, 'none', 'Sampler test'));
  await step(report, 'projectScripts.run', () => runScript(call, 'hello'));
  await step(report, 'openExternal', () => openExternal(call, server + '/docs'));
  await step(report, 'lifecycle.status idle', () => status(call, false, false));
  await storage.set(call, 'selftest.report', report);
  return report;
}
