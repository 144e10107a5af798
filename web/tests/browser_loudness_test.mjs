// The control page in a real browser, second part: the first paint over a slow
// link (measured with the DevTools Protocol's network emulation), the loudness
// view with its reset, and preset files down and up. Starts its own
// tessel51 serve --pcm and feeds it a steady 1 kHz tone in real time.
//
//   node web/tests/browser_loudness_test.mjs TESSEL51_EXE [SHOTS_DIR]
//
// Prints one line per check and the measured time to first paint.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { puppeteer, chromium, check, failures, sleep, until } from "./browser_util.mjs";

const exe = process.argv[2];
const shots = process.argv[3] || "";
const dir = mkdtempSync(join(tmpdir(), "tessel-web2-"));

let errText = "";
const serve = spawn(exe, ["serve", "--port", "23500", "--pcm", "--presets", dir + "/", "--http", "28500"],
                    { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, XDG_STATE_HOME: join(dir, "state") } });
serve.stdin.on("error", () => {});
serve.stdout.on("data", () => {});
serve.stderr.on("data", (d) => { errText += d; });
const access = await until(() => errText.match(/page on (http:\/\/[^/ ]+)\/#token=([0-9a-f]+)\n/), 20000);
if (!access) { console.log("FAIL no access line: " + errText); process.exit(1); }
const [, origin, token] = access;
const link = origin + "/#token=" + token;
let n = 0;
const feed = setInterval(() => {  // 100 ms of a steady stereo tone every 100 ms
  const frames = 4410, buf = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++, n++) {
    const v = Math.round(8000 * Math.sin((2 * Math.PI * 1000 * n) / 44100));
    buf.writeInt16LE(v, 4 * i);
    buf.writeInt16LE(v, 4 * i + 2);
  }
  serve.stdin.write(buf);
}, 100);

const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
try {
  // ---- first paint at 400 ms latency and 50 kB/s ----
  {
    const page = await browser.newPage();
    await page.setViewport({ width: 840, height: 664, deviceScaleFactor: 1 });
    // The moment the layout's controls are in the page, on the page's own clock.
    await page.evaluateOnNewDocument(() => {
      new MutationObserver((_, o) => {
        if (document.querySelector("#pageSelect option") && document.querySelector("#meters canvas")) {
          window.__painted = performance.now();
          o.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions",
                   { offline: false, latency: 400, downloadThroughput: 50 * 1000, uploadThroughput: 50 * 1000 });
    let bytes = 0;
    // TIMINGS=1 in the environment lists when each request went out and came back.
    const t0 = Date.now(), urls = {};
    const log = (what) => { if (process.env.TIMINGS) console.log("  +" + (Date.now() - t0) + " ms " + what); };
    cdp.on("Network.requestWillBeSent", (e) => { urls[e.requestId] = e.request.url.replace(origin, "").replace(/#.*/, ""); log("asked " + urls[e.requestId]); });
    cdp.on("Network.loadingFinished", (e) => { bytes += e.encodedDataLength; log("got " + urls[e.requestId] + " " + e.encodedDataLength + " bytes"); });
    await page.goto(link);
    const painted = await until(() => page.evaluate(() => window.__painted), 60000);
    check(!!painted, "the page paints its controls over a slow link");
    const ms = Math.round(painted || 0);
    console.log(`first paint at 400 ms latency and 50 kB/s: ${ms} ms (${Math.round(bytes / 1000)} kB on the wire)`);
    // A guard against a lost compression only, far above the figure measured.
    check(ms > 0 && ms < 6000, "first paint within 6 s on the slow link: " + ms + " ms");
    await page.close();
  }

  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setViewport({ width: 840, height: 664, deviceScaleFactor: 1 });
  await page.goto(link);
  await page.waitForSelector("#pageSelect option");
  const pageValue = (name) => page.$$eval("#pageSelect option", (os, name) => (os.find((o) => o.textContent === name) || {}).value, name);

  // ---- the loudness view ----
  await page.select("#pageSelect", await pageValue("Loudness"));
  const figure = (key) => page.$eval(`dd[data-figure="${key}"]`, (e) => e.textContent);
  const measured = await until(async () => /^-?\d/.test(await figure("integrated")) && (await page.$eval(".loudnessNote", (e) => e.textContent)), 30000);
  check(!!measured, "the loudness view shows figures: " + measured);
  for (const key of ["momentary", "shortTerm", "integrated", "truePeak", "range"]) {
    const text = await figure(key);
    check(/^-?\d+\.\d (LUFS|LU|dBTP)$/.test(text), key + ": " + text);
  }
  const greens = () => page.$eval(".loudnessPlot", (c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let k = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i + 1] > 150 && d[i] < 100) k++;
    return k;
  });
  check(await until(async () => (await greens()) > 3, 15000), "the plot draws the short-term loudness");
  if (shots) await page.screenshot({ path: join(shots, "web-loudness.png") });
  const before = await page.$eval(".loudnessNote", (e) => Number((e.textContent.match(/(\d+) s/) || [])[1]));
  await page.click(".loudnessReset");
  await page.waitForSelector("#dialog:not([hidden])");
  await page.click("#dialogOk");
  const after = await until(async () => {
    const s = await page.$eval(".loudnessNote", (e) => Number((e.textContent.match(/(\d+) s/) || [])[1]));
    return s < before && s + 1;
  }, 15000);
  check(!!after, `a reset starts the measurement afresh: ${before} s, then ${after ? after - 1 : "?"} s`);
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
  await sleep(300);
  if (shots) await page.screenshot({ path: join(shots, "web-loudness-phone.png"), fullPage: true });
  const wide = await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth);
  check(wide, "the loudness view at 390 px scrolls not sideways");
  await page.setViewport({ width: 840, height: 664, deviceScaleFactor: 1 });

  // ---- preset files ----
  // Files of "this computer": a folder beside the preset folder.
  const mine = join(dir, "mine");
  mkdirSync(mine);
  await page.select("#pageSelect", await pageValue("Load Preset"));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: mine });
  await page.click("button::-p-text(Download .brn)");
  const downloaded = join(mine, "REFERENCE SETTINGS.brn");
  check(await until(() => existsSync(downloaded), 15000), "Download .brn saves the current preset as a file");
  check(existsSync(downloaded) && readFileSync(downloaded, "utf8").startsWith("[Dravena_preset]"), "the file is a preset file");

  const upload = join(mine, "Thin one.brn");
  writeFileSync(upload, "[Dravena_preset]\r\npresetname=Thin one\r\nmbrange=5\r\n");
  let [chooser] = await Promise.all([page.waitForFileChooser(), page.click("button::-p-text(Load file)")]);
  await chooser.accept([upload]);
  const current = await until(() => page.$eval("#currentLabel", (e) => e.textContent === "Current: Thin one" && e.textContent), 15000);
  check(!!current, "Load file\u2026 loads the file as the current preset: " + current);

  await page.select("#pageSelect", await pageValue("Save Preset"));
  [chooser] = await Promise.all([page.waitForFileChooser(), page.click("button::-p-text(Add file)")]);
  await chooser.accept([upload]);
  check(await until(() => existsSync(join(dir, "Thin one.brn")) && readFileSync(join(dir, "Thin one.brn"), "utf8").includes("mbrange=5"), 15000),
        "Add file\u2026 adds the file to the presets under its name");
  if (shots) await page.screenshot({ path: join(shots, "web-preset-files.png") });
  const bad = join(mine, "notes.brn");
  writeFileSync(bad, "just some notes\n");
  await page.select("#pageSelect", await pageValue("Load Preset"));
  [chooser] = await Promise.all([page.waitForFileChooser(), page.click("button::-p-text(Load file)")]);
  await chooser.accept([bad]);
  const said = await until(() => page.$eval("#dialog", (e) => !e.hidden && $("dialogText").textContent), 15000);
  check(/no relevant data/.test(said || ""), "a file that is no preset is refused with the reason: " + said);
  await page.click("#dialogOk");
  check((await page.$eval("#currentLabel", (e) => e.textContent)) === "Current: Thin one", "and the current preset stays");
  check(errors.length === 0, "no page error" + (errors.length ? ": " + errors.join(" | ") : ""));
} finally {
  await browser.close();
  clearInterval(feed);
  serve.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
console.log(failures() === 0 ? "browser loudness and preset file test passed" : failures() + " checks failed");
process.exit(failures() === 0 ? 0 : 1);
