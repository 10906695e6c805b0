// The bridge a plugin's page gets, installed at document start in the top
// frame of each plugin window and inspector view, before the page's own
// scripts. The host writes "var INSPECTOR = true;" in place of the statement
// below for an inspector view, and the API's methods from its table of them
// in place of the empty METHODS: [namespace, [name, ...], whether an
// inspector view has it], in the order the page lists them. Calls go to the one command the channel takes
// from a plugin page, "plugin_call"; fetch is captured at once, so a page that
// swaps it later still reaches the host, and the Origin header it sends, not
// anything the page says, names the plugin. The host hands events in through
// window.__quarnEvent.
(() => {
  var INSPECTOR = false;
  var METHODS = [];
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'quarn')) return;
  const post = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const define = (name, value) => Object.defineProperty(window, name,
    { value, writable: false, enumerable: false, configurable: false });
  // No prototype: an event named "toString" finds nothing it was not given.
  const handlers = Object.create(null);

  define('__quarnEvent', (message) => {
    if (!message || typeof message !== 'object') return;
    const list = handlers[message.name];
    if (!list) return;
    // A copy: on and off from a handler count from the next event on.
    for (const fn of list.slice()) {
      try { fn(message.payload); } catch (e) { console.error(e); }
    }
  });

  const fail = (code, message) => Promise.reject({ code, message });
  const call = (method, args) => {
    if (!post) return fail('core', 'IPC unavailable');
    let body;
    try {
      body = stringify({ method, args });
    } catch (e) {
      return fail('invalid', String(e && e.message ? e.message : e));
    }
    return post('ipc://localhost/plugin_call', { method: 'POST', body }).then((r) => (
      String(r.headers.get('Content-Type')).startsWith('application/octet-stream')
        ? r.arrayBuffer()
        : r.text().then((text) => {
          let reply;
          try { reply = parse(text); } catch { throw { code: 'core', message: text || ('HTTP ' + r.status) }; }
          if (has(reply, 'err')) throw reply.err;
          return reply.ok;
        })), (e) => { throw { code: 'core', message: String(e && e.message ? e.message : e) }; });
  };
  const group = (prefix, names) => {
    const g = {};
    for (const name of names) {
      const method = prefix + '.' + name;
      g[name] = (...args) => call(method, args);
    }
    return g;
  };

  const events = {
    on(name, fn) {
      if (typeof fn !== 'function') return;
      const key = String(name);
      (handlers[key] || (handlers[key] = [])).push(fn);
    },
    off(name, fn) {
      const key = String(name);
      const list = handlers[key];
      if (!list) return;
      const kept = list.filter((f) => f !== fn);
      if (kept.length) handlers[key] = kept; else delete handlers[key];
    },
  };
  const api = {};
  // The namespaces every view has, then on and off, then the window's own.
  for (const [prefix, names, everywhere] of METHODS) if (everywhere) api[prefix] = group(prefix, names);
  api.on = events.on;
  api.off = events.off;
  if (!INSPECTOR) for (const [prefix, names, everywhere] of METHODS) if (!everywhere) api[prefix] = group(prefix, names);
  for (const key of Object.keys(api))
    if (api[key] !== null && typeof api[key] === 'object') Object.freeze(api[key]);
  define('quarn', Object.freeze(api));
})();
