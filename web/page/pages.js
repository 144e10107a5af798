// The pages, the navigation box and the fit to the browser window.
"use strict";

// Pages of the page's own beside the layout's (a loudness view, say): a script
// loaded before app.js calls addPage({ name, build(el), refresh() }); the page
// joins the selector after the layout's pages, build fills its element once the
// layout is there, and refresh (if any) runs whenever the records change.
const addedPages = [];
function addPage(page) { addedPages.push(page); }

function buildSystemInfo(el) {
  const box = document.createElement("div");
  box.className = "info";
  box.style.top = "10px";
  el.append(box);
  state.panels.push({ refresh() { box.textContent = state.systemInfo.join("\n"); } });
}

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
  for (const page of addedPages) {
    const el = document.createElement("div");
    el.className = "page added";
    el.dataset.name = page.name;
    el.hidden = true;
    page.build(el);
    if (page.refresh) state.panels.push({ refresh: () => page.refresh() });
    $("pages").append(el);
    select.add(new Option(page.name, String(state.pages.length)));
    state.pages.push({ def: { name: page.name, added: true }, el });
  }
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

