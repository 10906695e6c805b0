// The program's processes as /proc shows them.
import { readFileSync, readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    // Fields after the name, numbered as proc(5) numbers them from 3.
    const rest = text.slice(close + 2).split(" ");
    const field = (n) => Number(rest[n - 3]);
    return { pid, comm, ppid: field(4), utime: field(14), stime: field(15), starttime: field(22) };
  } catch {
    return null;
  }
}

/** Every process below `root`, with its name. */
export function descendants(root) {
  const all = readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map((name) => stat(Number(name)))
    .filter(Boolean);
  const children = new Map();
  for (const p of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      out.push({ pid: child.pid, comm: child.comm });
      queue.push(child.pid);
    }
  }
  return out;
}

let hz = 0;
function ticksPerSecond() {
  if (!hz) hz = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;
  return hz;
}

/**
 * When `pid` started, in milliseconds since the epoch (as the page's
 * performance.timeOrigin counts); /proc gives it to 10 ms.
 */
export function processStartEpochMs(pid) {
  const s = stat(pid);
  if (!s) throw new Error(`process ${pid} is gone`);
  const now = Date.now();
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return now - (uptime - s.starttime / ticksPerSecond()) * 1000;
}

/** CPU time used so far, in clock ticks; 0 once the process is gone. */
export function cpuTicks(pid) {
  const s = stat(pid);
  return s ? s.utime + s.stime : 0;
}

export function clockTicksPerSecond() {
  return ticksPerSecond();
}

/** Resident memory in KiB; 0 once the process is gone. */
export function residentKiB(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/**
 * Resident memory of the process's own (anonymous) pages in KiB, without the
 * shared libraries' code it has mapped; 0 once the process is gone.
 */
export function anonymousKiB(pid) {
  try {
    const m = /^RssAnon:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** Resolves once the processes have used under 5 % of a core for 2 s on end. */
export async function settled(pids, timeoutMs = 600_000) {
  const until = Date.now() + timeoutMs;
  const hz = clockTicksPerSecond();
  let quiet = 0;
  let last = pids.map(cpuTicks);
  while (Date.now() < until) {
    await sleep(500);
    const now = pids.map(cpuTicks);
    const busy = now.reduce((sum, t, i) => sum + (t - last[i]), 0) / hz / 0.5;
    last = now;
    quiet = busy < 0.05 ? quiet + 1 : 0;
    if (quiet >= 4) return;
  }
  throw new Error("the program did not settle");
}
