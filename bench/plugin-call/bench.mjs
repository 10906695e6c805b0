// The plugin API's round trip through the real shell against the same call
// through marlun-invoke; started by bench/bench-plugin-call (read its header).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "../../tests/e2e/lib/app.mjs";
import { percentile, summarise } from "../main-window/figures.mjs";
import { findBin, loadAverage, parseOptions } from "../main-window/harness.mjs";

const ID = "bench.call";
const WARMUP = 50;

const parseArgs = (argv) =>
  parseOptions(
    argv,
    { rounds: 3, calls: 1000, bin: null },
    {
      "--rounds": (o, v) => (o.rounds = Math.max(1, Number(v) | 0)),
      "--calls": (o, v) => (o.calls = Math.max(10, Number(v) | 0)),
      "--bin": (o, v) => (o.bin = resolve(v)),
    },
    "bench-plugin-call [--rounds N] [--calls C]",
  );

const MANIFEST = JSON.stringify({
  manifestVersion: 1,
  id: ID,
  name: "Bench",
  version: "1.0.0",
  permissions: ["notifications"],
  window: { entry: "index.html" },
});

// Times `calls` round trips after the warm-up and reports their median, 99th
// percentile and mean through ui.notify. The page's clock ticks in whole
// milliseconds, so the mean is the finer figure.
const pageScript = (calls) => `(async () => {
  const q = window.quarn;
  for (let i = 0; i < ${WARMUP}; ++i) await q.app.info();
  const t = [];
  for (let i = 0; i < ${calls}; ++i) { const s = performance.now(); await q.app.info(); t.push(performance.now() - s); }
  // A notification's text is short: the page sends its figures, not its samples.
  t.sort((a, b) => a - b);
  const total = t.reduce((a, b) => a + b, 0);
  const at = (p) => t[Math.min(t.length - 1, Math.ceil(p * t.length) - 1)];
  await q.ui.notify(JSON.stringify([at(0.5), at(0.99), total / t.length]));
})();`;

const pluginFiles = (calls) => ({
  [`plugins/${ID}/marlun-plugin.json`]: MANIFEST,
  [`plugins/${ID}/index.html`]: '<!doctype html><html><body><script src="app.js"></script></body></html>',
  [`plugins/${ID}/app.js`]: pageScript(calls),
});

async function shellRound(calls) {
  const app = await App.start({ files: pluginFiles(calls) });
  try {
    const granted = await app.invoke("set_plugin_granted", { id: ID, granted: true });
    if (granted.ok !== null) throw new Error(JSON.stringify(granted));
    // Polled: the calls outlast one WebDriver command's time-out on a slow build.
    await app.execute(`window.__benchOut = null;
      window.__MARLUN__.listen('plugin-notify', (e) => { window.__benchOut = e.payload.text; });
      window.__MARLUN__.invoke('run_plugin', { id: '${ID}' }).catch((e) => { window.__benchOut = 'run_plugin: ' + JSON.stringify(e); });
      return true;`);
    let text = null;
    for (const end = Date.now() + 600_000; text === null; await sleep(250)) {
      if (Date.now() > end) throw new Error("the plugin never reported");
      text = await app.execute(`return window.__benchOut;`);
    }
    if (!text.startsWith("[")) throw new Error(text);
    return JSON.parse(text);
  } finally {
    await app.close();
  }
}

// One marlun-invoke as the plugin's window; each line is written once the last is answered.
function invokeRound(bin, calls) {
  const root = mkdtempSync(join(tmpdir(), "invoke-"));
  const data = join(root, "data");
  for (const [rel, text] of Object.entries(pluginFiles(calls))) {
    mkdirSync(join(data, rel, ".."), { recursive: true });
    writeFileSync(join(data, rel), text);
  }
  const env = { ...process.env, HOME: root, XDG_DATA_HOME: root, XDG_CACHE_HOME: root, XDG_CONFIG_HOME: root };
  const tool = join(bin, "marlun-invoke");
  const lines = (args, input) =>
    new Promise((done, fail) => {
      const child = spawn(tool, ["--data", data, "--no-scan", "--no-servers", ...args], { env, stdio: ["pipe", "pipe", "inherit"] });
      child.on("error", fail);
      input(child, createInterface({ input: child.stdout }), done, fail);
    });
  return lines([], (child, out, done) => {
    out.once("line", () => child.stdin.end());
    child.on("exit", done);
    child.stdin.write(JSON.stringify({ cmd: "set_plugin_granted", args: { id: ID, granted: true } }) + "\n");
  }).then(() =>
    lines(["--plugin-window", ID], (child, out, done, fail) => {
      const line = JSON.stringify({ cmd: "plugin_call", args: { method: "app.info", args: [] } }) + "\n";
      const times = [];
      let n = 0;
      let start = 0;
      out.on("line", (reply) => {
        if (!reply.startsWith('{"ok":')) {
          fail(new Error(`marlun-invoke answered ${reply}`));
          child.kill();
          return;
        }
        if (n++ >= WARMUP) times.push(performance.now() - start);
        if (times.length === calls) {
          child.stdin.end();
          child.on("exit", () => done(times));
          return;
        }
        start = performance.now();
        child.stdin.write(line);
      });
      start = performance.now();
      child.stdin.write(line);
    }),
  );
}

const fmt = (ms) => (ms * 1000).toFixed(0).padStart(8) + " µs";

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const bin = findBin("bench-plugin-call", o.bin, ["marlun-invoke"]);
  process.env.MARLUN_PROGRAM = join(bin, "marlun-studio");
  console.log(`bench-plugin-call: app.info, ${o.calls} calls a round, ${o.rounds} rounds; load ${loadAverage()}`);
  const shell = { median: [], p99: [], mean: [] };
  const invoke = { median: [], p99: [], mean: [] };
  for (let r = 0; r < o.rounds; r++) {
    const s = await shellRound(o.calls);
    const v = await invokeRound(bin, o.calls);
    shell.median.push(s[0]);
    shell.p99.push(s[1]);
    shell.mean.push(s[2]);
    invoke.median.push(summarise(v).median);
    invoke.p99.push(percentile(v, 0.99));
    invoke.mean.push(v.reduce((a, b) => a + b, 0) / v.length);
    console.log(
      `  round ${r + 1}: shell ${fmt(shell.median[r])} (p99 ${fmt(shell.p99[r])}, mean ${fmt(shell.mean[r])}),` +
        ` marlun-invoke ${fmt(invoke.median[r])} (p99 ${fmt(invoke.p99[r])}, mean ${fmt(invoke.mean[r])})`,
    );
  }
  const m = (xs) => summarise(xs).median;
  console.log("path                                 median          p99         mean");
  console.log(`plugin window → shell → dispatcher ${fmt(m(shell.median))} ${fmt(m(shell.p99))} ${fmt(m(shell.mean))}`);
  console.log(`marlun-invoke --plugin-window      ${fmt(m(invoke.median))} ${fmt(m(invoke.p99))} ${fmt(m(invoke.mean))}`);
  // The means: the page's median is rounded to its clock's millisecond.
  console.log(`ratio: ${(m(shell.mean) / m(invoke.mean)).toFixed(2)}`);
}

main().catch((e) => {
  console.error(`bench-plugin-call: ${e.stack ?? e}`);
  process.exit(1);
});
