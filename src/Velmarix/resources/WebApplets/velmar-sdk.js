// Velmarix applet SDK: the page side of the host protocol.
//
// window.velmar.call(method, params) sends {id, method, params} to the host
// and settles with the answer. window.__velmarHost holds the functions the
// host calls: receive, theme, language, close, resume, textHook and
// launchOptions.
(function () {
  'use strict';
  if (window.velmar && window.__velmarHost) return;

  const root = document.documentElement;
  // The runtime's first theme, until the context tells.
  root.setAttribute('data-theme', 'dark');

  const pending = new Map();
  let counter = 0;
  const handlers = { theme: null, language: null, close: null, resume: null, textHook: null };
  const seenActions = new Map();
  let optionsProvider = null;

  function isPlainObject(value) {
    if (value === null || typeof value !== 'object') return false;
    const prototype = Object.getPrototypeOf(value);
    return prototype === Object.prototype || prototype === null;
  }

  function messageOf(error) {
    if (error instanceof Error) return error.message;
    if (typeof error === 'string') return error;
    try { return String(error); } catch (ignored) { return 'Unknown error'; }
  }

  function post(message) {
    window.postMessage({ velmarBridge: message }, '*');
  }

  // At most 80 characters and unique among the calls in flight.
  function nextID() {
    let id;
    do {
      counter = (counter + 1) % Number.MAX_SAFE_INTEGER;
      id = 'v' + counter.toString(36) + '-' + Math.random().toString(36).slice(2, 10);
    } while (pending.has(id));
    return id;
  }

  function applyTheme(theme) {
    if (theme === 'dark' || theme === 'light') root.setAttribute('data-theme', theme);
  }

  function call(method, params) {
    if (params === undefined) params = {};
    if (typeof method !== 'string') return Promise.reject(new TypeError('The method must be a string.'));
    // The host drops such a call without an answer; refuse it here instead.
    if (!isPlainObject(params)) return Promise.reject(new TypeError('params must be a plain object.'));
    return new Promise(function (resolve, reject) {
      const id = nextID();
      pending.set(id, { method: method, resolve: resolve, reject: reject });
      try {
        post({ id: id, method: method, params: params });
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error : new Error(messageOf(error)));
      }
    });
  }

  function register(name) {
    return function (fn) {
      handlers[name] = typeof fn === 'function' ? fn : null;
    };
  }

  const host = {
    receive: function (id, result, error) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (error !== null && error !== undefined) {
        entry.reject(new Error(String(error)));
        return;
      }
      if (entry.method === 'context' && isPlainObject(result)) applyTheme(result.theme);
      entry.resolve(result);
    },
    theme: function (theme) {
      applyTheme(theme);
      if (handlers.theme) handlers.theme(theme);
    },
    language: function (language) {
      if (handlers.language) handlers.language(language);
    },
    close: function (nonce) {
      const save = handlers.close;
      Promise.resolve()
        .then(function () { return save ? save() : undefined; })
        .then(function () { return call('lifecycle.closeReady', { nonce: nonce }); },
              function (error) { return call('lifecycle.closeReady', { nonce: nonce, error: messageOf(error) }); })
        .catch(function () {});
    },
    resume: function () {
      if (handlers.resume) handlers.resume();
    },
    // Must answer synchronously: only the boolean true accepts.
    textHook: function (action) {
      if (!isPlainObject(action) || typeof action.id !== 'string') return false;
      if (seenActions.has(action.id)) return seenActions.get(action.id);
      if (typeof action.expiresAt === 'number' && action.expiresAt < Date.now()) return false;
      let accepted = false;
      try {
        accepted = handlers.textHook ? handlers.textHook(action) === true : false;
      } catch (error) {
        accepted = false;
      }
      seenActions.set(action.id, accepted);
      return accepted;
    },
    // The host cannot await a promise, so the answer comes back as a message
    // tagged with the host's call id.
    launchOptions: function (request, callID) {
      const answer = function (params) {
        post({ id: String(callID), method: 'launch.optionsResult', params: params });
      };
      Promise.resolve()
        .then(function () {
          if (!optionsProvider) throw new Error('This page provides no launch options.');
          return optionsProvider(request);
        })
        .then(function (value) { answer({ callID: String(callID), value: JSON.stringify(value) }); },
              function (error) { answer({ callID: String(callID), error: messageOf(error) }); });
    }
  };

  // Host calls arrive as a DOM event from the bridge; a call the page
  // accepts cancels it.
  document.addEventListener('velmar-host', function (event) {
    let request;
    try { request = JSON.parse(event.detail); } catch (error) { return; }
    if (!isPlainObject(request) || !Array.isArray(request.arguments)) return;
    const current = window.__velmarHost;
    if (!current || !Object.prototype.hasOwnProperty.call(current, request.function)) return;
    const fn = current[request.function];
    if (typeof fn !== 'function') return;
    if (fn.apply(current, request.arguments) === true) event.preventDefault();
  });

  // fetch() of package files. Qt WebEngine 6.4 refuses fetch on a private
  // scheme; same-origin reads then go through XMLHttpRequest.
  const nativeFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  let fetchRefused = false;

  function sameOrigin(url) {
    return url.protocol === location.protocol && url.host === location.host;
  }

  function fetchThroughXHR(url, init) {
    return new Promise(function (resolve, reject) {
      const method = String((init && init.method) || 'GET').toUpperCase();
      if (method !== 'GET' && method !== 'HEAD') {
        reject(new TypeError('Package files can only be read.'));
        return;
      }
      const signal = init && init.signal;
      if (signal && signal.aborted) {
        reject(new DOMException('The operation was aborted.', 'AbortError'));
        return;
      }
      const request = new XMLHttpRequest();
      request.open(method, url.href, true);
      request.responseType = 'arraybuffer';
      request.onload = function () {
        const status = request.status || 200;
        const headers = new Headers();
        const type = request.getResponseHeader('Content-Type');
        if (type) headers.set('Content-Type', type);
        resolve(new Response(method === 'HEAD' ? null : request.response, { status: status, headers: headers }));
      };
      request.onerror = function () { reject(new TypeError('Failed to fetch')); };
      request.onabort = function () { reject(new DOMException('The operation was aborted.', 'AbortError')); };
      if (signal) signal.addEventListener('abort', function () { request.abort(); });
      request.send();
    });
  }

  window.fetch = function (input, init) {
    let url;
    try {
      url = new URL(input instanceof Request ? input.url : String(input), location.href);
    } catch (error) {
      return nativeFetch ? nativeFetch(input, init) : Promise.reject(new TypeError('Failed to fetch'));
    }
    if (!sameOrigin(url)) {
      return nativeFetch ? nativeFetch(input, init) : Promise.reject(new TypeError('Failed to fetch'));
    }
    if (input instanceof Request && !init) init = { method: input.method, signal: input.signal };
    if (fetchRefused || !nativeFetch) return fetchThroughXHR(url, init);
    return nativeFetch(input, init).catch(function (error) {
      if (!(error instanceof TypeError)) throw error;
      fetchRefused = true;
      return fetchThroughXHR(url, init);
    });
  };

  window.__velmarHost = host;
  window.velmar = Object.freeze({
    call: call,
    onTheme: register('theme'),
    onLanguage: register('language'),
    onClose: register('close'),
    onResume: register('resume'),
    onTextHook: register('textHook'),
    // A launch-options page registers the function that answers the host's
    // request with the choices; the host is told once it is there.
    provideLaunchOptions: function (fn) {
      if (typeof fn !== 'function') throw new TypeError('The launch-options provider must be a function.');
      const first = optionsProvider === null;
      optionsProvider = fn;
      if (first) call('launch.optionsReady', {}).catch(function () {});
    }
  });
})();
