// The presets panels: the load panel (with the backup button where the layout
// has one) and the save panel, over one list box.
"use strict";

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

// Buttons of the page's own under a panel's list (preset files, say): a script
// loaded before app.js calls addPresetAction({ panel: "load" or "save", label,
// title, onClick(context) }), context.selected() being the name chosen in the list.
// The list gives up one row for them.
const presetActions = [];
function addPresetAction(action) { presetActions.push(action); }
const ACTION_ROW = 29;

function presetActionRow(panel, x, y, w, context) {
  const actions = presetActions.filter((a) => a.panel === panel);
  if (!actions.length) return null;
  const row = document.createElement("div");
  row.className = "presetActions";
  place(row, { x, y, w, h: 25 });
  for (const a of actions) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = a.label;
    if (a.title) b.title = a.title;
    b.addEventListener("click", () => a.onClick(context));
    row.append(b);
  }
  return row;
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
  const extra = presetActions.some((a) => a.panel === "load") ? ACTION_ROW : 0;
  const list = makePresetList(10, backup ? 72 : 34, W - 20, (backup ? H - 78 : H - 40) - extra, "Presets",
                              null, (name) => send({ op: "load", name }), remove);
  const actions = presetActionRow("load", 10, H - 6 - 25, W - 20, { selected: () => list.selected() });
  if (actions) el.append(actions);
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
  const extra = presetActions.some((a) => a.panel === "save") ? ACTION_ROW : 0;
  const list = makePresetList(10, 30, W - 20, H - 75 - extra, "Presets to overwrite", (name) => { edit.value = name; },
                              () => save());
  const actions = presetActionRow("save", 10, H - 40 - 25, W - 20, { selected: () => list.selected() });
  if (actions) el.append(actions);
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

