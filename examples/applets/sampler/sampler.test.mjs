// node --test: the sampler's functions over a stub call.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHash, webcrypto } from 'node:crypto';
import * as sampler from './sampler.mjs';

// The page has the Web Crypto API as a global; Node.js 18 has it only here.
globalThis.crypto ??= webcrypto;

function stub(answers = {}) {
  const calls = [];
  const call = async (method, params = {}) => {
    calls.push({ method, params });
    const answer = answers[method];
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer(params) : answer === undefined ? true : answer;
  };
  return { call, calls };
}

test('the text hook registers SAMPLE numbers for show-ticket with the whole match', async () => {
  const { call, calls } = stub();
  await sampler.textHooks.replace(call);
  assert.deepEqual(calls[0].params.registrations, [
    { id: 'sample-ticket', name: 'Sample ticket', pattern: 'SAMPLE-[0-9]+', actionID: 'show-ticket', parameters: { ticket: '$0' } },
  ]);
  assert.match('SAMPLE-42', new RegExp(sampler.ticketPattern));
});

test('launch options: regions from storage, clusters depending on the chosen region', async () => {
  const { call } = stub({ 'storage.get': ['eu'] });
  const first = await sampler.launchOptions(call, { values: {} });
  assert.deepEqual(first.region.options, [{ value: 'eu', label: 'EU' }]);
  assert.deepEqual(first.cluster, { label: 'Cluster', options: [], dependsOn: ['region'] });
  const chosen = await sampler.launchOptions(call, { values: { region: 'us' } });
  assert.deepEqual(chosen.cluster.options.map((o) => o.value), ['us-1', 'us-2']);
  const empty = stub({ 'storage.get': null });
  assert.equal((await sampler.launchOptions(empty.call, {})).region.options.length, 2);
});

test('oauth signs in with PKCE (S256) and refuses a callback with another state', async () => {
  const ok = stub({
    'oauth.authorize': (p) => ({ url: 'sampler-test://cb?code=c1&state=' + new URL(p.authorizationURL).searchParams.get('state') }),
    'http.request': { status: 200, body: '{"access_token":"t"}' },
  });
  assert.deepEqual(await sampler.oauth(ok.call, 'https://s', 'abc'), { status: 200, body: '{"access_token":"t"}' });
  const [authorize, exchange] = ok.calls;
  assert.equal(authorize.params.callbackScheme, 'sampler-test');
  const query = new URL(authorize.params.authorizationURL).searchParams;
  assert.equal(query.get('state'), 'abc');
  assert.equal(query.get('code_challenge_method'), 'S256');
  assert.equal(query.get('code_verifier'), null);  // the verifier stays in the page
  // The code goes back with the verifier whose SHA-256 the challenge was.
  assert.equal(exchange.method, 'http.request');
  assert.equal(exchange.params.method, 'POST');
  assert.equal(exchange.params.url, 'https://s/token');
  const form = new URLSearchParams(exchange.params.body);
  assert.equal(form.get('grant_type'), 'authorization_code');
  assert.equal(form.get('code'), 'c1');
  const verifier = form.get('code_verifier');
  assert.match(verifier, /^[A-Za-z0-9._~-]{43,128}$/);
  assert.equal(query.get('code_challenge'), await sampler.codeChallenge(verifier));
  assert.notEqual(sampler.codeVerifier(), sampler.codeVerifier());

  // S256 is base64url without padding of the verifier's SHA-256, as node's own hash gives it.
  assert.equal(await sampler.codeChallenge(verifier), createHash('sha256').update(verifier).digest('base64url'));

  for (const url of ['sampler-test://cb?code=c1&state=other', 'sampler-test://cb?state=abc']) {
    const bad = stub({ 'oauth.authorize': { url } });
    await assert.rejects(sampler.oauth(bad.call, 'https://s', 'abc'), /another state|without a code/);
    assert.equal(bad.calls.filter((c) => c.method === 'http.request').length, 0, url);
  }
});

test('the self-test calls every method once, records failures and stores its report', async () => {
  const { call, calls } = stub({
    'storage.get': (p) => (p.key === 'sample' ? { n: 1 } : null),
    'secrets.set': { name: 'api', ref: 'r1' },
    'http.request': (p) => (p.redirect === 'manual' ? { status: 302 } : { status: 200 }),
    'oauth.authorize': (p) => ({ url: 'sampler-test://cb?code=c&state=' + new URL(p.authorizationURL).searchParams.get('state') }),
    'files.open': [{ name: 'x', path: '/tmp/x', token: 'f1', size: 1 }],
    'files.grant': { name: 'd', path: '/tmp/d', token: 'd1', directory: true },
    'files.read': { text: 'written by the sampler\n', size: 23 },
    'files.list': [{ name: 'sampler-note.txt' }],
    'remoteFiles.import': { id: 's1' },
    'remoteFiles.snapshots': [{ id: 's1' }],
    'remoteFiles.read': { text: 'line one\nline two\n', size: 18 },
    'openExternal': new Error('No browser.'),
  });
  const report = await sampler.selftest(call, 'http://127.0.0.1:1');
  const methods = new Set(calls.map((c) => c.method));
  for (const method of ['context', 'lifecycle.status', 'storage.set', 'storage.get', 'storage.list', 'storage.remove',
    'storage.flush', 'secrets.set', 'secrets.list', 'secrets.read', 'secrets.remove', 'http.request', 'http.cancel', 'cookies.list',
    'cookies.clear', 'oauth.authorize', 'files.open', 'files.grant', 'files.save', 'files.read', 'files.write',
    'files.list', 'remoteFiles.import', 'remoteFiles.snapshots', 'remoteFiles.read', 'remoteFiles.remove',
    'textHooks.replace', 'textHooks.listen', 'textHooks.actionFailed', 'projectScripts.run', 'openExternal'])
    assert.ok(methods.has(method), method);
  const failed = report.filter((r) => !r.ok);
  assert.deepEqual(failed.map((r) => [r.step, r.detail]), [['openExternal', 'No browser.']]);
  const stored = calls.at(-1);
  assert.equal(stored.method, 'storage.set');
  assert.equal(stored.params.key, 'selftest.report');
  assert.deepEqual(stored.params.value, report);
  const template = calls.find((c) => c.method === 'http.request' && c.params.url.endsWith('/template'));
  assert.equal(template.params.credentials[0].ref, 'r1');
  assert.match(template.params.body, /\{\{__secret_api__\}\}/);
  assert.equal(template.params.credentials[0].name, '{{__secret_api__}}');
  // Files go by token: the granted folder's, with a path inside it.
  const write = calls.find((c) => c.method === 'files.write');
  assert.deepEqual(write.params, { token: 'd1', path: 'sampler-note.txt', text: 'written by the sampler\n' });
  assert.deepEqual(calls.find((c) => c.method === 'files.save').params, { name: 'sampler.txt', text: 'saved by the sampler\n' });
  assert.deepEqual(calls.find((c) => c.method === 'remoteFiles.read').params, { id: 's1' });
});
