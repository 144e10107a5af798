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
  fitWidths();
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
    el.className = "page " + page.content + (page.content === "largeMeters" ? " fitWidth" : " flow");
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

// Two arrangements. Where the window fits at a readable size it is drawn as the
// window, in whole quarter steps of its pixels, at most WIDE_MAX times: the page
// does not grow with the browser window beyond that, so the browser's zoom
// enlarges it. Narrower or lower than that, the page reflows (style.css, "narrow"):
// the meter panel across the top, the navigation beneath, each page's controls in
// one column at touch size. Canvases are drawn at the device's resolution of the
// size they are shown at, so bars stay crisp in both.
const WINDOW_W = 420, WINDOW_H = 332, WIDE_MIN = 1.25, WIDE_MAX = 2.5;

function fit() {
  const quarter = (x) => Math.floor(x * 4) / 4;
  const s = Math.min(WIDE_MAX, quarter(innerWidth / WINDOW_W), quarter(innerHeight / WINDOW_H));
  const narrow = s < WIDE_MIN;
  document.documentElement.classList.toggle("narrow", narrow);
  state.narrow = narrow;
  state.scale = narrow ? 1 : s;
  $("window").style.transform = narrow ? "" : "scale(" + s + ")";
  document.documentElement.style.setProperty("--scale", String(state.scale));
  $("stage").style.height = narrow ? "" : WINDOW_H * s + "px";
  $("stage").style.width = narrow ? "" : WINDOW_W * s + "px";
  fitWidths();
  for (const m of state.meters) drawMeter(m, true);
}

// In the narrow arrangement the panels drawn at the window's pixels (the meter
// panel, Large Meters) are scaled to the page's width; shown ones only, as a
// hidden one has no size.
function fitWidths() {
  const width = $("window").clientWidth - 16;
  for (const el of document.querySelectorAll(".fitWidth")) {
    const k = state.narrow && el.offsetWidth ? width / el.offsetWidth : 0;
    el.style.transform = k ? "scale(" + k + ")" : "";
    el.style.marginBottom = k ? el.offsetHeight * (k - 1) + "px" : "";
  }
}
