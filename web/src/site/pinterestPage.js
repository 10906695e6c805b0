// The picture site's Save bar. The application injects it, with its texts,
// the page token and the site's addresses in place of the three names below,
// into the top frame of every page of the site view, in a script world of its
// own: the site's scripts see neither its variables nor the handler it posts
// to. It builds its elements by hand (no HTML parsing, no style elements), so
// a site with a content security policy or Trusted Types still lets it run,
// and it acts only on events the user made.
(function () {
  "use strict";
  if (window.top !== window || window.__qxPinInit) return;
  window.__qxPinInit = true;

  const LABELS = __QX_LABELS__;
  const TOKEN = __QX_TOKEN__;
  // { pictures: the picture host's origin and "/", bridge: the bridge host, handler: the message handler }
  const SITE = __QX_SITE__;

  const label = (name) =>
    Object.prototype.hasOwnProperty.call(LABELS, name) && typeof LABELS[name] === "string" ? LABELS[name] : "";
  const post = (address) => {
    try {
      window.webkit.messageHandlers[SITE.handler].postMessage(address);
    } catch {
      // The view is going away.
    }
  };

  let seq = 0;
  let current = null;
  let shown = false;
  let hideTimer = null;
  let toastTimer = null;
  let frame = 0;
  let pointerX = 0;
  let pointerY = 0;
  const pending = new Map();
  const status = new Map();

  const el = (tag, style) => {
    const e = document.createElement(tag);
    if (style) Object.assign(e.style, style);
    return e;
  };
  const host = el("div", { position: "fixed", left: "0", top: "0", zIndex: "2147483647", display: "none" });
  const shadow = host.attachShadow({ mode: "closed" });
  const bar = el("div", {
    display: "flex",
    gap: "4px",
    padding: "4px",
    borderRadius: "10px",
    background: "rgba(20,20,22,.82)",
    boxShadow: "0 2px 10px rgba(0,0,0,.35)",
  });
  const button = (background) => {
    const b = el("button");
    b.type = "button";
    b.style.all = "initial";
    Object.assign(b.style, {
      display: "inline-flex",
      alignItems: "center",
      gap: "6px",
      height: "28px",
      padding: "0 10px",
      borderRadius: "7px",
      background,
      color: "#fff",
      cursor: "pointer",
      whiteSpace: "nowrap",
      fontWeight: "600",
      fontSize: "12px",
      lineHeight: "1",
      fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif",
    });
    return b;
  };
  const saveButton = button("#3b82f6");
  const saveText = el("span");
  const hint = el("span", { opacity: ".7", fontWeight: "500" });
  hint.textContent = "S";
  const arrow = el("span");
  arrow.textContent = "↓";
  saveButton.append(arrow, saveText, hint);
  const openButton = button("rgba(255,255,255,.14)");
  openButton.textContent = "↗";
  openButton.title = `${label("open")} (O)`;
  bar.append(saveButton, openButton);
  shadow.append(bar);
  const toast = el("div", {
    position: "fixed",
    left: "50%",
    bottom: "24px",
    transform: "translateX(-50%)",
    zIndex: "2147483647",
    padding: "10px 14px",
    borderRadius: "9px",
    background: "rgba(20,20,22,.9)",
    color: "#fff",
    fontWeight: "500",
    fontSize: "13px",
    boxShadow: "0 2px 12px rgba(0,0,0,.35)",
    display: "none",
  });

  const sourceOf = (img) => img.currentSrc || img.src || "";
  const isSitePicture = (e) => {
    if (!e || e.tagName !== "IMG" || !sourceOf(e).startsWith(SITE.pictures)) return false;
    const r = e.getBoundingClientRect();
    return r.width >= 90 && r.height >= 90;
  };
  const dialogOf = (e) => (e && e.closest ? e.closest('[role="dialog"],[aria-modal="true"]') : null);

  // The largest srcset candidate on the picture host; the current source without one.
  const bestAddress = (img) => {
    let best = sourceOf(img);
    let size = 0;
    for (const candidate of (img.getAttribute("srcset") || "").split(",")) {
      const [address, descriptor] = candidate.trim().split(/\s+/);
      if (!address || !address.startsWith(SITE.pictures)) continue;
      const m = /^(\d+(?:\.\d+)?)[wx]$/.exec(descriptor || "");
      const n = m ? parseFloat(m[1]) : 0;
      if (n > size) {
        size = n;
        best = address;
      }
    }
    return best;
  };
  const pinPage = (img) => {
    for (let e = img; e; e = e.parentElement) {
      if (e.tagName === "A" && typeof e.href === "string" && e.href.includes("/pin/")) return e.href.split(/[?#]/)[0];
    }
    return String(window.location.href).split("#")[0];
  };

  const draw = () => {
    const s = current ? status.get(bestAddress(current)) || "" : "";
    saveText.textContent =
      s === "saving" ? label("saving") : s === "saved" || s === "duplicate" ? label("savedShort") : label("save");
    saveButton.style.opacity = s === "saving" ? "0.6" : "1";
  };
  const hide = () => {
    hideTimer = null;
    host.style.display = "none";
    shown = false;
    current = null;
  };
  const cancelHide = () => {
    if (hideTimer !== null) window.clearTimeout(hideTimer);
    hideTimer = null;
  };
  const place = () => {
    if (!current) return;
    if (!current.isConnected) return hide();
    const r = current.getBoundingClientRect();
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    if (r.bottom <= 0 || r.top >= vh) return hide();
    host.style.display = "block";
    shown = true;
    const b = bar.getBoundingClientRect().width || 220;
    const x = Math.max(4, Math.min(r.left + 8, vw - b - 4));
    const y = Math.max(4, Math.min(r.bottom - 44, vh - 44));
    host.style.transform = `translate(${Math.round(x)}px, ${Math.round(y)}px)`;
  };

  const track = () => {
    frame = 0;
    const stack = document.elementsFromPoint(pointerX, pointerY);
    if (stack[0] === host) {
      cancelHide();
      return;
    }
    let picture = stack.find(isSitePicture) || null;
    // Sign-in and share dialogs cover the pictures behind them.
    const dialog = dialogOf(stack[0]);
    if (picture && dialog && !dialog.contains(picture)) picture = null;
    if (picture) {
      cancelHide();
      if (picture !== current) {
        current = picture;
        draw();
      }
      place();
    } else if (current) {
      cancelHide();
      hideTimer = window.setTimeout(hide, 250);
    }
  };

  const notify = (text) => {
    toast.textContent = text;
    toast.style.display = "block";
    if (toastTimer !== null) window.clearTimeout(toastTimer);
    toastTimer = window.setTimeout(() => {
      toast.style.display = "none";
    }, 2600);
  };

  const save = () => {
    if (!current) return;
    const address = bestAddress(current);
    if (status.get(address) === "saving") return;
    const n = ++seq;
    pending.set(n, address);
    status.set(address, "saving");
    draw();
    const query = new URLSearchParams();
    query.append("t", TOKEN);
    query.append("n", String(n));
    query.append("img", address);
    query.append("page", pinPage(current));
    query.append("title", (current.getAttribute("alt") || "").slice(0, 300));
    post(`https://${SITE.bridge}/save?${query.toString()}`);
  };
  const open = () => {
    if (!current) return;
    const query = new URLSearchParams();
    query.append("t", TOKEN);
    query.append("page", pinPage(current));
    post(`https://${SITE.bridge}/open?${query.toString()}`);
  };

  window.__qxPinDone = (n, result) => {
    if (!pending.has(n)) return;
    const address = pending.get(n);
    pending.delete(n);
    status.set(address, result === "saved" || result === "duplicate" ? result : "");
    notify((typeof result === "string" && label(result)) || label("failed"));
    draw();
  };

  document.addEventListener(
    "mousemove",
    (e) => {
      if (!e.isTrusted) return;
      pointerX = e.clientX;
      pointerY = e.clientY;
      if (frame) return;
      frame = window.requestAnimationFrame(track);
    },
    { capture: true, passive: true },
  );
  window.addEventListener(
    "scroll",
    () => {
      if (current) place();
    },
    { capture: true, passive: true },
  );
  const editable = (t) =>
    !!t && (t.isContentEditable || t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT");
  window.addEventListener(
    "keydown",
    (e) => {
      if (!e.isTrusted || !current || !shown) return;
      if (e.metaKey || e.ctrlKey || e.altKey || e.repeat || editable(e.target)) return;
      const act = e.key === "s" || e.key === "S" ? save : e.key === "o" || e.key === "O" ? open : null;
      if (!act) return;
      e.preventDefault();
      e.stopPropagation();
      act();
    },
    true,
  );
  const press = (b, act) =>
    b.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.isTrusted) act();
    });
  press(saveButton, save);
  press(openButton, open);
  for (const type of ["mousedown", "mouseup", "pointerdown", "pointerup"]) bar.addEventListener(type, (e) => e.stopPropagation());

  // The site may replace its whole document: mount again when gone.
  const mount = () => {
    const root = document.documentElement;
    if (!root) return;
    if (!host.isConnected) root.appendChild(host);
    if (!toast.isConnected) root.appendChild(toast);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount, { once: true });
  else mount();
  window.setInterval(mount, 2000);
  draw();
})();
