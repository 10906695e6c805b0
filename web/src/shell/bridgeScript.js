// The page's bridge to the shell, installed in each web view at document
// start, before the page's own scripts. The shell writes the labels of the
// web view and its window, the view's own address on the media relay (""
// when the relay is not running) and its key for the item schemes' URLs in
// place of the four names in capitals, as JSON strings. fetch is captured at
// once so the page cannot swap it; replies arrive as {"ok":...} or
// {"err":...} text, or as bytes (an ArrayBuffer) for a binary result. ./bridge.ts is the page's side of it: the two change
// together.
(() => {
  const post = window.fetch.bind(window);
  const relay = __MEDIA_RELAY__;
  const schemeKey = __SCHEME_KEY__;
  const encode = encodeURIComponent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const listeners = new Map();
  const bridge = {
    webviewLabel: __WEBVIEW_LABEL__,
    windowLabel: __WINDOW_LABEL__,
    invoke(name, args) {
      let body;
      try {
        body = stringify(args === undefined || args === null ? {} : args);
      } catch {
        return Promise.reject('malformed command call');
      }
      return post('ipc://localhost/' + encode(String(name)), { method: 'POST', body })
        .then((r) => (String(r.headers.get('Content-Type')).startsWith('application/octet-stream')
          ? r.arrayBuffer()
          : r.text().then((text) => {
          let reply;
          try { reply = parse(text); } catch { throw text || ('HTTP ' + r.status); }
          if (has(reply, 'err')) throw reply.err;
          return reply.ok;
        })), (e) => { throw String(e && e.message ? e.message : e); });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => { const set = listeners.get(name); if (set) set.delete(fn); };
    },
    convertFileSrc(path, scheme) {
      // Players need http: "stream" is the media scheme through the relay.
      if (String(scheme) === 'stream') return (relay || 'media://localhost/') + encodeURIComponent(String(path));
      return String(scheme) + '://localhost/' + schemeKey + '/' + encodeURIComponent(String(path));
    },
    window: Object.freeze({
      close: () => bridge.invoke('plugin:window|close'),
      startDragging: () => bridge.invoke('plugin:window|start_dragging'),
      setSize: (width, height) => bridge.invoke('plugin:window|set_size', { width, height }),
      setZoom: (value) => bridge.invoke('plugin:webview|set_webview_zoom', { value }),
      isFullscreen: () => bridge.invoke('plugin:window|is_fullscreen'),
      setFullscreen: (value) => bridge.invoke('plugin:window|set_fullscreen', { value: !!value }),
      setAlwaysOnTop: (value) => bridge.invoke('plugin:window|set_always_on_top', { value: !!value }),
      toggleMaximize: () => bridge.invoke('plugin:window|internal_toggle_maximize'),
    }),
    dialog: Object.freeze({
      open: (options) => bridge.invoke('plugin:dialog|open', options || {}),
      save: (options) => bridge.invoke('plugin:dialog|save', options || {}),
    }),
    __emit(name, payload) {
      for (const fn of [...(listeners.get(name) || [])]) {
        try { fn({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__MARLUN__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
