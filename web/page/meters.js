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

