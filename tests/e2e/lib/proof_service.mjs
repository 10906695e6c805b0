// marlun-fake-proof as its own program for the proofing end-to-end files:
// its address, a control client for its scripting routes, and pairing.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { App } from "./app.mjs";
import { programPid } from "./folder_dialog.mjs";
import { addScannedFolder, until, writePhotos } from "./page.mjs";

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

/** Waits until `app` runs no album job (an album's zoom copies follow its result). */
export const proofIdle = (app) =>
  until(async () => {
    const s = await app.invoke("proof_status");
    return s.ok && s.ok.busyAlbum === null;
  }, "no album job running", 240_000);

/**
 * Writes each shoot of `shoots` (name: photo count) as 640x480 photos under
 * ~/Pictures/<name>, named by `fileName(name, i)` with the seed `seed(i, n)`,
 * and adds each folder scanned; `{ name: { dir, folderId, ids } }`.
 */
export async function addShoots(app, key, shoots, { fileName, seed }) {
  const folders = {};
  for (const [name, n] of Object.entries(shoots)) {
    const dir = join(app.dirs.home, "Pictures", name);
    await writePhotos(
      app,
      dir,
      Array.from({ length: n }, (_, i) => ({ name: fileName(name, i + 1), width: 640, height: 480, seed: seed(i + 1, n) })),
    );
    folders[name] = { dir, ...(await addScannedFolder(app, key, dir, n)) };
  }
  return folders;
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
