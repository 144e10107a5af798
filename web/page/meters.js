// The meters: bars drawn on canvases from the meter record, and their scales.
"use strict";

function makeMeter(def) {
  const canvas = document.createElement("canvas");
  canvas.className = "meter";
  canvas.dataset.caption = def.caption;
  // The bar's number as text for those who cannot see it.
  canvas.setAttribute("role", "meter");
  canvas.setAttribute("aria-label", def.caption);
  canvas.setAttribute("aria-valuemin", "0");
  canvas.setAttribute("aria-valuemax", "250");
  canvas.dataset.reverse = String(def.reverse);
  place(canvas, def);
  const m = { def, el: canvas, last: -1, lastSecondary: -1 };
  m.refresh = () => drawMeter(m, false);
  return m;
}

function drawMeter(m, force) {
  if (m.draw) return m.draw(force);
  const def = m.def, meter = state.records[0];
  m.el.hidden = !visible(def);
  const v = readField(meter, def.off, "u8");
  const s = def.sec >= 0 ? readField(meter, def.sec, "u8") : 0;
  if (force || !m.ratio) {
    // Drawn at the device's pixels of the size the bar is shown at.
    const shown = m.el.getBoundingClientRect().width;
    m.ratio = Math.min(8, (shown ? shown / def.w : state.scale || 1) * (window.devicePixelRatio || 1));
  }
  const ratio = m.ratio;
  const w = Math.max(1, Math.round(def.w * ratio)), h = Math.max(1, Math.round(def.h * ratio));
  if (m.el.width !== w || m.el.height !== h) { m.el.width = w; m.el.height = h; force = true; }
  const offline = !state.connected && !state.viewOnly;
  if (!force && v === m.last && s === m.lastSecondary && offline === m.lastOffline) return;
  m.last = v; m.lastSecondary = s; m.lastOffline = offline;
  m.el.setAttribute("aria-valuenow", String(v));
  m.el.setAttribute("aria-valuetext", offline ? "no reading: not connected" : meterText(def, v));
  const g = m.el.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = "#000";
  g.fillRect(0, 0, def.w, def.h);
  g.strokeStyle = "#a0a0a0";
  g.strokeRect(0.5, 0.5, def.w - 1, def.h - 1);
  const inner = { x: 2, y: 2, w: def.w - 4, h: def.h - 4 };
  const frac = (x) => Math.min(1, Math.max(0, (x - def.min) / (def.max - def.min)));
  const fill = (value, colour) => {
    const f = frac(value);
    g.fillStyle = colour;
    if (def.horizontal) {
      const len = inner.w * f;
      g.fillRect(def.reverse ? inner.x + inner.w - len : inner.x, inner.y, len, inner.h);
    } else {
      const len = inner.h * f;
      g.fillRect(inner.x, def.reverse ? inner.y : inner.y + inner.h - len, inner.w, len);
    }
  };
  // Away from the server a bar shows its last reading in grey: it is not live.
  if (def.sec >= 0) fill(s, offline ? "#5a5a5a" : def.secondary);
  fill(v, offline ? "#7a7a7a" : def.primary);
  // The scan-line look of the window's bars.
  g.fillStyle = "rgba(0,0,0,0.25)";
  if (def.horizontal) for (let x = inner.x + 1; x < inner.x + inner.w; x += 2) g.fillRect(x, inner.y, 0.5, inner.h);
  else for (let y = inner.y + 1; y < inner.y + inner.h; y += 2) g.fillRect(inner.x, y, inner.w, 0.5);
}

// A level bar (filling upward) reads in dBFS, its byte being 4 steps per dB with
// 249 at full scale; other bars (gain reduction, activity) as a share of their travel.
function meterText(def, v) {
  if (!def.reverse && !def.horizontal) {
    return v <= 9 ? "below -60 dBFS" : ((v - 249) / 4).toFixed(1) + " dBFS";
  }
  return Math.round((100 * (v - def.min)) / (def.max - def.min)) + " %";
}

function makeFixedScale(def) {
  const el = document.createElement("div");
  el.className = "ctl scale";
  place(el, def);
  el.style.height = "auto";
  for (const label of def.labels) {
    const d = document.createElement("div");
    d.textContent = label.text;
    d.style.top = label.y + "px";
    el.append(d);
  }
  return { def, el, refresh() {} };
}


// ---- Moving scales: the dB numbers beside a large bar that follow the stage's
// operating point (a byte of the meter record), as the window draws them. ----
// Per scale kind: the top number's position for byte v, the spacing and the top
// number; the numbers run from the top one down to its negative in steps of 6.
const MOVING_SCALES = {
  0: [(v) => v * 1.3334000033335 - 186, 26.75, 42],
  1: [(v) => v * 0.7960199004975125 - 186, 26.75, 42],
  2: [(v) => 2 * v - 199, 40, 30],
  3: [(v) => 1.2 * v - 160, 40, 24],
  4: [(v) => (255 - v) * 0.8359375 - 187, 26.75, 42],
  8: [(v) => (255 - v) * 0.53125 - 113, 17, 42],
};
MOVING_SCALES[5] = MOVING_SCALES[4];
MOVING_SCALES[6] = MOVING_SCALES[2];
MOVING_SCALES[7] = MOVING_SCALES[3];
MOVING_SCALES[9] = MOVING_SCALES[8];

// Where a scale of this kind draws its numbers for byte v: [{ n, y }] with y the
// baseline, numbers above the top left out.
function movingScaleNumbers(kind, v, zoom, offset) {
  const k = MOVING_SCALES[kind];
  if (!k) return [];
  const z = zoom >= 0.001 ? zoom : 1, o = offset || 0;
  const [y0, d, top] = k;
  const out = [];
  for (let n = top, y = (y0(v) - o) * z; n >= -top; n -= 6, y += d * z) {
    if (y >= -1) out.push({ n, y: y + 8 });
  }
  return out;
}

function makeMovingScale(def) {
  const canvas = document.createElement("canvas");
  canvas.className = "meter movingScale";
  canvas.dataset.caption = def.caption;
  canvas.setAttribute("aria-hidden", "true");
  place(canvas, def);
  const m = { def, el: canvas, last: -1 };
  m.draw = (force) => {
    const v = readField(state.records[0], def.off, "u8");
    if (force || !m.ratio) {
      const shown = canvas.getBoundingClientRect().width;
      m.ratio = Math.min(8, (shown ? shown / def.w : state.scale || 1) * (window.devicePixelRatio || 1));
    }
    const w = Math.max(1, Math.round(def.w * m.ratio)), h = Math.max(1, Math.round(def.h * m.ratio));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; force = true; }
    if (!force && v === m.last) return;
    m.last = v;
    canvas.dataset.value = String(v);
    const g = canvas.getContext("2d");
    g.setTransform(m.ratio, 0, 0, m.ratio, 0, 0);
    g.fillStyle = getComputedStyle(document.documentElement).getPropertyValue("--page") || "#e4e4e4";
    g.fillRect(0, 0, def.w, def.h);
    g.fillStyle = "#000";
    g.font = '10px Tahoma, "Liberation Sans", Arial, sans-serif';
    g.textAlign = "right";
    g.textBaseline = "alphabetic";
    for (const { n, y } of movingScaleNumbers(def.scaleKind, v, def.zoom, def.offset)) g.fillText(String(n), def.w - 2, y);
  };
  m.refresh = () => m.draw(false);
  return m;
}

// ---- Numbers on the meters: each group of bars (those over one caption) shows
// its peak in dB, held for PEAK_HOLD_MS; a level group also latches a clip (a bar
// at full scale) until the number is clicked. The meter panel and Large Meters
// share the hold and the latch of a group that reads the same bytes. ----
const PEAK_HOLD_MS = 2000;
const FULL_SCALE = 249;  // a level byte at 0 dBFS

// The largest value seen, kept for `ms` after it was reached (or equalled).
class PeakHold {
  constructor(ms) { this.ms = ms; this.value = -Infinity; this.until = -Infinity; }
  update(value, now) {
    if (value >= this.value || now >= this.until) { this.value = value; this.until = now + this.ms; }
    return this.value;
  }
  reset() { this.value = -Infinity; this.until = -Infinity; }
}

// Gain-reduction bytes in steps per dB, by core type: the AGC and band AGC bytes
// are -140 x log10 of the gain (7 a dB), the final limiters' -830 x log10 (41.5).
const GAIN_STEPS_PER_DB = { 4: [[26, 37, 41.5], [39, 39, 7], [41, 50, 7]] };

function gainStepsPerDb(off) {
  const ranges = GAIN_STEPS_PER_DB[state.layout.core] || [];
  const r = ranges.find(([lo, hi]) => off >= lo && off <= hi);
  return r ? r[2] : 0;
}

const groupStates = new Map();  // bytes read -> { hold, clipped }

function makeMeterGroups(container, defs) {
  let run = [];
  for (const def of defs) {
    if (def.type === "meter" && !def.horizontal) run.push(def);
    else if (def.type === "label" && run.length) { addMeterGroup(container, def.caption, run); run = []; }
  }
}

function addMeterGroup(container, caption, bars) {
  const level = bars.every((b) => !b.reverse);
  const steps = level ? 4 : gainStepsPerDb(bars[0].off);
  if (!level && (!steps || bars.some((b) => !b.reverse || gainStepsPerDb(b.off) !== steps))) return;
  const key = bars.map((b) => b.off).join(",");
  if (!groupStates.has(key)) groupStates.set(key, { hold: new PeakHold(PEAK_HOLD_MS), clipped: false });
  const shared = groupStates.get(key);
  const el = document.createElement(level ? "button" : "div");
  el.className = "peak " + (level ? "level" : "gain");
  el.dataset.group = caption;
  if (level) {
    el.type = "button";
    el.addEventListener("click", () => { shared.clipped = false; shared.hold.reset(); g.update(performance.now()); });
  }
  const x = Math.min(...bars.map((b) => b.x)), right = Math.max(...bars.map((b) => b.x + b.w));
  const top = Math.min(...bars.map((b) => b.y)), bottom = Math.max(...bars.map((b) => b.y + b.h));
  // Over the group's bars, at least wide enough for "-00.0" (a single bar is narrower).
  const w = Math.max(right - x - 4, 28);
  place(el, { x: (x + right - w) / 2, y: level ? top + 2 : bottom - 13, w, h: 11 });
  container.append(el);
  let shown = null;
  const g = {
    el,
    update(now) {
      const meter = state.records[0];
      const offline = !state.connected && !state.viewOnly;
      const values = bars.filter((b) => visible(b)).map((b) => readField(meter, b.off, "u8"));
      const peak = values.length ? Math.max(...values) : 0;
      if (level && peak >= FULL_SCALE && !offline) shared.clipped = true;
      const held = shared.hold.update(peak, now);
      // Levels in dBFS (4 steps a dB, full scale at 249), reductions in dB below unity.
      const text = offline ? "" : level ? (held <= 9 ? "<-60" : ((held - FULL_SCALE) / 4).toFixed(1))
                 : (held <= 0 ? "0.0" : (-held / steps).toFixed(1));
      const state_ = text + (shared.clipped ? "|clip" : "");
      if (state_ === shown) return;
      shown = state_;
      el.textContent = text;
      el.classList.toggle("clipped", shared.clipped);
      const words = caption + " peak " + (text ? text + (level ? " dBFS" : " dB") : "not known");
      el.setAttribute("aria-label", level && shared.clipped ? words + ", clipped: click to clear" : words);
      el.title = level ? (shared.clipped ? "Clipped: click to clear" : "Peak (held 2 s)") : "Largest gain reduction (held 2 s)";
    },
  };
  state.meterGroups.push(g);
}
