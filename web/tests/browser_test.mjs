// The control page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core (which downloads no browser). Starts tessel51 serve --pcm with
// the page, feeds it a 1 kHz tone (its level swinging) in real time and reads its output.
//
//   node web/tests/browser_test.mjs TESSEL51_EXE [SHOTS_DIR]
//
// NODE_PATH names the folder puppeteer-core was installed into. Exits 0 when every
// check holds; prints one line per check.
import { spawn } from "node:child_process";
import { mkdtempSync, existsSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { puppeteer, chromium, check, failures, sleep, until } from "./browser_util.mjs";

const exe = process.argv[2];
const shots = process.argv[3] || "";
const dir = mkdtempSync(join(tmpdir(), "tessel-web-"));
const rms = [];
let pending = Buffer.alloc(0);

// ---- the server, fed in real time ----
// The token is kept in the state folder (XDG_STATE_HOME), so that the server can be
// stopped and started again with the same one (the page then reconnects by itself).
let serve, errText = "";
function startServe(extra = []) {
  errText = "";
  serve = spawn(exe, ["serve", "--port", "23400", "--pcm", "--presets", dir + "/",
                      "--settings", join(dir, "state.ini"), "--http", "28400", ...extra],
                { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, XDG_STATE_HOME: join(dir, "state") } });
  serve.stdin.on("error", () => {});
  serve.stderr.on("data", (d) => { errText += d; });
  serve.stdout.on("data", onOutput);
}
const accessLine = () => until(() => errText.match(/page on (http:\/\/[^/ ]+)\/#token=([0-9a-f]+)\n/), 20000);
startServe();
const first = await accessLine();
if (!first) { console.log("FAIL no access line: " + errText); process.exit(1); }
const [, origin, token] = first;
const link = origin + "/#token=" + token;

let tone = true, burst = false, n = 0;
const feed = setInterval(() => {          // 100 ms of stereo audio every 100 ms
  const frames = 4410, buf = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++, n++) {
    // 1 kHz, its level swinging 12 dB twice a second, so that the meters move.
    const level = 8000 * (0.625 + 0.375 * Math.sin((2 * Math.PI * 2 * n) / 44100));
    const v = burst ? (Math.sin((2 * Math.PI * 1000 * n) / 44100) >= 0 ? 32767 : -32767)   // full scale
            : tone ? Math.round(level * Math.sin((2 * Math.PI * 1000 * n) / 44100)) : 0;
    buf.writeInt16LE(v, 4 * i);
    buf.writeInt16LE(v, 4 * i + 2);
  }
  serve.stdin.write(buf);
}, 100);
function onOutput(d) {
  pending = Buffer.concat([pending, d]);
  while (pending.length >= 4410 * 4) {
    let sum = 0;
    for (let i = 0; i < 4410 * 2; i++) { const v = pending.readInt16LE(2 * i); sum += v * v; }
    rms.push(Math.sqrt(sum / (4410 * 2)));
    pending = pending.subarray(4410 * 4);
  }
}
const recentRms = () => { const r = rms.slice(-3); return r.reduce((a, b) => a + b, 0) / Math.max(1, r.length); };

const browser = await puppeteer.launch({
  executablePath: chromium, headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  // ---- without the token: the page's files, but no records and a plain word ----
  {
    const page = await browser.newPage();
    await page.goto(origin + "/");
    const said = await until(() => page.$eval("#status", (e) => !e.hidden && e.textContent), 5000);
    check(/open the page with the link/.test(said || ""), "without the token the page says what to do: " + said);
    check((await page.$("#pageSelect option")) === null, "without the token: no controls");
    await page.close();
  }

  // ---- with the access link ----
  const page = await browser.newPage();
  // A seam for the test: the page's text messages can be held back and let through
  // one by one, so that echoes arrive late in an order the test chooses.
  await page.evaluateOnNewDocument(() => {
    const Native = window.WebSocket;
    window.__hold = false;
    window.__held = [];
    window.WebSocket = class extends Native {
      set onmessage(f) {
        super.onmessage = (e) => {
          if (window.__hold && typeof e.data === "string") window.__held.push([f, e]); else f(e);
        };
      }
      get onmessage() { return super.onmessage; }
    };
    window.__release = (until) => {
      while (window.__held.length) {
        const [f, e] = window.__held.shift();
        f(e);
        if (until && until(JSON.parse(e.data))) return true;
      }
      return false;
    };
  });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.setViewport({ width: 840, height: 664, deviceScaleFactor: 1 });
  await page.goto(link);
  await page.waitForSelector("#pageSelect option");
  // The token leaves the address bar and the history, and goes into no cookie, so
  // another server on this machine (another port) never receives it.
  check(!(await page.evaluate(() => location.href)).includes(token), "the token is out of the address bar");
  check((await page.cookies()).length === 0, "no cookie");
  {
    const { createServer } = await import("node:http");
    let heard = "";
    const other = createServer((req, res) => { heard += JSON.stringify(req.headers); res.end("other"); });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    const visit = await browser.newPage();
    await visit.goto("http://127.0.0.1:" + other.address().port + "/");
    await visit.close();
    other.close();
    check(heard.length > 0 && !heard.includes(token), "another local server gets no token");
  }
  await until(() => page.$eval("#currentLabel", (e) => e.textContent.length > 9), 5000);
  const names = await page.$$eval("#pageSelect option", (os) => os.map((o) => [o.value, o.textContent]));
  check(names.length >= 10, "page selector lists " + names.length + " pages");
  for (const [value, name] of names) {
    await page.select("#pageSelect", value);
    await sleep(150);
    const shown = await page.$eval(`.page[data-name="${name}"]`, (e) => !e.hidden);
    check(shown, "page shown: " + name);
    if (shots) {
      const el = await page.$("#window");
      await el.screenshot({ path: join(shots, "web-" + name.toLowerCase().replace(/[^a-z0-9]+/g, "-") + ".png") });
    }
  }
  check(errors.length === 0, "no console error" + (errors.length ? ": " + errors.join(" | ") : ""));
  // The meter panel's group captions are drawn whole: each caption's text lies
  // inside what its label shows.
  const cut = await page.$$eval("#meters .ctl.label", (ls) => ls.filter((l) => {
    if (!l.textContent) return false;
    const range = document.createRange();
    range.selectNodeContents(l);
    const t = range.getBoundingClientRect();
    const clip = getComputedStyle(l).overflow === "hidden" ? l.getBoundingClientRect()
                                                             : document.getElementById("window").getBoundingClientRect();
    return t.left < clip.left - 0.5 || t.right > clip.right + 0.5 || t.top < clip.top - 0.5 || t.bottom > clip.bottom + 0.5;
  }).map((l) => l.textContent));
  check(cut.length === 0, "meter captions whole" + (cut.length ? ": cut " + cut.join(", ") : ""));

  // ---- meters move with audio and fall in silence ----
  // Level bars only (gain-reduction bars fill the other way).
  const lit = () => page.$$eval("#meters canvas[data-reverse=false]", (cs) => {
    let count = 0;
    for (const c of cs) {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 2] < 100) count++;  // amber or red, not the frame
    }
    return count;
  });
  await sleep(1500);
  const litTone = await lit();
  const snapshots = new Set();
  for (let i = 0; i < 5; i++) { snapshots.add(await page.$$eval("#meters canvas", (cs) => cs.map((c) => c.toDataURL()).join())); await sleep(120); }
  check(litTone > 0, "meters lit with the tone: " + litTone + " pixels");
  check(snapshots.size > 1, "meters move: " + snapshots.size + " different pictures of 5");
  tone = false;
  const litSilence = await until(async () => { const v = await lit(); return v < litTone / 2 ? v : 0; }, 8000, 200);
  check(litSilence > 0 || (await lit()) < litTone / 2, "meters fall in silence: " + (await lit()) + " pixels");
  tone = true;
  await sleep(2500);

  // ---- drag "Master out level": its text changes and the output falls ----
  await page.select("#pageSelect", String(names.find(([, n]) => n === "Global Settings")[0]));
  const slider = await page.$('.slider[data-caption="Master out level: %+.02f dB"]');
  const textBefore = await slider.$eval(".text", (e) => e.textContent);
  const loud = recentRms();
  const box = await slider.boundingBox();
  // Three drags to the left, as far as the page goes: the window's 128 steps of
  // its 131072 per (unscaled) pixel.
  for (let drag = 0; drag < 3; drag++) {
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width - 4, y);
    await page.mouse.down();
    for (let x = box.x + box.width - 4; x > 2; x -= 30) await page.mouse.move(x, y);
    await page.mouse.move(2, y);
    await page.mouse.up();
  }
  const textAfter = await slider.$eval(".text", (e) => e.textContent);
  check(textAfter !== textBefore, `slider text changed: "${textBefore}" -> "${textAfter}"`);
  const fell = await until(() => recentRms() < loud / 4, 10000, 100);
  check(fell, `output fell: RMS ${loud.toFixed(0)} -> ${recentRms().toFixed(0)}`);
  check((await page.$eval("#currentLabel", (e) => e.textContent)).startsWith("Current: "), '"Current:" shown');

  // ---- save and load a preset ----
  await page.select("#pageSelect", String(names.find(([, n]) => n === "Save Preset")[0]));
  const edit = await page.$(".nameEdit");
  await edit.click({ clickCount: 3 });
  await edit.type("Browser Preset");
  await page.click(".saveButton");
  const saved = await until(() => existsSync(join(dir, "Browser Preset.brn")), 5000);
  check(saved, "saved Browser Preset.brn");
  await page.select("#pageSelect", String(names.find(([, n]) => n === "Load Preset")[0]));
  await until(() => page.$$eval(".page:not([hidden]) .presetList li", (l) => l.length >= 2), 5000);
  const items = await page.$$(".page:not([hidden]) .presetList li");
  let reference = null;
  for (const li of items) if ((await li.evaluate((e) => e.textContent)) === "REFERENCE SETTINGS") reference = li;
  await reference.click({ clickCount: 2 });
  const loaded = await until(() => page.$eval("#currentLabel", (e) => e.textContent === "Current: REFERENCE SETTINGS"), 5000);
  check(loaded, "loaded REFERENCE SETTINGS: " + (await page.$eval("#currentLabel", (e) => e.textContent)));

  const showPage = (name) => page.select("#pageSelect", String(names.find(([, n]) => n === name)[0]));
  const dialogText = () => page.$eval("#dialog", (e) => (e.hidden ? "" : document.getElementById("dialogText").textContent));
  const closeDialog = async () => {
    if (!(await dialogText())) return;
    await page.click("#dialogOk");
    await until(async () => !(await dialogText()), 5000);
  };

  // ---- keys on a slider: ten presses are ten steps, whatever the echoes do ----
  {
    await showPage("Output Mix");
    const sel = '.slider[data-caption="Output level: %+.0f dB"]';
    const valueOf = (p) => p.$eval(sel, (e) => Number(e.getAttribute("aria-valuenow")));
    const start = await valueOf(page);
    await page.focus(sel);
    await page.evaluate(() => { window.__hold = true; });
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowLeft");
    // The first edit's echo (one step) arrives while five are done, then five more.
    await until(() => page.evaluate(() => window.__held.some(([, e]) => JSON.parse(e.data).t === "rec")), 10000);
    await page.evaluate(() => window.__release((m) => m.t === "rec" && m.slot === 1));
    const afterEcho = await valueOf(page);
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowLeft");
    await page.evaluate(() => { window.__release(); window.__hold = false; });
    const shown = await valueOf(page);
    check(afterEcho === start - 5 && shown === start - 10,
          `ten ArrowLeft presses on "Output level": ${start} -> ${shown} (after the late echo ${afterEcho})`);
    // A second page follows and agrees once everything arrived.
    const second = await browser.newPage();
    await second.setViewport({ width: 840, height: 664, deviceScaleFactor: 1 });
    await second.goto(link);
    await second.waitForSelector(sel);
    const agreed = await until(async () => (await valueOf(second)) === start - 10, 10000);
    check(agreed && (await valueOf(page)) === start - 10, "the server and a second page hold " + (start - 10));

    await second.close();

    // ---- band-5 controls follow the meter record, also on a page opened later ----
    // (checked as soon as the first meter record says five bands, before any other
    // message could refresh the page)
    const third = await browser.newPage();
    await third.goto(link);
    await third.waitForSelector("#pageSelect option");
    await until(() => third.evaluate(() => state.records[0][124] === 5), 10000);
    const b5 = await third.$eval('.slider[data-caption="B5 out mix: %+.02f dB"]', (e) => !e.hidden);
    check(b5, "a page opened later shows B5 out mix while five bands run");
    await third.close();
    await showPage("Multiband Settings");
    const bandsBefore = await page.$eval('.page[data-name="Multiband Settings"] select', (e) => e.value);
    await page.select('.page[data-name="Multiband Settings"] select', "0");  // Four Bands
    const b5Check = () => page.$$eval('.page[data-name="Multiband Settings"] label.check', (ls) =>
      ls.filter((l) => l.textContent === "B5").map((l) => getComputedStyle(l).display)[0]);
    const gone = await until(async () => (await b5Check()) === "none", 10000);
    check(gone, "four bands: the B5 check box is not shown (" + (await b5Check()) + ")");
    await page.select('.page[data-name="Multiband Settings"] select', bandsBefore);
    check(await until(async () => (await b5Check()) !== "none", 10000), "five bands again: the B5 check box is back");
  }

  // ---- a slider as web users expect: bar clicks, the wheel, Home/End, typed values ----
  {
    await showPage("Output Mix");
    const sel = '.slider[data-caption="Output level: %+.0f dB"]';   // -36 ... +6 dB, one value a dB
    const slider = await page.$(sel);
    const valueOf = () => slider.evaluate((e) => Number(e.getAttribute("aria-valuenow")));
    const settled = async (want, what) => {
      const v = await until(async () => ((await valueOf()) === want ? want : null), 10000);
      check(v === want, what + ": " + want + " (shown " + (await valueOf()) + ")");
    };
    const start = await valueOf();
    await slider.focus();
    await page.keyboard.press("Home");
    await settled(-36, "Home goes to the bottom end");
    await page.keyboard.press("End");
    await settled(6, "End goes to the top end");
    await page.keyboard.press("Home");
    await settled(-36, "and Home back");
    // The value bar's travel: the slider less its 2-pixel frame, above the 14-pixel caption strip.
    const box = await slider.boundingBox();
    const k = box.width / 190, barY = box.y + 8 * k;
    await page.mouse.click(box.x + box.width - 4 * k, barY);
    await settled(-32, "a click on the bar right of the value: one page step (a tenth of the travel) up");
    await page.mouse.click(box.x + box.width - 4 * k, barY);
    await settled(-28, "a second click: one more");
    await page.mouse.click(box.x + 2.5 * k, barY);
    await settled(-32, "a click left of the value: one page step down");
    const aLittleRight = box.x + 2 * k + ((-31.2 + 36) / 42) * 186 * k;   // just right of -32
    await page.mouse.click(aLittleRight, barY);
    await settled(-31, "a click just beside the value: no further than the click");
    await page.mouse.click(box.x + box.width / 2, box.y + box.height - 4 * k);
    await sleep(300);
    check((await valueOf()) === -31, "a click on the caption strip changes nothing: " + (await valueOf()));
    await page.mouse.move(box.x + box.width / 2, barY);
    for (let i = 0; i < 3; i++) await page.mouse.wheel({ deltaY: -100 });
    await settled(-28, "three wheel notches up: three steps");
    await page.mouse.wheel({ deltaY: 100 });
    await settled(-29, "one notch down: one step");
    // Shift drags finely: the same 100 window pixels move the value less.
    const drag = async (shift) => {
      const from = await valueOf();
      if (shift) await page.keyboard.down("Shift");
      await page.mouse.move(box.x + 20 * k, barY);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + (20 + 10 * i) * k, barY);
      await page.mouse.up();
      if (shift) await page.keyboard.up("Shift");
      return (await valueOf()) - from;
    };
    const coarse = await drag(false), fine = await drag(true);
    check(coarse === 4 && fine >= 0 && fine <= 1, "a drag of 100 window pixels: +" + coarse + ", with Shift +" + fine);
    // Typed values: taken as typed when the control can take them, else the nearest, said so.
    const note = () => page.$eval("#note", (e) => (e.hidden ? "" : e.textContent)).catch(() => "");
    const typeValue = async (typed) => {
      const b = await slider.boundingBox();
      await page.mouse.click(b.x + b.width / 2, b.y + b.height - 4 * k, { count: 2 });
      await page.waitForFunction(() => document.activeElement && document.activeElement.matches("input.valueEdit"),
                                 { timeout: 10000 });
      await page.keyboard.down("Control"); await page.keyboard.press("a"); await page.keyboard.up("Control");
      await page.keyboard.type(typed);
      await page.keyboard.press("Enter");
    };
    for (const [typed, want, said] of [
      ["-12", -12, null],
      ["-7.4", -7, /\u201c-7.4\u201d is not a value Output level can take: set to the nearest, -7 dB/],
      ["+40 dB", 6, /set to the nearest, \+6 dB/],
      ["\u22129", -9, null],
      ["loud", -9, /\u201cloud\u201d is not a number: Output level is left as it was/],
    ]) {
      await typeValue(typed);
      await settled(want, "typed \u201c" + typed + "\u201d");
      const said_ = await note();
      check(said ? said.test(said_) : said_ === "", "and " + (said ? "said so: " + said_ : "nothing said"));
      await slider.focus();
    }
    await page.keyboard.press("Escape");
    await typeValue(String(start));
    await settled(start, "typed back to where it was");
  }

  // ---- numbers on the meters: the peak held 2 s, a clip latched until clicked ----
  {
    // The hold with times the test chooses: a lower value waits until 2 s after the peak.
    const held = await page.evaluate(() => {
      const h = new PeakHold(2000);
      return [[-10, 0], [-20, 1000], [-20, 1999], [-20, 2000], [-5, 2100], [-5, 3000], [-30, 5000], [-30, 5099]]
        .map(([v, t]) => h.update(v, t));
    });
    check(JSON.stringify(held) === JSON.stringify([-10, -10, -10, -20, -5, -5, -30, -30]), "the peak hold: " + held);
    const input = () => page.$eval('#meters .peak[data-group="Input"]', (e) => ({
      text: e.textContent, db: Number(e.textContent), clipped: e.classList.contains("clipped") }));
    const reads = await until(async () => { const r = await input(); return r.db > -20 && r.db < -6 ? r : null; }, 10000);
    check(!!reads, "the Input group reads the tone's peak in dBFS: " + JSON.stringify(await input()));
    const gains = await page.$$eval("#meters .peak.gain", (es) => es.map((e) => e.dataset.group));
    check(gains.join() === "AGC,Multiband,Limiters", "the gain-reduction groups have numbers: " + gains);
    burst = true;
    const clipped = await until(async () => (await input()).clipped, 10000);
    burst = false;
    check(clipped, "a full-scale burst lights the clip: " + JSON.stringify(await input()));
    // Once the number is back at the tone's level (the hold over), the clip still shows.
    await until(async () => (await input()).db < -6, 20000);
    const after = await input();
    check(after.db < -6 && after.clipped, "the clip stays after the level fell: " + JSON.stringify(after));
    await page.click('#meters .peak[data-group="Input"]');
    const cleared = await until(async () => !(await input()).clipped, 10000);
    check(cleared, "a click on it clears the clip: " + JSON.stringify(await input()));
    // Large Meters: the AGC and Multiband scales follow bytes 38 and 40 of the meter record.
    const worked = await page.evaluate(() => [223, 255].map((v) => movingScaleNumbers(4, v).find((x) => x.n === 0).y));
    check(worked[0] === 35 && worked[1] === 8.25, "the scale's 0 dB line: at 35 for byte 223, at 8.25 for 255: " + worked);
    await showPage("Large Meters");
    const follow = await until(() => page.evaluate(() => [...document.querySelectorAll(".page:not([hidden]) canvas.movingScale")]
      .map((c, i) => Number(c.dataset.value) === state.records[0][[38, 40][i]]).join()), 10000);
    check(follow === "true,true", "Large Meters' moving scales show the record's bytes 38 and 40: " + follow);
    const bigGroups = await page.$$eval(".page:not([hidden]) .peak", (es) => es.map((e) => e.dataset.group));
    check(bigGroups.join() === "Input,AGC,Multiband,Limiters,Output", "Large Meters' groups have numbers: " + bigGroups);
  }

  // ---- any screen: phone, tablet, desktop, 320 pixels and the browser's zoom ----
  {
    const layoutAt = async (width, height, pageName, picture) => {
      await page.setViewport({ width, height, deviceScaleFactor: 1 });
      await showPage(pageName);
      await until(() => page.evaluate((w) => innerWidth === w, width), 5000);
      const r = await page.evaluate(() => {
        const shown = (e) => e.getClientRects().length > 0;
        const page_ = document.querySelector(".page:not([hidden])");
        const controls = [...page_.querySelectorAll(".slider, label.check, select, button")].filter(shown);
        const bypass = document.getElementById("bypassButton").getBoundingClientRect();
        return { narrow: document.documentElement.classList.contains("narrow"),
                 sideways: document.documentElement.scrollWidth - innerWidth,
                 lowest: Math.min(...controls.map((e) => e.getBoundingClientRect().height)),
                 bypassOnScreen: bypass.left >= 0 && bypass.right <= innerWidth && bypass.width > 0 };
      });
      if (shots && picture) await page.screenshot({ path: join(shots, picture) });
      return r;
    };
    const phone = await layoutAt(390, 844, "Input AGC", "web-390x844.png");
    check(phone.narrow && phone.sideways <= 0 && phone.lowest >= 44 && phone.bypassOnScreen,
          "390 x 844: one column, no sideways scrolling, controls at least 44 px high: " + JSON.stringify(phone));
    const narrowest = await layoutAt(320, 640, "Misc Settings");
    check(narrowest.narrow && narrowest.sideways <= 0 && narrowest.lowest >= 44 && narrowest.bypassOnScreen,
          "320 px: no sideways scrolling, Bypass on screen: " + JSON.stringify(narrowest));
    const presets = await layoutAt(390, 844, "Load Preset");
    check(presets.sideways <= 0 && presets.lowest >= 44, "390 x 844 presets panel: " + JSON.stringify(presets));
    const tablet = await layoutAt(768, 1024, "Output Mix", "web-768x1024.png");
    check(!tablet.narrow && tablet.sideways <= 0, "768 x 1024: the window's arrangement: " + JSON.stringify(tablet));
    const desktop = await layoutAt(1920, 1080, "Large Meters", "web-1920x1080.png");
    check(!desktop.narrow && desktop.sideways <= 0, "1920 x 1080: the window's arrangement: " + JSON.stringify(desktop));
    // The browser's zoom at 200 %: half the CSS pixels, twice the device pixels each.
    const sliderHeight = async (width, height, zoom) => {
      await page.setViewport({ width: width / zoom, height: height / zoom, deviceScaleFactor: zoom });
      await showPage("Output Mix");
      await until(() => page.evaluate((w) => innerWidth === w, width / zoom), 5000);
      return zoom * (await page.$eval('.slider[data-caption="Output level: %+.0f dB"]', (e) => e.getBoundingClientRect().height));
    };
    for (const [w, h] of [[1920, 1080], [390, 844]]) {
      const at100 = await sliderHeight(w, h, 1), at200 = await sliderHeight(w, h, 2);
      check(at200 > at100, `${w} x ${h}: zoom 200 % enlarges a slider: ${at100} -> ${at200} device pixels`);
    }
    await page.setViewport({ width: 840, height: 664, deviceScaleFactor: 1 });
    // Large Meters alone at its own address, and the tear-off button that opens it.
    const meters = await browser.newPage();
    await meters.setViewport({ width: 1280, height: 720, deviceScaleFactor: 1 });
    await meters.goto(origin + "/?view=meters#token=" + token);
    await meters.waitForSelector(".page.largeMeters:not([hidden]) canvas");
    const alone = await until(() => meters.evaluate(() => {
      const big = document.querySelector(".page.largeMeters").getBoundingClientRect();
      const nav = document.getElementById("nav").getClientRects().length;
      return big.width > 1000 && nav === 0 ? { width: big.width, title: document.title } : null;
    }), 10000);
    check(!!alone && !(await meters.evaluate(() => location.href)).includes(token),
          "/?view=meters: Large Meters alone, filling the window: " + JSON.stringify(alone));
    const live = await until(() => meters.$eval('.peak[data-group="Input"]', (e) => Number(e.textContent) > -20), 10000);
    check(live, "and live: " + (await meters.$eval('.peak[data-group="Input"]', (e) => e.textContent)));
    if (shots) await meters.screenshot({ path: join(shots, "web-meters-alone.png") });
    await meters.close();
    const opened = browser.waitForTarget((t) => t.url().startsWith(origin + "/?view=meters"), { timeout: 10000 });
    await page.click("#tearOffButton");
    const torn = await opened.catch(() => null);
    check(!!torn, "the tear-off button opens Large Meters alone: " + (torn ? torn.url().replace(token, "\u2026") : "nothing"));
    if (torn) await (await torn.page()).close();
  }

  // ---- names beyond ASCII round-trip; one preset per name in any case ----
  {
    await showPage("Save Preset");
    const edit = await page.$(".page:not([hidden]) .nameEdit");
    await edit.click({ clickCount: 3 });
    await edit.type("Café Jazz");
    await page.click(".page:not([hidden]) .saveButton");
    check(await until(() => existsSync(join(dir, "Café Jazz.brn")), 5000), "saved Café Jazz.brn");
    await showPage("Load Preset");
    const item = await until(async () => {
      for (const li of await page.$$(".page:not([hidden]) .presetList li")) {
        if ((await li.evaluate((e) => e.textContent)) === "Café Jazz") return li;
      }
      return null;
    }, 5000);
    await item.click({ clickCount: 2 });
    const current = await until(() => page.$eval("#currentLabel", (e) => e.textContent === "Current: Café Jazz" && e.textContent), 5000);
    check(!!current, "loaded: " + (await page.$eval("#currentLabel", (e) => e.textContent)));
    await showPage("Save Preset");
    const proposed = await page.$eval(".page:not([hidden]) .nameEdit", (e) => e.value);
    await page.click(".page:not([hidden]) .saveButton");
    const question = await until(dialogText, 5000);
    check(question === "Do you want to overwrite\n\nCafé Jazz?", `saving "${proposed}" again asks: ${JSON.stringify(question)}`);
    await closeDialog();
    // Another letter case: the question names the existing preset; no second file.
    await edit.click({ clickCount: 3 });
    await edit.type("café jazz");
    await page.click(".page:not([hidden]) .saveButton");
    const asked = await until(dialogText, 5000);
    await closeDialog();
    await until(async () => (await page.$eval("#currentLabel", (e) => e.textContent)) === "Current: Café Jazz", 5000);
    // (A save writes a temporary file beside the preset and renames it: wait for the rename.)
    const cafesNow = () => readdirSync(dir).filter((f) => f.toLowerCase().startsWith("caf"));
    const cafes = (await until(() => (cafesNow().length === 1 ? cafesNow() : null), 5000)) || cafesNow();
    check(asked === "Do you want to overwrite\n\nCafé Jazz?" && cafes.length === 1,
          `"café jazz" overwrites Café Jazz: ${JSON.stringify(asked)}, files ${JSON.stringify(cafes)}`);
    // A name that cannot be a file name is refused with the reason.
    await edit.click({ clickCount: 3 });
    await edit.type("News/Talk");
    await page.click(".page:not([hidden]) .saveButton");
    const why = await until(dialogText, 5000);
    check(/cannot be a preset name/.test(why || ""), "News/Talk refused: " + why);
    // Dialogs at the page's scale (2 here): the OK button twice its 24 pixels.
    const okHeight = await page.$eval("#dialogOk", (e) => e.getBoundingClientRect().height);
    check(okHeight >= 47, "the dialog is scaled with the page: OK " + okHeight + " px high");
    if (shots) await page.screenshot({ path: join(shots, "web-dialog.png") });
    await closeDialog();
  }

  // ---- keyboard and screen reader ----
  {
    await showPage("Load Preset");
    await page.focus(".page:not([hidden]) .presetList");
    const chosenName = () => page.$eval('.page:not([hidden]) .presetList', (l) => l.querySelector('[aria-selected="true"]')?.textContent);
    await page.keyboard.press("Home");
    for (let i = 0; i < 20 && (await chosenName()) !== "REFERENCE SETTINGS"; i++) await page.keyboard.press("ArrowDown");
    const chosen = await chosenName();
    await page.keyboard.press("Delete");
    const refused = await until(dialogText, 5000);
    check(chosen === "REFERENCE SETTINGS" && refused === "The reference settings cannot be deleted.",
          `Delete on ${chosen}: ${JSON.stringify(refused)}`);
    await closeDialog();
    await page.focus(".page:not([hidden]) .presetList");
    await page.keyboard.press("Enter");
    check(!!(await until(() => page.$eval("#currentLabel", (e) => e.textContent === "Current: REFERENCE SETTINGS"), 5000)),
          "Enter on the list loads REFERENCE SETTINGS");

    // What a screen reader is told: role, name and focus from the browser's
    // accessibility tree (DevTools Protocol). This Chromium's protocol reports no
    // aria-valuetext (it answers "" for every element), so the value texts are read
    // from the attribute that screen readers are given.
    const cdp = await page.createCDPSession();
    const ax = async (selector) => {
      const handle = await page.$(selector);
      const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
      const n = nodes[0];
      const prop = (k) => (n.properties || []).find((x) => x.name === k)?.value?.value;
      return { role: n.role?.value, name: n.name?.value, focusable: !!prop("focusable"),
               valuetext: await handle.evaluate((e) => e.getAttribute("aria-valuetext")) };
    };
    const list = await ax(".page:not([hidden]) .presetList");
    check(list.role === "listbox" && list.name === "Presets" && list.focusable,
          "the preset list is a focusable listbox: " + JSON.stringify(list));
    const del = await ax(".page:not([hidden]) .deleteButton"), ref = await ax(".page:not([hidden]) .refreshButton");
    check(del.name === "Delete preset" && ref.name === "Refresh preset list",
          `delete and refresh buttons are named in words: "${del.name}", "${ref.name}"`);
    const meter = await ax('#meters canvas[data-caption="LF Input"]');
    check(meter.role === "meter" && meter.name === "LF Input" && /dBFS$/.test(meter.valuetext || ""),
          "the meters read as text: " + JSON.stringify(meter));
    await showPage("Output Mix");
    const slider = await ax('.slider[data-caption="Output level: %+.0f dB"]');
    check(slider.role === "slider" && slider.name === "Output level" && slider.focusable && /^[-+]?\d+ dB$/.test(slider.valuetext || ""),
          "the slider: " + JSON.stringify(slider));
    const select = await ax(".page:not([hidden]) select");
    check(select.name === "Final limiter release", "the selectors are named: " + select.name);
    await cdp.detach();
  }

  // ---- the server goes away and comes back: the page says so and reconnects ----
  serve.kill("SIGTERM");
  await new Promise((r) => serve.once("exit", r));
  const lost = await until(() => page.$eval("#status", (e) => !e.hidden && e.textContent), 5000);
  check(!!lost, "the page says the server is gone: " + lost);
  // Away from the server: the banner clear of the meters, the meters grey, the
  // controls locked (a key changes nothing).
  {
    const [status, meters] = await Promise.all(["#status", "#meters"].map((s) => page.$eval(s, (e) => {
      const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom };
    })));
    check(status.top >= meters.bottom, `the banner (${status.top}) is below the meters (${meters.bottom})`);
    const amber = await page.$$eval("#meters canvas", (cs) => {
      let n = 0;
      for (const c of cs) {
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 2] < 100) n++;
      }
      return n;
    });
    check(amber === 0, "the meters are grey: " + amber + " coloured pixels");
    const sel = '.slider[data-caption="Output level: %+.0f dB"]';
    const before = await page.$eval(sel, (e) => e.getAttribute("aria-valuenow"));
    await page.focus(sel);
    await page.keyboard.press("ArrowLeft");
    const after = await page.$eval(sel, (e) => e.getAttribute("aria-valuenow"));
    const inert = await page.$eval("#pages", (e) => e.inert);
    check(before === after && inert, `controls locked: ${before} -> ${after}, inert ${inert}`);
    if (shots) await page.screenshot({ path: join(shots, "web-offline.png") });
  }
  errors.length = 0;  // the refused reconnections are logged by the browser itself
  startServe();
  const back = await until(() => page.$eval("#status", (e) => e.hidden), 20000, 200);
  check(back, "the page reconnected by itself");
  const name = await until(() => page.$eval("#currentLabel", (e) => e.textContent.length > 9 && e.textContent), 5000);
  check(name === "Current: REFERENCE SETTINGS", "records shown again: " + name);
  await page.reload();
  const reloaded = await until(() => page.$eval("#currentLabel", (e) => e.textContent.length > 9 && e.textContent), 10000);
  check(reloaded === "Current: REFERENCE SETTINGS", "a reload keeps the page's access: " + reloaded);
  const ownErrors = errors.filter((e) => !/WebSocket|ERR_CONNECTION_REFUSED|401/.test(e));
  check(ownErrors.length === 0, "no console error of the page's own" + (ownErrors.length ? ": " + ownErrors.join(" | ") : ""));

  // ---- a new token: the open page says in plain words that it needs the new link ----
  serve.kill("SIGTERM");
  await new Promise((r) => serve.once("exit", r));
  startServe(["--http-new-token"]);
  const renewed = await accessLine();
  check(!!renewed && renewed[2] !== token, "--http-new-token makes a new token");
  const refused = await until(() => page.$eval("#status", (e) => !e.hidden && /new link/.test(e.textContent) && e.textContent), 20000, 200);
  check(!!refused, "the refused page says it needs a new link: " + refused);
  await page.reload();
  const refusedAgain = await until(() => page.$eval("#status", (e) => !e.hidden && /new link/.test(e.textContent) && e.textContent), 10000);
  check(!!refusedAgain, "and says so again after a reload: " + refusedAgain);
} finally {
  await browser.close();
  clearInterval(feed);
  serve.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
console.log(failures() === 0 ? "browser test passed" : failures() + " checks failed");
process.exit(failures() === 0 ? 0 : 1);
