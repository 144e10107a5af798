// The controls of a page: sliders, check boxes, selectors, labels and buttons,
// each made from its layout entry and refreshed from the records.
"use strict";

function place(el, def) {
  el.style.left = def.x + "px";
  el.style.top = def.y + "px";
  el.style.width = def.w + "px";
  el.style.height = def.h + "px";
}

function visible(def) {
  const L = state.layout;
  if (!def.vis) return true;
  const flag = (d) => d && readField(recordOf(d), d.off, "u8") === d.eq;
  switch (def.vis) {
    case "fiveBands": return flag(L.fiveBands);
    case "fourBands": return !flag(L.fiveBands);
    case "threeBands": return flag(L.threeBands);
    case "twoBands": return !flag(L.threeBands);
  }
  return true;
}

function sliderValue(p, min, max) {
  const v = min + ((p - POSITION_MIN) * (max - min)) / POSITION_SPAN;
  return v < 0 ? -Math.round(-v) : Math.round(v);
}
function sliderPosition(v, min, max) {
  if (max === min) return POSITION_MIN;
  const lo = Math.min(min, max), hi = Math.max(min, max);
  v = Math.min(hi, Math.max(lo, v));
  return POSITION_MIN + Math.round(((v - min) * POSITION_SPAN) / (max - min));
}

function sliderName(def) {
  const caption = def.caption.replace(/%[-+ #0]*\d*(\.\d+)?[a-z]/gi, "").replace(/%%/g, "%");
  const colon = caption.indexOf(":");
  const name = (colon >= 0 ? caption.slice(0, colon) : caption).trim();
  if (name) return name;
  return def.name || "Level";
}

// "Output level: -9 dB" -> "-9 dB"; a text without the name is the value itself.
function sliderValueText(text, name) {
  const colon = text.indexOf(": ");
  if (colon >= 0) return text.slice(colon + 2);
  return text.startsWith(name) ? text.slice(name.length).trim() || text : text;
}

// One page step (PageUp/PageDown, a click on the bar): a tenth of the travel, at
// least one value.
function sliderPageStep(def) {
  const range = Math.abs(def.max - def.min);
  const values = Math.max(1, Math.round(range / 10));
  return { values, positions: range ? Math.round((values * POSITION_SPAN) / range) : POSITION_SPAN };
}

// The number a value text starts with ("4.0:1" -> 4, "-9 dB" -> -9, "Inf:1" ->
// NaN).
function numberIn(text) {
  const m = String(text).replace(/\u2212/g, "-").match(/^\s*[-+]?(\d+(\.\d*)?|\.\d+)/);
  return m ? Number(m[0]) : NaN;
}

// What a typed value sets: the value whose text shows that number (exact), else
// the one whose number is nearest to it (of equals, the nearest to the present
// value); a text the control shows is taken as it is. { value, exact } or
// { error } with "%s" standing for the control's name.
function nearestSliderValue(def, typed, present) {
  const lo = Math.min(def.min, def.max), hi = Math.max(def.min, def.max);
  const wanted = typed.trim();
  const textOf = (v) => def.texts[v - lo] !== undefined ? def.texts[v - lo] : String(v);
  const shown = (v) => { const t = textOf(v), colon = t.indexOf(": "); return colon >= 0 ? t.slice(colon + 2) : t; };
  for (let v = lo; v <= hi; v++) {
    if (shown(v).toLowerCase() === wanted.toLowerCase()) return { value: v, exact: true };
  }
  const n = numberIn(wanted.replace(",", "."));
  if (!wanted || Number.isNaN(n)) return { error: "\u201c" + wanted + "\u201d is not a number: %s is left as it was." };
  let best = null;
  for (let v = lo; v <= hi; v++) {
    const x = numberIn(shown(v));
    if (Number.isNaN(x)) continue;
    const far = Math.abs(x - n), from = Math.abs(v - present);
    if (!best || far < best.far - 1e-9 || (Math.abs(far - best.far) <= 1e-9 && from < best.from)) best = { v, far, from };
  }
  if (!best) return { error: "%s takes no typed numbers: it is left as it was." };
  return { value: best.v, exact: best.far <= 1e-9 };
}

// A word to the user that stays until their next click or key (a typed value
// that was not taken as typed).
function showNote(text, cause) {
  let note = $("note");
  if (!note) {
    note = document.createElement("div");
    note.id = "note";
    note.className = "note";
    note.setAttribute("role", "status");
    document.body.append(note);
    const clear = (e) => { if (e !== note.cause) note.hidden = true; };
    addEventListener("pointerdown", clear, true);
    addEventListener("keydown", clear, true);
  }
  note.cause = cause;
  note.textContent = text;
  note.hidden = false;
}

function makeSlider(def, pageIndex, index) {
  const el = document.createElement("div");
  el.className = "ctl slider";
  el.tabIndex = 0;
  el.setAttribute("role", "slider");
  el.dataset.caption = def.caption;
  // Its name is the caption without the number ("Output level"), its value text
  // what the caption shows after it ("-9 dB").
  const name = sliderName(def);
  el.setAttribute("aria-label", name);
  el.setAttribute("aria-valuemin", String(Math.min(def.min, def.max)));
  el.setAttribute("aria-valuemax", String(Math.max(def.min, def.max)));
  place(el, def);
  const bar = document.createElement("div");
  bar.className = "bar";
  const text = document.createElement("div");
  text.className = "text";
  el.append(bar, text);
  const lo = Math.min(def.min, def.max), hi = Math.max(def.min, def.max);
  const c = { def, el, dragging: false, value: lo, position: POSITION_MIN };
  const show = (v) => {
    c.value = v;
    const i = Math.min(hi, Math.max(lo, v)) - lo;
    text.textContent = def.texts[i] !== undefined ? def.texts[i] : String(v);
    const frac = (sliderPosition(v, def.min, def.max) - POSITION_MIN) / POSITION_SPAN;
    bar.style.width = Math.max(0, (def.w - 4) * frac) + "px";
    el.setAttribute("aria-valuenow", v);
    el.setAttribute("aria-valuetext", sliderValueText(text.textContent, name));
  };
  const change = (v) => {
    v = Math.min(hi, Math.max(lo, v));
    if (v === c.value) return;
    if (!editField(def, v, { op: "set", page: pageIndex, control: index, value: v })) return;
    show(v);
  };
  c.refresh = () => {
    el.hidden = !visible(def);
    if (c.dragging) return;  // a slider being dragged writes the field itself
    const v = readField(recordOf(def), def.off, def.ftype);
    show(v);
    c.position = sliderPosition(v, def.min, def.max);
  };
  // The value as a position step: keys and the wheel count from the shown value,
  // which is the page's own pending edit while one is on its way.
  const dir = def.max >= def.min ? 1 : -1;
  const page = sliderPageStep(def);
  const stepBy = (k) => {
    change(c.value + k * dir);
    c.position = sliderPosition(c.value, def.min, def.max);
  };
  const moveTo = (v) => {
    change(v);
    c.position = sliderPosition(c.value, def.min, def.max);
  };
  // The window's drag: from anywhere on the slider, relative to where it began,
  // finer with Shift. A press that does not move is a click: on the value bar it
  // moves one page step towards the click (no further than the click), as a
  // scroll bar's trough does; on the caption strip it does nothing, so that a
  // double-click there can open the typed value.
  let start = null;
  el.addEventListener("pointerdown", (e) => {
    if (e.target.closest(".valueEdit")) return;
    el.setPointerCapture(e.pointerId);
    el.focus();
    c.dragging = true;
    start = { x: e.clientX, y: e.clientY, p: c.position, moved: false };
  });
  el.addEventListener("pointermove", (e) => {
    if (!start) return;
    if (!start.moved && Math.hypot(e.clientX - start.x, e.clientY - start.y) < 3) return;
    start.moved = true;
    const scale = state.scale || 1;
    const dx = (e.clientX - start.x) / scale, up = (start.y - e.clientY) / scale;
    const d = Math.abs(dx) >= Math.abs(up) ? dx : up;
    const step = e.shiftKey ? DRAG_STEP_FINE : DRAG_STEP;
    const p = Math.min(-POSITION_MIN, Math.max(POSITION_MIN, start.p + Math.trunc(d) * step));
    c.position = p;
    change(sliderValue(p, def.min, def.max));
  });
  el.addEventListener("pointerup", (e) => {
    const clicked = start && !start.moved;
    start = null;
    c.dragging = false;
    if (!clicked) return;
    const area = el.getBoundingClientRect(), strip = text.getBoundingClientRect();
    if (e.clientY >= strip.top) return;
    // The bar's travel is the slider less its 2-pixel frame on either side.
    const k = area.width / def.w, left = area.left + 2 * k, travel = (def.w - 4) * k;
    const at = POSITION_MIN + Math.round((Math.min(1, Math.max(0, (e.clientX - left) / travel))) * POSITION_SPAN);
    const now = sliderPosition(c.value, def.min, def.max);
    if (at === now) return;
    const towards = at > now ? 1 : -1;
    const next = sliderValue(towards > 0 ? Math.min(at, now + page.positions) : Math.max(at, now - page.positions),
                             def.min, def.max);
    moveTo(next !== c.value ? next : c.value + towards * dir);
  });
  el.addEventListener("pointercancel", () => { start = null; c.dragging = false; });
  el.addEventListener("keydown", (e) => {
    if (e.target !== el) return;
    if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      moveTo(e.key === "Home" ? def.min : def.max);
      return;
    }
    const k = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: page.values,
                PageDown: -page.values }[e.key];
    if (k === undefined) return;
    e.preventDefault();
    stepBy(k);
  });
  // The wheel: one value step a notch (up or right: more), a trackpad's small
  // movements added up to one.
  let wheel = 0;
  el.addEventListener("wheel", (e) => {
    e.preventDefault();
    const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 800 : 1;
    const d = (Math.abs(e.deltaY) >= Math.abs(e.deltaX) ? -e.deltaY : e.deltaX) * unit;
    if (Math.sign(d) !== Math.sign(wheel)) wheel = 0;
    wheel += d;
    if (Math.abs(wheel) < 50) return;
    const notches = Math.sign(wheel) * Math.max(1, Math.round(Math.abs(wheel) / 100));
    wheel = 0;
    stepBy(notches);
  }, { passive: false });
  // A typed value: double-click on the caption strip (or Enter on the slider).
  const edit = () => {
    if (el.querySelector(".valueEdit") || !state.connected) return;
    const input = document.createElement("input");
    input.className = "valueEdit";
    input.setAttribute("aria-label", name + ": type a value");
    input.value = sliderValueText(text.textContent, name);
    el.append(input);  // over the caption strip, beside the text that records rewrite
    // Focused now and once more after the click's own handling is over, which
    // can take the focus back to the slider.
    const take = () => { if (input.isConnected && document.activeElement !== input) { input.focus(); input.select(); } };
    take();
    setTimeout(take, 0);
    let done = false;
    const close = (take, e) => {
      if (done) return;
      done = true;
      const typed = input.value;
      input.remove();
      el.focus();
      if (!take) return;
      const r = nearestSliderValue(def, typed, c.value);
      if (r.error) { showNote(r.error.replace("%s", name), e); return; }
      moveTo(r.value);
      if (!r.exact) {
        showNote("\u201c" + typed.trim() + "\u201d is not a value " + name + " can take: set to the nearest, " +
                 sliderValueText(text.textContent, name) + ".", e);
      }
    };
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") { e.preventDefault(); close(true, e); }
      else if (e.key === "Escape") { e.preventDefault(); close(false, e); }
    });
    input.addEventListener("blur", () => close(false));
  };
  el.addEventListener("dblclick", (e) => {
    if (e.clientY >= text.getBoundingClientRect().top && !e.target.closest(".valueEdit")) edit();
  });
  el.addEventListener("keydown", (e) => { if (e.key === "Enter" && e.target === el) { e.preventDefault(); edit(); } });
  return c;
}

function makeCheck(def, pageIndex, index) {
  const el = document.createElement("label");
  el.className = "ctl check align-" + def.align;
  place(el, def);
  const box = document.createElement("input");
  box.type = "checkbox";
  const caption = document.createElement("span");
  caption.textContent = def.caption;
  el.append(box, caption);
  const c = { def, el };
  c.refresh = () => {
    el.hidden = !visible(def);
    const v = readField(recordOf(def), def.off, def.ftype) !== 0;
    box.checked = def.inverted ? !v : v;
  };
  box.addEventListener("change", () => {
    const v = (box.checked !== !!def.inverted) ? 1 : 0;
    if (!editField(def, v, { op: "set", page: pageIndex, control: index, value: v })) c.refresh();
  });
  return c;
}

function makeSelector(def, pageIndex, index) {
  const el = document.createElement("select");
  el.className = "ctl";
  place(el, def);
  el.style.height = Math.min(def.h, 22) + "px";
  if (def.name) el.setAttribute("aria-label", def.name);
  def.items.forEach((item, i) => el.add(new Option(item, String(i))));
  const c = { def, el };
  c.refresh = () => {
    el.hidden = !visible(def);
    el.value = String(readField(recordOf(def), def.off, def.ftype));
  };
  el.addEventListener("change", () => {
    const v = Number(el.value);
    if (!editField(def, v, { op: "set", page: pageIndex, control: index, value: v })) c.refresh();
  });
  return c;
}

function makeLabel(def) {
  const el = document.createElement("div");
  el.className = "ctl label align-" + def.align + (def.small ? " small" : "");
  place(el, def);
  el.textContent = def.caption;
  return { def, el, refresh() { el.hidden = !visible(def); } };
}

function makeButton(def) {
  const el = document.createElement("button");
  el.type = "button";
  el.className = "ctl";
  place(el, def);
  el.textContent = def.caption;
  const actions = {
    9: () => send({ op: "ping" }),
    15: () => showPageNamed("Large Meters"),
  };
  if (actions[def.action]) el.addEventListener("click", actions[def.action]);
  else if (def.action === 10) el.addEventListener("pointerdown", () => send({ op: "pong" }));  // on press
  else el.disabled = true;
  return { def, el, refresh() { el.hidden = !visible(def); } };
}

function buildControls(container, defs, pageIndex) {
  defs.forEach((def, index) => {
    let c;
    switch (def.type) {
      case "slider": c = makeSlider(def, pageIndex, index); break;
      case "check": c = makeCheck(def, pageIndex, index); break;
      case "selector": c = makeSelector(def, pageIndex, index); break;
      case "button": c = makeButton(def); break;
      case "meter": c = makeMeter(def); state.meters.push(c); break;
      case "fixedScale": c = makeFixedScale(def); break;
      case "movingScale": return;  // numbers that follow the operating point: not shown here
      default: c = makeLabel(def);
    }
    container.append(c.el);
    if (def.type !== "meter") state.controls.push(c);
  });
}

