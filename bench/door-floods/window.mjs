// The windowed program for bench-door-floods: started under Xvfb through
// WebKitWebDriver with a library holding one video, it finds the places of
// its media relay (the address the window's player asks, token and all) and
// of its outside tunnel, writes them to a file, and runs bench-door-floods on
// them while the window stays open. Started by bench/bench-door-floods-window.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { App } from "../../tests/e2e/lib/app.mjs";

const args = process.argv.slice(2);
const at = args.indexOf("--bin");
const bin = resolve(at >= 0 ? args[at + 1] : ".");
const programAt = args.indexOf("--program-dir");
const programDir = programAt >= 0 ? resolve(args[programAt + 1]) : bin;
const passOn = args.filter((_, i) => ![at, at + 1, programAt, programAt + 1].includes(i));

// The listeners on 127.0.0.1 that process `pid` holds, by port.
function listenersOf(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const link = readlinkSync(`/proc/${pid}/fd/${fd}`);
      const m = /^socket:\[(\d+)\]$/.exec(link);
      if (m) inodes.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  const ports = [];
  for (const line of readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10 || f[3] !== "0A" || !f[1].startsWith("0100007F:")) continue;
    if (inodes.has(f[9])) ports.push(parseInt(f[1].split(":")[1], 16));
  }
  return ports;
}

// The first line a listener answers `request` with, or "" within 2 s.
function firstLine(port, request) {
  return new Promise((done) => {
    let got = "";
    const socket = connect({ host: "127.0.0.1", port }, () => socket.write(request));
    const finish = () => {
      socket.destroy();
      done(got.split("\r\n")[0]);
    };
    socket.setTimeout(2000, finish);
    socket.on("data", (d) => {
      got += d.toString("latin1");
      if (got.includes("\r\n")) finish();
    });
    socket.on("error", finish);
    socket.on("end", finish);
  });
}

// The program the driver started for this run: its executable, in this run's HOME.
function programPid(program, home) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== program) continue;
      const env = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`)) return Number(name);
    } catch {
      // gone, or not ours to read
    }
  }
  return 0;
}

const program = join(programDir, "marlun-studio");
process.env.MARLUN_PROGRAM = program;
let videos;
const app = await App.start({
  setup(dirs) {
    videos = join(dirs.home, "Videos");
    mkdirSync(videos, { recursive: true });
    // Ten seconds of 320x240 MPEG-4 video, large enough for ranges at its start and past it.
    const made = spawnSync("gst-launch-1.0", ["-q", "videotestsrc", "num-buffers=300", "!",
      "video/x-raw,width=320,height=240,framerate=30/1", "!", "avenc_mpeg4", "!", "mp4mux", "!",
      "filesink", `location=${join(videos, "clip.mp4")}`]);
    if (made.status !== 0) throw new Error(`gst-launch-1.0: ${made.stderr}`);
  },
});
try {
  const key = (await app.invoke("list_libraries")).ok.find((l) => l.current).key;
  const added = await app.invoke("add_folder", { path: videos });
  if (!added.ok) throw new Error(JSON.stringify(added));
  let id = null;
  for (const end = Date.now() + 20_000; id === null && Date.now() < end; await sleep(250)) {
    const page = await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 });
    id = page.ok?.[0]?.id ?? null;
  }
  if (id === null) throw new Error(`the video was never listed: ${JSON.stringify(await app.invoke("list_items", { lib: key, folderId: added.ok.id, sort: "name", asc: true, offset: 0, limit: 10 }))} ${JSON.stringify(added)}`);
  const url = await app.execute(
    `return window.__MARLUN__.convertFileSrc(String(arguments[0]), "stream") + "?v=1&l=" + encodeURIComponent(arguments[1]);`,
    id,
    key,
  );
  const m = /^http:\/\/127\.0\.0\.1:(\d+)(\/.*)$/.exec(url);
  if (!m) throw new Error(`the player's address is not the relay's: ${url}`);
  const relayPort = Number(m[1]);
  const pid = programPid(program, app.dirs.home);
  if (!pid) throw new Error("the program's process was not found");
  const bridgeFile = join(app.dirs.data, "com.marlun.quarn", "ai-bridge.json");
  const bridgePort = existsSync(bridgeFile) ? JSON.parse(readFileSync(bridgeFile, "utf8")).port : 0;
  const collect = (await app.invoke("collect_status")).ok?.port ?? 0;
  // The tunnel is the listener that challenges a CONNECT for its credential
  // (the web inspector the driver reaches the program through listens too).
  const candidates = listenersOf(pid).filter((p) => ![relayPort, bridgePort, collect].includes(p));
  const others = [];
  for (const p of candidates) if ((await firstLine(p, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n")).startsWith("HTTP/1.1 407")) others.push(p);
  if (others.length !== 1) throw new Error(`the tunnel is not one listener of ${JSON.stringify(candidates)}`);
  const place = join(app.home, "window.json");
  writeFileSync(place, JSON.stringify({ pid, relayPort, relayPath: m[2], tunnelPort: others[0] }));
  const bench = spawn(join(bin, "bench-door-floods"), ["--window", place, ...passOn], { stdio: "inherit" });
  const code = await new Promise((done) => bench.on("exit", (c) => done(c ?? 1)));
  process.exitCode = code;
} finally {
  await app.close();
}
