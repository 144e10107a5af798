// The control window in the browser. The layout (pages, controls, every slider's
// texts) comes from the server, which makes it from the same tables and label code
// as the Win32 window; records and meters arrive over the WebSocket. Field changes
// go to the server one field at a time; it merges them into the live record.
// While this page edits a field, its own value is the truth: each edit carries a
// sequence number and stays pending until the server acknowledges it, and echoes
// that arrive meanwhile (the records lag the page's own edits) do not undo it.
"use strict";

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
