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
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const puppeteer = require("puppeteer-core");

const exe = process.argv[2];
const shots = process.argv[3] || "";
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
const dir = mkdtempSync(join(tmpdir(), "tessel-web-"));
let failures = 0;
const check = (ok, what) => {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
};
const rms = [];
let pending = Buffer.alloc(0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, ms, step = 50) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(step);
  }
  return fn();
}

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

let tone = true, n = 0;
const feed = setInterval(() => {          // 100 ms of stereo audio every 100 ms
  const frames = 4410, buf = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++, n++) {
    // 1 kHz, its level swinging 12 dB twice a second, so that the meters move.
    const level = 8000 * (0.625 + 0.375 * Math.sin((2 * Math.PI * 2 * n) / 44100));
    const v = tone ? Math.round(level * Math.sin((2 * Math.PI * 1000 * n) / 44100)) : 0;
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
    const cafes = readdirSync(dir).filter((f) => f.toLowerCase().startsWith("caf"));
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
console.log(failures === 0 ? "browser test passed" : failures + " checks failed");
process.exit(failures === 0 ? 0 : 1);
