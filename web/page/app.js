// The control window in the browser. The layout (pages, controls, every slider's
// texts) comes from the server, which makes it from the same tables and label code
// as the Win32 window; records and meters arrive over the WebSocket. Field changes
// go to the server one field at a time; it merges them into the live record.
// While this page edits a field, its own value is the truth: each edit carries a
// sequence number and stays pending until the server acknowledges it, and echoes
// that arrive meanwhile (the records lag the page's own edits) do not undo it.
"use strict";

const SLOTS = { meter: 0, preset: 1, backup: 3, global: 4 };
const POSITION_MIN = -65536, POSITION_SPAN = 131072;  // the slider's internal positions
const DRAG_STEP = 128, DRAG_STEP_FINE = 16;           // position steps per pixel

const state = {
  layout: null,
  records: { 0: new Uint8Array(140), 1: null, 3: null, 4: null },
  list: [],
  systemInfo: [],
  ws: null,
  connected: false,
  retryMs: 500,
  controls: [],   // { def, page, index, el, refresh(), dragging }
  meters: [],     // { def, canvas }
  pages: [],      // { def, el }
  shown: -1,
  previous: -1,
  panels: [],     // presets panels: { refresh() }
  seq: 0,         // the last edit's sequence number
  pending: new Map(),  // "slot:offset" -> { slot, off, ftype, value, seq }: edits not yet acknowledged
};

const utf8 = new TextDecoder("utf-8");
const REFERENCE = "REFERENCE SETTINGS";
// Preset names compare as the preset store compares them: A-Z without regard to case.
const foldAscii = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

const $ = (id) => document.getElementById(id);

function readField(bytes, off, ftype) {
  if (!bytes || off < 0 || off >= bytes.length) return 0;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  switch (ftype) {
    case "i8": return v.getInt8(off);
    case "i16": return off + 2 <= bytes.length ? v.getInt16(off, true) : 0;
    case "u16": return off + 2 <= bytes.length ? v.getUint16(off, true) : 0;
    case "i32": return off + 4 <= bytes.length ? v.getInt32(off, true) : 0;
    default: return v.getUint8(off);
  }
}

function writeField(bytes, off, ftype, value) {
  if (!bytes || off < 0) return;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  switch (ftype) {
    case "i8": v.setInt8(off, value); break;
    case "i16": v.setInt16(off, value, true); break;
    case "u16": v.setUint16(off, value, true); break;
    case "i32": v.setInt32(off, value, true); break;
    default: v.setUint8(off, value);
  }
}

function presetName(slot) {
  const r = state.records[slot];
  if (!r || !state.layout) return "";
  // The name field holds UTF-8, as the preset files' names do.
  const start = state.layout.presetNameOffset;
  let end = start;
  while (end < start + state.layout.presetNameSize && end < r.length && r[end] !== 0) end++;
  return utf8.decode(r.subarray(start, end));
}

function recordOf(def) {
  return def.rec === "preset" ? state.records[1] : def.rec === "global" ? state.records[4]
       : def.rec === "meter" ? state.records[0] : null;
}

function send(message) {
  // Nothing is queued while the server is away: the controls are locked then
  // (setOffline), and the page shows the server's records again once it is back.
  if (state.ws && state.connected && state.ws.readyState === WebSocket.OPEN) {
    state.ws.send(JSON.stringify(message));
    return true;
  }
  return false;
}

// An edit of a record field by this page: written into the page's copy, sent with
// its sequence number and kept pending until acknowledged. False (and nothing
// changed) while the server is away.
function editField(def, value, message) {
  const slot = def.rec === "preset" ? SLOTS.preset : SLOTS.global;
  if (!state.connected || !state.records[slot]) return false;
  const seq = ++state.seq;
  if (!send({ ...message, seq })) return false;
  writeField(state.records[slot], def.off, def.ftype, value);
  state.pending.set(slot + ":" + def.off, { slot, off: def.off, ftype: def.ftype, value, seq });
  return true;
}

// The page's pending edits over a record that just arrived.
function applyPending(slot) {
  for (const p of state.pending.values()) if (p.slot === slot) writeField(state.records[slot], p.off, p.ftype, p.value);
}

function acknowledged(seq) {
  for (const [key, p] of state.pending) if (p.seq === seq) state.pending.delete(key);
}

// ---- Dialogs (the window's message boxes) ----
function ask(caption, text, withCancel) {
  return new Promise((resolve) => {
    $("dialogCaption").textContent = caption;
    $("dialogText").textContent = text;
    $("dialogCancel").hidden = !withCancel;
    $("dialog").hidden = false;
    const done = (ok) => {
      $("dialog").hidden = true;
      $("dialogOk").onclick = $("dialogCancel").onclick = null;
      resolve(ok);
    };
    $("dialogOk").onclick = () => done(true);
    $("dialogCancel").onclick = () => done(false);
    $("dialogOk").focus();
  });
}

// ---- Controls ----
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
  const ratio = (state.scale || 1) * (window.devicePixelRatio || 1);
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

// ---- Presets panel ----
// The list box: sorted like the window's, focusable, with the arrow keys to
// choose, Enter to act on the chosen name and Delete to delete it (load panel).
let listCount = 0;
function makePresetList(x, y, w, h, label, onPick, onEnter, onDelete) {
  const ul = document.createElement("ul");
  ul.className = "presetList";
  ul.setAttribute("role", "listbox");
  ul.setAttribute("aria-label", label);
  ul.tabIndex = 0;
  const prefix = "presetList" + ++listCount + "-";
  place(ul, { x, y, w, h });
  let selected = "";
  let names = [];
  const choose = (name) => { selected = name; fill(); onPick && onPick(name); };
  const fill = () => {
    ul.textContent = "";
    names = [...state.list].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    ul.removeAttribute("aria-activedescendant");
    names.forEach((name, i) => {
      const li = document.createElement("li");
      li.textContent = name;
      li.id = prefix + i;
      li.setAttribute("role", "option");
      li.setAttribute("aria-selected", name === selected ? "true" : "false");
      if (name === selected) ul.setAttribute("aria-activedescendant", li.id);
      li.addEventListener("click", () => choose(name));
      li.addEventListener("dblclick", () => { selected = name; onEnter && onEnter(name); });
      ul.append(li);
    });
    const shown = ul.querySelector('[aria-selected="true"]');
    if (shown) shown.scrollIntoView({ block: "nearest" });
  };
  ul.addEventListener("keydown", (e) => {
    const at = names.indexOf(selected);
    const move = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8 }[e.key];
    if (move !== undefined || e.key === "Home" || e.key === "End") {
      e.preventDefault();
      if (!names.length) return;
      const next = e.key === "Home" ? 0 : e.key === "End" ? names.length - 1
                 : at < 0 ? 0 : Math.min(names.length - 1, Math.max(0, at + move));
      choose(names[next]);
    } else if (e.key === "Enter" && selected) {
      e.preventDefault();
      onEnter && onEnter(selected);
    } else if (e.key === "Delete" && onDelete) {
      e.preventDefault();
      onDelete();
    }
  });
  return { el: ul, fill, selected: () => selected };
}

function buildLoadPanel(el, page) {
  const W = page.width, H = page.height, backup = page.backupButton;
  const remove = async () => {
    const name = list.selected();
    if (!name) {
      await ask("Delete Preset", "Can't delete the selected preset, because no preset is selected.", false);
      return;
    }
    if (foldAscii(name) === foldAscii(REFERENCE)) {
      await ask("Delete Preset", "The reference settings cannot be deleted.", false);
      return;
    }
    if (await ask("Delete Preset", "Do you really want to delete\n\n" + name + "?", true)) send({ op: "delete", name });
  };
  const list = makePresetList(10, backup ? 72 : 34, W - 20, backup ? H - 78 : H - 40, "Presets",
                              null, (name) => send({ op: "load", name }), remove);
  const current = document.createElement("div");
  current.className = "panelLabel currentPreset";
  place(current, { x: 11, y: 5, w: backup ? W - 52 : W - 81, h: 21 });
  const del = document.createElement("button");
  del.type = "button"; del.className = "deleteButton";
  del.innerHTML = '<span aria-hidden="true">\u2715</span>';
  del.title = "Delete the selected preset"; del.setAttribute("aria-label", "Delete preset");
  place(del, { x: backup ? W - 35 : W - 65, y: 5, w: 25, h: 21 });
  const refresh = document.createElement("button");
  refresh.type = "button"; refresh.className = "refreshButton";
  refresh.innerHTML = '<span aria-hidden="true">\u27f3</span>';
  refresh.title = "Refresh the list"; refresh.setAttribute("aria-label", "Refresh preset list");
  place(refresh, { x: W - 35, y: backup ? 35 : 5, w: 25, h: backup ? 25 : 21 });
  el.append(list.el, current, del, refresh);
  let backupButton = null;
  if (backup) {
    backupButton = document.createElement("button");
    backupButton.type = "button"; backupButton.className = "backupButton";
    place(backupButton, { x: 10, y: 36, w: W - 50, h: 25 });
    backupButton.addEventListener("click", () => send({ op: "swap" }));
    el.append(backupButton);
  }
  refresh.addEventListener("click", () => send({ op: "list" }));
  del.addEventListener("click", remove);
  state.panels.push({
    refresh() {
      list.fill();
      current.textContent = "Current: " + presetName(1);
      if (backupButton) backupButton.textContent = "Backup: " + presetName(3);
    },
  });
}

function buildSavePanel(el, page) {
  const W = page.width, H = page.height;
  const title = document.createElement("div");
  title.className = "ctl label align-center";
  title.textContent = "Save Preset";
  place(title, { x: 10, y: 5, w: W - 20, h: 15 });
  const edit = document.createElement("input");
  edit.className = "nameEdit"; edit.value = "stock"; edit.setAttribute("aria-label", "Preset name");
  place(edit, { x: 10, y: H - 35, w: W - 80, h: 25 });
  const list = makePresetList(10, 30, W - 20, H - 75, "Presets to overwrite", (name) => { edit.value = name; }, () => save());
  const button = document.createElement("button");
  button.type = "button"; button.textContent = "Save"; button.className = "saveButton";
  place(button, { x: W - 60, y: H - 35, w: 50, h: 25 });
  el.append(title, list.el, edit, button);
  let editing = false;
  edit.addEventListener("focus", () => { editing = true; });
  edit.addEventListener("blur", () => { editing = false; });
  // The server decides, as the preset store compares names: it answers "exists"
  // with the existing preset's name (asked below, in onMessage) or refuses the name
  // with the reason.
  const save = () => {
    const name = edit.value;
    if (!name) {
      ask("Save Preset", "A preset needs a name.", false);
      return;
    }
    if (!send({ op: "save", name })) ask("Save Preset", "Not saved: the page is not connected to tessel51 serve.", false);
  };
  button.addEventListener("click", save);
  edit.addEventListener("keyup", (e) => { if (e.key === "Enter") save(); });
  state.panels.push({
    refresh() {
      list.fill();
      if (!editing) edit.value = presetName(1);
    },
  });
}

function buildSystemInfo(el) {
  const box = document.createElement("div");
  box.className = "info";
  box.style.top = "10px";
  el.append(box);
  state.panels.push({ refresh() { box.textContent = state.systemInfo.join("\n"); } });
}

// ---- Pages and navigation ----
function showPage(i) {
  if (i < 0 || i >= state.pages.length || i === state.shown) return;
  if (state.shown >= 0) state.previous = state.shown;
  state.shown = i;
  state.pages.forEach((p, k) => { p.el.hidden = k !== i; });
  $("pageSelect").value = String(i);
  for (const m of state.meters) drawMeter(m, true);
}

function showPageNamed(name) {
  const i = state.pages.findIndex((p) => p.def.name.toLowerCase() === name.toLowerCase());
  if (i >= 0) showPage(i);
}

function build(layout) {
  state.layout = layout;
  buildControls($("meters"), layout.meterPanel, -1);
  const select = $("pageSelect");
  layout.pages.forEach((page, i) => {
    const el = document.createElement("div");
    el.className = "page";
    el.dataset.name = page.name;
    el.hidden = true;
    el.style.width = page.width + "px";
    el.style.height = page.height + "px";
    switch (page.content) {
      case "loadPreset": buildLoadPanel(el, page); break;
      case "savePreset": buildSavePanel(el, page); break;
      case "systemInfo": buildSystemInfo(el); break;
      default: buildControls(el, page.controls, i);
    }
    $("pages").append(el);
    state.pages.push({ def: page, el });
    select.add(new Option(page.name, String(i)));
  });
  select.addEventListener("change", () => showPage(Number(select.value)));
  $("returnButton").addEventListener("click", () => { if (state.previous >= 0) showPage(state.previous); });
  $("bypassButton").addEventListener("click", () => {
    const on = readField(state.records[4], layout.bypassOffset, "u8") ? 0 : 1;
    if (editField({ rec: "global", off: layout.bypassOffset, ftype: "u8" }, on, { op: "bypass", value: on })) refreshAll();
  });
  for (const [off, value] of layout.largeMetersStart) state.records[0][off] = value;
  showPageNamed("Load Preset");
  fit();
}

// The show/hide flags the meter record carries (type 4: five bands running).
function meterFlags() {
  const d = state.layout && state.layout.fiveBands;
  return d && d.rec === "meter" ? readField(state.records[0], d.off, "u8") === d.eq : false;
}

function refreshAll() {
  for (const c of state.controls) c.refresh();
  for (const p of state.panels) p.refresh();
  const on = readField(state.records[4], state.layout.bypassOffset, "u8") !== 0;
  $("bypassButton").setAttribute("aria-pressed", on ? "true" : "false");
  $("currentLabel").textContent = "Current: " + presetName(1);
}

// Whole window pixels scaled to the browser window, at least 1:1; canvases are
// drawn at the device's resolution, so text and bars stay crisp.
function fit() {
  const s = Math.max(1, Math.floor(Math.min(innerWidth / 420, innerHeight / 332) * 4) / 4);
  state.scale = s;
  $("window").style.transform = "scale(" + s + ")";
  document.documentElement.style.setProperty("--scale", String(s));
  $("stage").style.height = 332 * s + "px";
  for (const m of state.meters) drawMeter(m, true);
}

// ---- Connection ----
function setStatus(text) {
  const el = $("status");
  el.textContent = text || "";
  el.hidden = !text;
}

// Away from the server the page cannot change anything: the controls are locked
// (nothing typed is lost without a word) and the meters turn grey.
function setOffline(offline) {
  $("window").classList.toggle("offline", offline);
  $("pages").inert = offline;
  $("bypassButton").disabled = offline;
  if (offline) {
    state.pending.clear();
    for (const c of state.controls) c.dragging = false;
  }
  for (const m of state.meters) drawMeter(m, true);
}

function onMessage(event) {
  if (typeof event.data !== "string") {
    const bytes = new Uint8Array(event.data);
    if (bytes.length !== state.layout.sizes.meter) return;  // the size check
    const bands = meterFlags();
    state.records[0] = bytes;
    // Controls shown only with five bands follow the meter record's band count.
    if (meterFlags() !== bands) refreshAll();
    for (const m of state.meters) if (!m.el.hidden || m.def.vis) drawMeter(m, false);
    return;
  }
  const m = JSON.parse(event.data);
  const takeRecord = (r) => {
    const size = r.slot === 1 || r.slot === 3 ? state.layout.sizes.preset : state.layout.sizes.global;
    if (r.bytes.length !== size) return;  // the size check
    state.records[r.slot] = Uint8Array.from(r.bytes);
    applyPending(r.slot);
  };
  switch (m.t) {
    case "hello":
      m.records.forEach(takeRecord);
      state.list = m.list;
      state.systemInfo = m.systemInfo;
      if (!state.list.length) send({ op: "list" });
      break;
    case "rec": takeRecord(m); break;
    case "list": state.list = m.names; break;
    case "info": state.systemInfo = m.systemInfo; break;
    case "ack": acknowledged(m.seq); break;
    case "exists": ask("Preset already exists", "Do you want to overwrite\n\n" + m.name + "?", true)
        .then((ok) => ok && send({ op: "save", name: m.name, overwrite: true })); break;
    case "error": ask(m.caption || "Tessel 5.1", m.error, false); break;
  }
  refreshAll();
}

// ---- The access token ----
// The access link carries the token in its fragment ("#token=..."), which the
// browser sends to no server and puts in no Referer. The page keeps it in this
// tab's session storage (this server's port alone: unlike a cookie, no other local
// server sees it), takes it out of the address bar and the history, and hands it
// to the API and the WebSocket itself. An older link with "?token=" is taken the
// same way.
const TOKEN_KEY = "tessel51.token";
const REFUSED = "tessel51 serve refused this page's access key: the server now needs a new link. " +
                "Open the link it printed at start (the line \u201cpage on http://\u2026\u201d).";

function takeToken() {
  const query = new URLSearchParams(location.search);
  const found = new URLSearchParams(location.hash.slice(1)).get("token") || query.get("token");
  if (found) {
    try { sessionStorage.setItem(TOKEN_KEY, found); } catch (e) { /* no storage: this visit only */ }
    query.delete("token");
    const rest = query.toString();
    history.replaceState(null, "", location.pathname + (rest ? "?" + rest : ""));
    return found;
  }
  try { return sessionStorage.getItem(TOKEN_KEY) || ""; } catch (e) { return ""; }
}

const token = takeToken();
const withToken = { headers: { Authorization: "Bearer " + token }, cache: "no-store" };

// Why the WebSocket closed: "refused" (the server is up and does not take this
// token), "up" or "down".
async function serverState() {
  try {
    const response = await fetch("/api/ping", withToken);
    return response.status === 401 ? "refused" : "up";
  } catch (e) {
    return "down";
  }
}

function connect() {
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                           "/ws?token=" + encodeURIComponent(token));
  ws.binaryType = "arraybuffer";
  state.ws = ws;
  ws.onopen = () => { state.connected = true; state.retryMs = 500; setStatus(""); setOffline(false); };
  ws.onmessage = onMessage;
  ws.onclose = async (e) => {
    const was = state.connected;
    state.connected = false;
    for (const c of state.controls) c.dragging = false;
    setOffline(true);
    const locked = " Controls are locked until it is back.";
    if (e.code === 1013) {
      // The server refused this page: it has as many pages open as it allows.
      const limit = (String(e.reason).match(/\d+/) || ["its"])[0];
      setStatus("tessel51 serve already has " + limit + " pages open, the most it allows: " +
                "close one and this page connects by itself." + locked);
      setTimeout(connect, state.retryMs);
    } else {
      const now = await serverState();
      setStatus(now === "refused" ? REFUSED
                : (was ? "Connection to tessel51 serve lost" : "tessel51 serve cannot be reached") +
                  ": trying again\u2026" + locked);
      setTimeout(connect, now === "refused" ? 5000 : state.retryMs);
    }
    state.retryMs = Math.min(5000, state.retryMs * 2);
  };
}

async function start() {
  const core = new URLSearchParams(location.search).get("core");
  state.viewOnly = !!core;
  let response;
  try {
    response = await fetch("/api/layout" + (core ? "?core=" + encodeURIComponent(core) : ""),
                           withToken);
  } catch (e) {
    setStatus("tessel51 serve cannot be reached: reload the page when it runs");
    return;
  }
  if (!response.ok) {
    setStatus(response.status !== 401 ? "No layout for this core type"
              : token ? REFUSED
              : "Not authorised: open the page with the link tessel51 serve printed at start " +
                "(the line \u201cpage on http://\u2026\u201d).");
    return;
  }
  build(await response.json());
  refreshAll();
  addEventListener("resize", fit);
  // Another core type's layout is shown with empty records; only the served core connects.
  if (!core) connect();
}

start();
