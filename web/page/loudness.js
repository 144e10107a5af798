// The loudness view: serve's output measured as tessel51 process measures it
// (momentary, short-term and integrated loudness, loudness range, true peak) and
// the last ten minutes of short-term loudness and true peak. Asked for once a
// second while the page is shown; a reset starts the measurement afresh.
"use strict";

(() => {
  const FIGURES = [
    ["momentary", "Momentary", "LUFS"], ["shortTerm", "Short-term", "LUFS"],
    ["integrated", "Integrated", "LUFS"], ["range", "Range", "LU"], ["truePeak", "True peak", "dBTP"],
  ];
  const HISTORY_S = 600, TOP = 0, BOTTOM = -60;  // the plot's span: ten minutes, 0 to -60 dB
  const POLL_MS = 1000;
  let view = null;
  let el = null, plot = null, note = null;
  const cells = {};

  const text = (v, unit) => (v === null || v === undefined ? "\u2013" : v.toFixed(1)) + " " + unit;

  function draw() {
    const r = plot.getBoundingClientRect();
    const ratio = devicePixelRatio || 1;
    const w = Math.max(1, Math.round(r.width * ratio)), h = Math.max(1, Math.round(r.height * ratio));
    if (plot.width !== w || plot.height !== h) { plot.width = w; plot.height = h; }
    const g = plot.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const W = r.width, H = r.height, left = 24, bottom = H - 12;
    g.fillStyle = "#101010"; g.fillRect(0, 0, W, H);
    const y = (db) => Math.round(TOP === db ? 0 : ((TOP - db) / (TOP - BOTTOM)) * bottom) + 0.5;
    const x = (age) => left + (W - left) * (1 - age / HISTORY_S);
    g.font = "9px sans-serif"; g.lineWidth = 1;
    for (let db = TOP; db >= BOTTOM; db -= 10) {
      g.strokeStyle = "#333"; g.beginPath(); g.moveTo(left, y(db)); g.lineTo(W, y(db)); g.stroke();
      g.fillStyle = "#aaa"; g.fillText(String(db), 2, Math.min(bottom, y(db) + 8));
    }
    for (let m = 0; m <= 10; m += 2) {
      g.fillStyle = "#aaa"; g.fillText(m ? "-" + m + "m" : "now", Math.min(W - 20, x(m * 60) - 8), H - 2);
    }
    if (!view || !view.measured) return;
    if (typeof view.target === "number") {
      g.strokeStyle = "#e0c000"; g.setLineDash([4, 3]);
      g.beginPath(); g.moveTo(left, y(view.target)); g.lineTo(W, y(view.target)); g.stroke();
      g.setLineDash([]);
    }
    const line = (values, colour) => {
      g.strokeStyle = colour; g.beginPath();
      let open = false;
      values.forEach((v, i) => {
        if (v === null) { open = false; return; }
        const px = x(values.length - 1 - i), py = y(Math.max(BOTTOM, Math.min(TOP, v)));
        if (open) g.lineTo(px, py); else g.moveTo(px, py);
        open = true;
      });
      g.stroke();
    };
    line(view.historyTruePeak, "#e05050");
    line(view.historyShortTerm, "#40c040");
  }

  function show() {
    for (const [key, , unit] of FIGURES) cells[key].textContent = view && view.measured ? text(view[key], unit) : "\u2013";
    if (!view) note.textContent = "";
    else if (!view.measured) note.textContent = "Not measured: tessel51 serve measures the loudness of --pcm audio only.";
    else note.textContent = "Measured " + Math.floor(view.seconds) + " s" +
      (view.droppedFrames ? ", " + view.droppedFrames + " frames missed" : "") +
      (typeof view.target === "number" ? "" : "; no target set");
    draw();
  }

  async function poll() {
    if (el && !el.hidden && document.visibilityState === "visible") {
      try {
        const response = await fetch("/api/loudness", withToken);
        if (response.ok) { view = await response.json(); show(); }
      } catch (e) { /* the connection's own status says when the server is away */ }
    }
    setTimeout(poll, POLL_MS);
  }

  addPage({
    name: "Loudness",
    build(page) {
      el = page;
      el.classList.add("loudness");
      const figures = document.createElement("dl");
      figures.className = "loudnessFigures";
      for (const [key, name] of FIGURES) {
        const dt = document.createElement("dt"); dt.textContent = name;
        const dd = document.createElement("dd"); dd.dataset.figure = key; dd.textContent = "\u2013";
        cells[key] = dd;
        figures.append(dt, dd);
      }
      const reset = document.createElement("button");
      reset.type = "button"; reset.textContent = "Reset"; reset.className = "loudnessReset";
      reset.title = "Start the loudness measurement afresh";
      reset.addEventListener("click", async () => {
        if (await ask("Loudness", "Start the measurement afresh?\n\nThe integrated loudness, range, true peak and the plot begin again.", true)) {
          send({ op: "loudnessReset" });
        }
      });
      figures.append(reset);
      plot = document.createElement("canvas");
      plot.className = "loudnessPlot";
      plot.setAttribute("role", "img");
      plot.setAttribute("aria-label", "Short-term loudness (green) and true peak (red) over the last ten minutes");
      note = document.createElement("div");
      note.className = "loudnessNote";
      el.append(figures, plot, note);
      new MutationObserver(() => { if (!el.hidden) show(); }).observe(el, { attributes: true, attributeFilter: ["hidden"] });
      poll();
    },
  });
})();
