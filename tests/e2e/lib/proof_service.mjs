// marlun-fake-proof as its own program for the proofing end-to-end files:
// its address, a control client for its scripting routes, and pairing.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { App } from "./app.mjs";
import { programPid } from "./folder_dialog.mjs";

const FAKE = join(dirname(process.env.MARLUN_PROGRAM ?? "."), "marlun-fake-proof");

/** Starts the fake; `{ fake, url, control }`, `control(method, path, body)` answering its JSON. */
export async function startProofFake(args = []) {
  const fake = spawn(FAKE, ["--lifetime", "1500", "--max-requests", "200000", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  const lines = await new Promise((resolve, reject) => {
    const got = [];
    const timer = setTimeout(() => reject(new Error("marlun-fake-proof printed no address")), 20_000);
    createInterface({ input: fake.stdout }).on("line", (line) => {
      got.push(line.trim());
      if (got.length === 2) {
        clearTimeout(timer);
        resolve(got);
      }
    });
    fake.once("exit", (code) => reject(new Error(`marlun-fake-proof ended (${code})`)));
  });
  const [url, token] = lines;
  const origin = new URL(url).origin;
  const control = async (method, path, body) => {
    const r = await fetch(`${origin}/control/${path}`, {
      method,
      headers: { "X-Control-Token": token, ...(body === undefined ? {} : { "content-type": "application/json" }) },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(20_000),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`control ${method} ${path}: ${r.status} ${text}`);
    return JSON.parse(text);
  };
  return { fake, url, control };
}

/** The invite as a user may type it: lower case, in groups of four. */
export const typedInvite = (code) => `qxm-${code.slice(3).match(/.{4}/g).join("-")}`;

/** Pairs the program `app` with the fake through the back end, as Preferences would. */
export async function pairWith(app, service) {
  const { code } = await service.control("POST", "invites");
  const r = await app.invoke("proof_pair_invite", { serverUrl: service.url, inviteCode: code });
  if (!r.ok) throw new Error(`pairing failed: ${JSON.stringify(r)}`);
  return r.ok;
}

/**
 * Kills the program of `app` as a crash would (SIGKILL), lets the fake take
 * uploads at full speed again and starts the program once more on the same
 * folders with its keyring; the new App.
 */
export async function killAndRestart(app, service) {
  process.kill(programPid(app), "SIGKILL");
  const home = app.home;
  await app.close({ keep: true });
  await service.control("POST", "slow", { ms: 0 });
  return App.start({ home, keyring: true });
}

/** The album part of a `proof_create_album` request as the link dialog sends it by default, with `extra` (title, access code …) over it. */
export const albumSettings = (extra) => ({
  selectionRule: { kind: "none" },
  package: { extraPrice: 0, currency: "VND" },
  permissions: { rating: true, tags: [], regions: true, photoNotes: true, generalNote: true, download: "off" },
  theme: "gray",
  watermarked: false,
  showFileNames: false,
  ...extra,
});
