// Starts the real program through WebKitWebDriver on a private data folder and
// drives its main window: a minimal W3C WebDriver client over fetch.
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { ownDisplay } from "./display.mjs";
import { startKeyring } from "./session_bus.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// A session against a program that never answers would hang for minutes.
const SESSION_TIMEOUT_MS = 90_000;
const COMMAND_TIMEOUT_MS = 30_000;

export const DATA_FOLDER = "com.marlun.quarn";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

// Where the main window's notification centre keeps every toast it showed.
const NOTICES = "quarn.notices";

/**
 * A page expression: whether a toast whose text is `match` (the whole text,
 * or a RegExp) is shown now, or was told from the page time `since` on, as
 * the notification centre keeps it (its text trimmed).
 */
export function toldExpression(match, since = 0) {
  const test =
    match instanceof RegExp ? `new RegExp(${JSON.stringify(match.source)}, ${JSON.stringify(match.flags)}).test(t)` : `t === ${JSON.stringify(match)}`;
  return `((ok) => [...document.querySelectorAll(".toast-text")].some((e) => ok(e.textContent)) ||
    JSON.parse(localStorage.getItem(${JSON.stringify(NOTICES)}) || "[]").some((n) => n.at >= ${Number(since)} && ok(n.text)))((t) => ${test})`;
}

export class App {
  /**
   * Starts the program. `files` maps paths below the roaming data folder
   * ($XDG_DATA_HOME/com.marlun.quarn) to their content, written first;
   * `setup(dirs)` may add more to the private HOME and XDG folders; `env`
   * adds variables to the program's environment; `keyring` gives it a private
   * session bus with an unlocked keyring, both ended by `close`; `program`
   * starts another build of the program than MARLUN_PROGRAM.
   */
  static async start({ files = {}, setup, home: reuse, env: extra = {}, keyring = false, program = process.env.MARLUN_PROGRAM } = {}) {
    if (!program) throw new Error("MARLUN_PROGRAM is not set (run the tests through tests/e2e/run)");
    await ownDisplay();
    // `home` starts the program again on the folders of an earlier run.
    const home = reuse ?? mkdtempSync(join(tmpdir(), "app-"));
    const dirs = {};
    for (const name of ["home", "data", "cache", "config", "runtime"]) {
      dirs[name] = join(home, name);
      mkdirSync(dirs[name], { recursive: true });
    }
    chmodSync(dirs.runtime, 0o700);
    for (const [rel, content] of Object.entries(files)) {
      const path = join(dirs.data, DATA_FOLDER, rel);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, content);
    }
    if (setup) setup(dirs);
    const bus = keyring ? await startKeyring(dirs) : null;
    const port = await freePort();
    const log = join(home, "driver.log");
    const env = {
      ...process.env,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_CONFIG_HOME: dirs.config,
      XDG_RUNTIME_DIR: dirs.runtime,
      ...(bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {}),
      ...extra,
    };
    // A process group of its own, so the program it starts can be ended with it.
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const chunks = [];
    driver.stdout.on("data", (d) => chunks.push(d));
    driver.stderr.on("data", (d) => chunks.push(d));
    const app = new App(port, driver, home, dirs, () => Buffer.concat(chunks).toString("utf8"));
    app.bus = bus;
    try {
      await app.#waitForDriver();
      const created = await app.#request(
        "POST",
        "/session",
        { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } } } },
        SESSION_TIMEOUT_MS,
      );
      app.session = created.sessionId;
      await app.waitFor("document.readyState === 'complete' && location.protocol === 'app:'", {
        what: "the main page to load",
      });
    } catch (e) {
      await app.close();
      throw new Error(`${e.message}\n--- driver and program output ---\n${app.output()}`);
    }
    return app;
  }

  constructor(port, driver, home, dirs, output) {
    this.port = port;
    this.driver = driver;
    this.home = home;
    this.dirs = dirs;
    this.output = output;
    this.session = null;
  }

  async #waitForDriver() {
    const until = Date.now() + 15_000;
    for (;;) {
      try {
        const status = await this.#request("GET", "/status", undefined, 2_000);
        if (status && status.ready !== false) return;
      } catch {
        // not listening yet
      }
      if (this.driver.exitCode !== null) throw new Error("WebKitWebDriver exited");
      if (Date.now() > until) throw new Error("WebKitWebDriver did not start");
      await sleep(100);
    }
  }

  async #request(method, path, body, timeout = COMMAND_TIMEOUT_MS) {
    const response = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await response.text();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new WebDriverError(`${method} ${path}: HTTP ${response.status} ${text}`);
    }
    const value = parsed.value;
    if (value && typeof value === "object" && value.error) {
      throw new WebDriverError(`${method} ${path}: ${value.error}: ${value.message}`);
    }
    return value;
  }

  command(method, path, body, timeout) {
    return this.#request(method, `/session/${this.session}${path}`, body, timeout);
  }

  /** Runs a function body in the page; a returned promise is awaited. */
  execute(body, ...args) {
    return this.command("POST", "/execute/sync", { script: body, args });
  }

  /** Runs an async function body in the page and returns its result. */
  run(asyncBody, ...args) {
    return this.execute(`return (async (...args) => { ${asyncBody} })(...arguments);`, ...args);
  }

  /** Calls a command through the page's bridge: {ok} or {err}. */
  invoke(name, args = {}) {
    return this.run(
      `try { return { ok: await window.__MARLUN__.invoke(args[0], args[1]) }; }
       catch (e) { return { err: e }; }`,
      name,
      args,
    );
  }

  /** Polls a page expression until it is truthy; its value. */
  async waitFor(expression, { timeout = 30_000, what = expression, state } = {}) {
    const until = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.execute(`return (${expression});`);
        if (last) return last;
      } catch (e) {
        last = e.message;
      }
      if (Date.now() > until) {
        // `state`: an expression whose value tells what the page was doing instead.
        const seen = state ? ` (page: ${await this.execute(`return (${state});`).catch((e) => e.message)})` : "";
        throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})${seen}`);
      }
      await sleep(100);
    }
  }

  /** The page's clock now: a mark for what the window tells after it. */
  pageNow() {
    return this.execute("return Date.now();");
  }

  /**
   * Waits for a toast as the window shows it, or as its notification centre
   * keeps it once it is gone: a 4 s toast may come and go between two looks
   * on a loaded machine, and a fourth toast pushes out the first. `match`:
   * the whole text, or a RegExp; `since`: only what was told from that page
   * time on (pageNow()).
   */
  waitForToast(match, { since = 0, timeout = 30_000, what, state } = {}) {
    return this.waitFor(toldExpression(match, since), { timeout, what: what ?? `the toast ${String(match)}`, state });
  }

  /** The texts of the toasts shown now and of those told from `since` on. */
  toldTexts(since = 0) {
    return this.execute(
      `return [...document.querySelectorAll(".toast-text")].map((e) => e.textContent)
         .concat(JSON.parse(localStorage.getItem(${JSON.stringify(NOTICES)}) || "[]").filter((n) => n.at >= ${Number(since)}).map((n) => n.text));`,
    );
  }

  /**
   * Stores `storage` (key to string) in the page's localStorage, reloads the
   * page and waits for the new page and `ready`. The reload comes after the
   * script has answered: a page that unloads first fails the call.
   */
  async reloadWith(storage, ready = "true", { what = "the page to load again", timeout = 60_000 } = {}) {
    await this.execute(
      `for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);
       window.__marlunOldPage = true;
       setTimeout(() => location.reload(), 0);
       return true;`,
      storage,
    );
    await this.waitFor(`!window.__marlunOldPage && document.readyState === "complete" && (${ready})`, { what, timeout });
  }

  async find(css) {
    const found = await this.command("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.command("POST", `/element/${id}/value`, { text });
  }

  /** Types into whatever has the focus, as a user's keystrokes go. */
  async keys(text) {
    const actions = [...text].flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    await this.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.command("DELETE", "/actions");
  }

  /**
   * Names of the scripts the page has loaded so far. Resource timing has no
   * entries for the app: scheme, so lazily loaded modules are found by the
   * preload links the bundle adds before importing them.
   */
  loadedScripts() {
    return this.execute(
      "return performance.getEntriesByType('resource').map((e) => e.name)" +
        ".concat([...document.scripts].map((s) => s.src))" +
        ".concat([...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href))" +
        ".filter((n) => /\\.js(\\?|$)/.test(n));",
    );
  }

  dataFile(rel) {
    return readFileSync(join(this.dirs.data, DATA_FOLDER, rel), "utf8");
  }

  /** Ends the program; `keep` leaves its folders for a later `start({ home })`. */
  async close({ keep = false } = {}) {
    if (this.session) {
      try {
        await this.#request("DELETE", `/session/${this.session}`, undefined, 15_000);
      } catch {
        // the driver goes anyway
      }
      this.session = null;
    }
    if (this.driver.exitCode === null) {
      this.driver.kill("SIGTERM");
      await Promise.race([new Promise((r) => this.driver.once("exit", r)), sleep(5_000)]);
      if (this.driver.exitCode === null) this.driver.kill("SIGKILL");
    }
    // A program that outlived its session would hold the output pipes open
    // and keep the test runner waiting.
    try {
      process.kill(-this.driver.pid, "SIGKILL");
    } catch {
      // the group is already gone
    }
    this.bus?.stop();
    this.bus = null;
    if (!keep) rmSync(this.home, { recursive: true, force: true });
  }
}
