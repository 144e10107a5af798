// Preset files: the live preset downloaded as a .brn file, and a .brn file from
// this computer (the browser's stand-in for dropping a file on the window)
// loaded at once (Load Preset) or added to the presets under its file's name
// (Save Preset). The server reads an upload as every preset file is read.
"use strict";

(() => {
  const MAX_FILE_BYTES = 1024 * 1024;  // the largest preset file the server reads

  async function download() {
    let response;
    try {
      response = await fetch("/api/preset-file", withToken);
    } catch (e) {
      return ask("Download Preset", "tessel51 serve cannot be reached.", false);
    }
    if (!response.ok) return ask("Download Preset", "The server refused: " + response.status, false);
    const blob = await response.blob();
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = (presetName(SLOTS.preset) || "preset").replace(/[\\/:*?"<>|]/g, "_") + ".brn";
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }

  // A .brn file chosen by the user: its text, or null when none is chosen or it is too large.
  function chooseFile(caption) {
    return new Promise((resolve) => {
      const input = document.createElement("input");
      input.type = "file"; input.accept = ".brn"; input.hidden = true;
      input.addEventListener("change", async () => {
        const file = input.files && input.files[0];
        input.remove();
        if (!file) return resolve(null);
        if (file.size > MAX_FILE_BYTES) {
          await ask(caption, file.name + " is larger than any preset file (" + MAX_FILE_BYTES + " bytes).", false);
          return resolve(null);
        }
        resolve({ name: file.name.replace(/\.brn$/i, ""), text: await file.text() });
      });
      input.addEventListener("cancel", () => { input.remove(); resolve(null); });
      document.body.append(input);
      input.click();
    });
  }

  async function post(caption, body) {
    let response;
    try {
      response = await fetch("/api/preset-file", {
        method: "POST", cache: "no-store",
        headers: { ...withToken.headers, "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
    } catch (e) {
      await ask(caption, "tessel51 serve cannot be reached.", false);
      return null;
    }
    let answer = {};
    try { answer = await response.json(); } catch (e) { answer = { error: "The server refused: " + response.status }; }
    return { status: response.status, answer };
  }

  async function upload(action) {
    const caption = action === "load" ? "Load Preset File" : "Add Preset File";
    const file = await chooseFile(caption);
    if (!file) return;
    const body = { action, text: file.text, name: file.name };
    let r = await post(caption, body);
    if (r && r.status === 409 && r.answer.exists) {
      if (!await ask("Overwrite preset?", "Preset \"" + r.answer.exists + "\" already exists.\nDo you want to overwrite it?", true)) return;
      r = await post(caption, { ...body, overwrite: true });
    }
    if (r && r.status !== 200) await ask(caption, r.answer.error || "The server refused: " + r.status, false);
  }

  addPresetAction({ panel: "load", label: "Download .brn", title: "Download the current preset as a .brn file", onClick: download });
  addPresetAction({ panel: "load", label: "Load file\u2026", title: "Load a .brn file from this computer as the current preset", onClick: () => upload("load") });
  addPresetAction({ panel: "save", label: "Add file\u2026", title: "Add a .brn file from this computer to the presets, under its file's name", onClick: () => upload("save") });
})();
