// The page's state: the records as the server last sent them (with this page's
// pending edits over them), the layout, and the field access every part uses.
// The page's scripts are plain scripts sharing one global scope, loaded in order
// by index.html: state, controls, meters, presets, pages, connection, app.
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

