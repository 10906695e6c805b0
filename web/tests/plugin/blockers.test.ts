// The two scripts every frame of a plugin page gets (src/plugin/), run in a
// real document: no frame element can be made or kept, and without the
// network permission no peer connection can be made.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { runInThisContext } from "node:vm";
import { beforeAll, describe, expect, test } from "vitest";

const read = (name: string) => readFileSync(join(import.meta.dirname, "../../src/plugin", name), "utf8");
const run = (text: string, window: unknown) =>
  (runInThisContext(`(function (window) {\n${text}\n})`) as (w: unknown) => void)(window);

const SVG = "http://www.w3.org/2000/svg";

describe("the frame blocker", () => {
  beforeAll(() => {
    run(read("frameBlocker.js"), window);
  });

  test.each(["iframe", "IFRAME", "Frame", "object", "embed", "portal", "fencedframe"])(
    "refuses to create %s",
    (name) => {
      let thrown: unknown;
      try {
        document.createElement(name);
      } catch (e) {
        thrown = e;
      }
      expect(thrown).toBeInstanceOf(DOMException);
      expect((thrown as DOMException).name).toBe("NotSupportedError");
      expect((thrown as DOMException).message).toBe("frames are not allowed in plugins");
    },
  );

  test("refuses namespaced frame names and keeps every other element", () => {
    expect(() => document.createElementNS(SVG, "svg:embed")).toThrow("frames are not allowed in plugins");
    expect(() => document.createElementNS("http://www.w3.org/1999/xhtml", "IFRAME")).toThrow();
    expect(document.createElement("div").localName).toBe("div");
    expect(document.createElementNS(SVG, "svg:rect").localName).toBe("rect");
    expect(document.createElement("iframes").localName).toBe("iframes");
  });

  test("its replacements cannot be undone by the page", () => {
    const own = Object.getOwnPropertyDescriptor(Document.prototype, "createElement");
    expect(own?.writable).toBe(false);
    expect(own?.configurable).toBe(false);
    expect(() => {
      Object.defineProperty(Document.prototype, "createElement", { value: () => null });
    }).toThrow();
  });

  test("removes frames that reach the document through markup, at any depth", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    host.innerHTML = '<p>a</p><iframe src="https://example.com/"></iframe><section><object></object><b>b</b></section>';
    const nested = document.createElement("div");
    nested.innerHTML = "<div><embed></div>";
    document.body.append(nested);
    await new Promise((r) => setTimeout(r, 0));
    expect(document.querySelectorAll("iframe, object, embed").length).toBe(0);
    expect(host.textContent).toBe("ab");
  });

  test("the ways into a frame's document answer null", () => {
    for (const type of [HTMLIFrameElement, HTMLObjectElement, HTMLEmbedElement]) {
      const d = Object.getOwnPropertyDescriptor(type.prototype, "contentWindow");
      if (type !== HTMLEmbedElement) expect(d?.get?.call(null)).toBeNull();
      expect(Object.getOwnPropertyDescriptor(type.prototype, "contentDocument")?.configurable).toBe(false);
    }
  });
});

describe("the WebRTC blocker", () => {
  const names = [
    "RTCPeerConnection",
    "webkitRTCPeerConnection",
    "RTCDataChannel",
    "RTCRtpSender",
    "RTCRtpReceiver",
    "RTCIceCandidate",
    "RTCSessionDescription",
  ];

  test("leaves every peer-connection name undefined for good", () => {
    const page: Record<string, unknown> = {};
    for (const name of names) page[name] = function Peer() {};
    run(read("webrtcBlocker.js"), page);
    for (const name of names) {
      expect(page[name]).toBeUndefined();
      expect(Reflect.set(page, name, () => {})).toBe(false);
      expect(Reflect.defineProperty(page, name, { value: 1 })).toBe(false);
      expect(Object.getOwnPropertyDescriptor(page, name)?.configurable).toBe(false);
    }
  });

  test("joined to the frame blocker by a line feed it is one script", () => {
    const page: Record<string, unknown> = { RTCPeerConnection: function Peer() {} };
    expect(() => run(`${read("frameBlocker.js")}\n${read("webrtcBlocker.js")}`, page)).not.toThrow();
    expect(page.RTCPeerConnection).toBeUndefined();
  });
});
