// Load measurement of the control page (not a test): tessel51 serve --pcm with
// real-time stereo audio, eight pages open in headless Chromium showing Large
// Meters, for SECONDS seconds. Prints serve's CPU, each page's meter rate and
// frame rate, the latency percentiles of page requests over HTTP and over the
// WebSocket, and the audio blocks that came back late or not at all.
//
//   node web/tests/web_load.mjs TESSEL51_EXE [SECONDS] [PAGES]   (PAGES 0 gives the baseline)
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");
const exe = process.argv[2];
const seconds = Math.min(600, Math.max(5, Number(process.argv[3] || 30)));
const pageCount = Math.min(8, Math.max(0, Number(process.argv[4] ?? 8)));
const dir = mkdtempSync(join(tmpdir(), "tessel-web-load-"));
const token = randomBytes(24).toString("hex");
writeFileSync(join(dir, "token"), token + "\n");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const serve = spawn(exe, ["serve", "--port", "23600", "--pcm", "--presets", dir + "/", "--http", "28600",
                          "--http-token-file", join(dir, "token")], { stdio: ["pipe", "pipe", "pipe"] });
let errText = "";
serve.stderr.on("data", (d) => { errText += d; });
serve.stdin.on("error", () => {});
let origin = null;
for (let i = 0; i < 200 && !origin; i++) { origin = (errText.match(/page on (http:\/\/[^/ ]+)\//) || [])[1]; await sleep(100); }
if (!origin) { console.log("no access line: " + errText); process.exit(1); }

// Audio: 10 ms blocks of a 1 kHz tone at real-time pace; every block's bytes must
// come back within 100 ms of being written.
const BLOCK = 441 * 4;
let written = 0, returned = 0, late = 0, n = 0;
const sentAt = [];
const feedStart = performance.now();
const feed = setInterval(() => {
  // As many blocks as are due by the clock, so that a late timer does not slow the audio.
  while (sentAt.length < Math.floor((performance.now() - feedStart) / 10)) writeBlock();
}, 5);
function writeBlock() {
  const buf = Buffer.alloc(BLOCK);
  for (let i = 0; i < 441; i++, n++) {
    const v = Math.round(8000 * Math.sin((2 * Math.PI * 1000 * n) / 44100) * (0.6 + 0.4 * Math.sin(n / 7000)));
    buf.writeInt16LE(v, 4 * i); buf.writeInt16LE(v, 4 * i + 2);
  }
  sentAt.push(performance.now());
  serve.stdin.write(buf);
  written += BLOCK;
}
serve.stdout.on("data", (d) => {
  const before = Math.floor(returned / BLOCK);
  returned += d.length;
  const after = Math.floor(returned / BLOCK);
  for (let b = before; b < after; b++) if (performance.now() - sentAt[b] > 100) late++;
});

const cpu = () => { const f = readFileSync(`/proc/${serve.pid}/stat`, "utf8").split(") ")[1].split(" ");
                    return (Number(f[11]) + Number(f[12])) / 100; };
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
                                         headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const pages = [];
for (let i = 0; i < pageCount; i++) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    window.__meters = 0; window.__frames = 0;
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...a) { super(...a); this.addEventListener("message", (e) => { if (typeof e.data !== "string") window.__meters++; }); }
    };
    const tick = () => { window.__frames++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
  await page.goto(origin + "/#token=" + token);
  await page.waitForSelector("#pageSelect option");
  const value = await page.$$eval("#pageSelect option", (os) => os.find((o) => o.textContent === "Large Meters").value);
  await page.select("#pageSelect", value);
  pages.push(page);
}
await sleep(2000);
const startCpu = cpu(), startWall = performance.now();
const startCounts = await Promise.all(pages.map((p) => p.evaluate(() => [window.__meters, window.__frames])));
// Requests while it runs: HTTP and a WebSocket round trip, one every 50 ms.
const httpMs = [], wsMs = [];
const { WebSocket: NodeWs } = globalThis;
const end = performance.now() + seconds * 1000;
const ws = NodeWs ? new NodeWs(origin.replace("http", "ws") + "/ws?token=" + token) : null;
if (ws) await new Promise((r) => { ws.onopen = r; ws.onerror = r; });
while (performance.now() < end) {
  const t0 = performance.now();
  const r = await fetch(origin + "/api/state", { headers: { Authorization: "Bearer " + token } });
  await r.text();
  httpMs.push(performance.now() - t0);
  if (ws && ws.readyState === 1) {
    const t1 = performance.now();
    await new Promise((resolve) => {
      const on = (e) => { if (typeof e.data === "string" && e.data.includes('"t":"list"')) { ws.removeEventListener("message", on); resolve(); } };
      ws.addEventListener("message", on);
      ws.send(JSON.stringify({ op: "list" }));
      setTimeout(resolve, 2000);
    });
    wsMs.push(performance.now() - t1);
  }
  await sleep(50);
}
const wall = (performance.now() - startWall) / 1000;
const usedCpu = cpu() - startCpu;
const endCounts = await Promise.all(pages.map((p) => p.evaluate(() => [window.__meters, window.__frames])));
clearInterval(feed);
await sleep(300);
const pct = (a, q) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(1) : "-"; };
console.log(`pages: ${pageCount}, measured ${wall.toFixed(1)} s with real-time stereo audio at 44.1 kHz`);
console.log(`serve CPU: ${(100 * usedCpu / wall).toFixed(1)} % of one core`);
endCounts.forEach((c, i) => {
  const m = (c[0] - startCounts[i][0]) / wall, f = (c[1] - startCounts[i][1]) / wall;
  console.log(`page ${i + 1}: ${m.toFixed(1)} meter records/s, ${f.toFixed(1)} frames/s`);
});
console.log(`HTTP /api/state latency ms: p50 ${pct(httpMs, 0.5)}, p95 ${pct(httpMs, 0.95)}, p99 ${pct(httpMs, 0.99)}, max ${pct(httpMs, 1)} (${httpMs.length} requests)`);
if (wsMs.length) console.log(`WebSocket request latency ms: p50 ${pct(wsMs, 0.5)}, p95 ${pct(wsMs, 0.95)}, p99 ${pct(wsMs, 0.99)}, max ${pct(wsMs, 1)} (${wsMs.length} requests)`);
const lost = Math.floor(written / BLOCK) - Math.floor(returned / BLOCK);
console.log(`audio blocks of 10 ms: ${Math.floor(written / BLOCK)} written, ${late} back later than 100 ms, ${lost} not back (the last in flight when the feed stopped among them)`);
await browser.close();
serve.kill("SIGTERM");
rmSync(dir, { recursive: true, force: true });
