// Keeps a plugin's page from holding another document, in every frame: frame
// elements cannot be created, are removed when they reach the document
// anyway, and the properties that lead into one answer null. Each step stands
// alone, so a browser that lacks one part still gets the others.
(() => {
  const blocked = ['iframe', 'frame', 'object', 'embed', 'portal', 'fencedframe'];
  const isBlocked = (name) => typeof name === 'string' && blocked.includes(name.toLowerCase());
  const refuse = () => new DOMException('frames are not allowed in plugins', 'NotSupportedError');
  try {
    const proto = Document.prototype;
    const create = proto.createElement;
    const createNS = proto.createElementNS;
    Object.defineProperty(proto, 'createElement', {
      value: function createElement(name, options) {
        if (isBlocked(name)) throw refuse();
        return create.call(this, name, options);
      },
      writable: false,
      configurable: false,
    });
    Object.defineProperty(proto, 'createElementNS', {
      value: function createElementNS(ns, qualified, options) {
        const text = String(qualified);
        if (isBlocked(text.slice(text.lastIndexOf(':') + 1))) throw refuse();
        return createNS.call(this, ns, qualified, options);
      },
      writable: false,
      configurable: false,
    });
  } catch { /* the page keeps the browser's own */ }
  for (const type of ['HTMLIFrameElement', 'HTMLFrameElement', 'HTMLObjectElement', 'HTMLEmbedElement']) {
    const ctor = window[type];
    if (typeof ctor !== 'function') continue;
    for (const prop of ['contentWindow', 'contentDocument']) {
      try {
        Object.defineProperty(ctor.prototype, prop, { get: () => null, configurable: false });
      } catch { /* already fixed */ }
    }
    try {
      Object.defineProperty(ctor.prototype, 'getSVGDocument', { value: () => null, writable: false, configurable: false });
    } catch { /* already fixed */ }
  }
  const selector = blocked.join(',');
  const sweep = (records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== 1) continue;
        if (isBlocked(node.localName)) {
          node.remove();
          continue;
        }
        for (const inner of node.querySelectorAll(selector)) inner.remove();
      }
    }
  };
  try {
    new MutationObserver(sweep).observe(document, { childList: true, subtree: true });
  } catch { /* nothing to watch */ }
})();
