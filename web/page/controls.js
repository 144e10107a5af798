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
  let start = null;
  el.addEventListener("pointerdown", (e) => {
    el.setPointerCapture(e.pointerId);
    el.focus();
    c.dragging = true;
    start = { x: e.clientX, y: e.clientY, p: c.position };
  });
  el.addEventListener("pointermove", (e) => {
    if (!start) return;
    const scale = state.scale || 1;
    const dx = (e.clientX - start.x) / scale, up = (start.y - e.clientY) / scale;
    const d = Math.abs(dx) >= Math.abs(up) ? dx : up;
    const step = e.shiftKey ? DRAG_STEP_FINE : DRAG_STEP;
    const p = Math.min(-POSITION_MIN, Math.max(POSITION_MIN, start.p + Math.trunc(d) * step));
    c.position = p;
    change(sliderValue(p, def.min, def.max));
  });
  const end = () => { start = null; c.dragging = false; };
  el.addEventListener("pointerup", end);
  el.addEventListener("pointercancel", end);
  el.addEventListener("keydown", (e) => {
    const k = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: 10, PageDown: -10 }[e.key];
    if (k === undefined) return;
    e.preventDefault();
    const dir = def.max >= def.min ? 1 : -1;
    change(c.value + k * dir);
    c.position = sliderPosition(c.value, def.min, def.max);
  });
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

