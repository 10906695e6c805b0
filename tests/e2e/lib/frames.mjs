// Servers on the ports the page's policy admits for frames (under /embed/).
import { createServer } from "node:http";

export const FRAME_PORTS = Array.from({ length: 10 }, (_, i) => 41620 + i);

export async function listenOnFramePort(handler) {
  for (const port of FRAME_PORTS) {
    const server = createServer(handler);
    const bound = await new Promise((resolve) => {
      server.once("error", () => resolve(false));
      server.listen(port, "127.0.0.1", () => resolve(true));
    });
    if (bound) return { server, port };
  }
  throw new Error(`every port the policy admits for frames is taken: ${FRAME_PORTS.join(", ")}`);
}

// Runs in the page: frames `url`, waits for the frame to post `{ [key]: … }`
// to its parent and returns that (null after 20 s).
export const FRAME_AND_WAIT = `
  const [url, key] = args;
  const got = new Promise((resolve) => {
    const on = (e) => {
      if (e.data && e.data[key] !== undefined) { window.removeEventListener('message', on); resolve(e.data[key]); }
    };
    window.addEventListener('message', on);
  });
  const frame = document.createElement('iframe');
  frame.src = url;
  document.body.appendChild(frame);
  const out = await Promise.race([got, new Promise((r) => setTimeout(() => r(null), 20000))]);
  frame.remove();
  return out;`;
