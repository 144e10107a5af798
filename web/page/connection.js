// The connection to tessel51 serve: the access token, the WebSocket, the edits
// sent and acknowledged, and what the page says while the server is away.
"use strict";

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

// Text messages of other types go to the handler a script registered for them
// with onServerMessage(type, handler).
const messageHandlers = {};
function onServerMessage(type, handler) { messageHandlers[type] = handler; }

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
    case "ack": acknowledged(m.seq); break;
    case "exists": ask("Preset already exists", "Do you want to overwrite\n\n" + m.name + "?", true)
        .then((ok) => ok && send({ op: "save", name: m.name, overwrite: true })); break;
    case "error": ask(m.caption || "Tessel 5.1", m.error, false); break;
    default: if (messageHandlers[m.t]) messageHandlers[m.t](m);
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

