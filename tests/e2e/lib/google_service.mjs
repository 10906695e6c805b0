// marlun-fake-google as its own program for the end-to-end files: it writes
// the endpoints file that MARLUN_GOOGLE_ENDPOINTS points the program at.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

// Built beside the program.
const FAKE = join(dirname(process.env.MARLUN_PROGRAM ?? "."), "marlun-fake-google");

/**
 * Starts the fake with `args`; `{ fake, base, endpoints }`. Its endpoints file
 * is in a folder of its own: files of one run share their temporary folder.
 */
export async function startGoogleFake(args = []) {
  const endpoints = join(mkdtempSync(join(tmpdir(), "google-")), "endpoints.json");
  const fake = spawn(FAKE, ["--endpoints", endpoints, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("marlun-fake-google printed no address")), 20_000);
    createInterface({ input: fake.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    fake.once("exit", (code) => reject(new Error(`marlun-fake-google ended (${code})`)));
  });
  return { fake, base, endpoints };
}

/** What App.start needs to talk to the fake: its endpoints and an OAuth client of the test's own. */
export function googleAppOptions(google) {
  return {
    env: { MARLUN_GOOGLE_ENDPOINTS: google.endpoints },
    files: { "google-oauth.json": JSON.stringify({ installed: { client_id: "e2e.apps.googleusercontent.com", client_secret: "s" } }) },
  };
}

