// The tessorin web interface: draws the servent's own dialogs (the main window and its six
// views) from their data, and passes every click and key through the servent's dialog calls.
"use strict";

// Dialog units in CSS pixels: a quarter of the average letter width, an eighth of the height.
const DX = 1.8, DY = 1.8;
// Control styles, as the servent sends them (bits).
const S = {
  digits: 1 << 0, readOnly: 1 << 1, multiLine: 1 << 2, defaultButton: 1 << 3,
  multiSelect: 1 << 4, singleSelect: 1 << 5, clickableHeaders: 1 << 7, disabled: 1 << 9,
  centered: 1 << 11, hidden: 1 << 12,
};

let csrf = "";
let generation = 0;
let polling = false;
const built = new Map();  // dialog resource -> { root, controls: Map(id -> element) }

const $ = (id) => document.getElementById(id);

async function api(path, body) {
  const options = body === undefined ? { method: "GET" } : {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-CSRF-Token": csrf },
    body: JSON.stringify(body),
  };
  options.credentials = "same-origin";
  const response = await fetch(path, options);
  if (response.status === 401 && path !== "/api/login") {
    showLogin("");
    throw new Error("logged out");
  }
  return response;
}

function showLogin(message) {
  polling = false;
  $("desk").hidden = true;
  $("logout").hidden = true;
  $("login").hidden = false;
  $("loginMessage").textContent = message;
  $("password").focus();
}

async function login(event) {
  event.preventDefault();
  const response = await fetch("/api/login", {
    method: "POST", credentials: "same-origin",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ password: $("password").value }),
  });
  const answer = await response.json().catch(() => ({}));
  $("password").value = "";
  if (response.ok) {
    csrf = answer.csrf;
    start();
  } else if (response.status === 429) {
    showLogin("Too many wrong passwords. Wait " + (response.headers.get("Retry-After") || "a few") + " s.");
  } else {
    showLogin("Wrong password.");
  }
}

async function logout() {
  await api("/api/logout", {}).catch(() => {});
  csrf = "";
  showLogin("Logged out.");
}

function start() {
  $("login").hidden = true;
  $("desk").hidden = false;
  $("logout").hidden = false;
  generation = 0;
  if (!polling) {
    polling = true;
    poll();
  }
}

// Long polling: the servent answers as soon as one of its dialogs reports a change (or after
// a while), with the dialogs that changed since the generation the page has drawn.
async function poll() {
  while (polling) {
    try {
      const response = await api("/api/ui?since=" + generation);
      if (!response.ok) throw new Error("status " + response.status);
      const changes = await response.json();
      generation = changes.generation;
      render(changes.dialogs);
      $("state").textContent = "";
    } catch (error) {
      if (!polling) return;
      $("state").textContent = "No answer from the servent; trying again...";
      generation = 0;  // the servent may have started again: everything anew
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

// Actions reach the servent one after the other, in the order the user made them: a click
// never overtakes the typing before it (requests of their own could arrive in any order).
let pendingActions = Promise.resolve();

function act(dialog, action, id, extra) {
  const body = Object.assign({ dialog, action, id }, extra || {});
  // What the action changes comes back through the poll, which the change answers at once.
  pendingActions = pendingActions.then(async () => {
    try {
      await api("/api/action", body);
    } catch (error) { /* the poll reports a lost servent */ }
  });
  return pendingActions;
}

function place(element, control, kindClass) {
  element.classList.add("control");
  if (kindClass) element.classList.add(kindClass);
  element.style.left = control.x * DX + "px";
  element.style.top = control.y * DY + "px";
  element.style.width = control.w * DX + "px";
  element.style.height = control.h * DY + "px";
  if (control.styles & S.hidden) element.hidden = true;
  return element;
}

function build(dialog) {
  const root = document.createElement("div");
  root.className = "dialog";
  root.dataset.resource = dialog.resource;
  root.style.width = dialog.width * DX + "px";
  root.style.height = dialog.height * DY + "px";
  const controls = new Map();
  const r = dialog.resource;
  for (const c of dialog.controls) {
    let e;
    switch (c.kind) {
      case "group":
        e = place(document.createElement("div"), c, "group");
        e.appendChild(document.createElement("span")).className = "legend";
        break;
      case "static":
        e = place(document.createElement("div"), c, "static");
        if (c.styles & S.centered) e.classList.add("centered");
        break;
      case "picture":
        e = place(document.createElement("div"), c, "picture");
        e.textContent = c.text === "banner" ? "tessorin" : "";
        break;
      case "edit":
        e = place(document.createElement(c.styles & S.multiLine ? "textarea" : "input"), c);
        if (c.styles & S.readOnly) e.readOnly = true;
        if (c.styles & S.digits) e.inputMode = "numeric";
        e.addEventListener("input", () => act(r, "type", c.id, { text: e.value }));
        if (!(c.styles & S.multiLine)) {
          e.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              act(r, "return", c.id);
            }
          });
        }
        break;
      case "button":
        e = place(document.createElement("button"), c);
        if (c.styles & S.defaultButton) e.classList.add("default");
        e.addEventListener("click", () => act(r, "click", c.id));
        break;
      case "check": {
        e = place(document.createElement("label"), c);
        const box = e.appendChild(document.createElement("input"));
        box.type = "checkbox";
        e.appendChild(document.createElement("span"));
        box.addEventListener("click", (event) => {
          event.preventDefault();
          act(r, "click", c.id);
        });
        break;
      }
      case "listbox":
        e = place(document.createElement("div"), c, "listbox");
        e.setAttribute("role", "listbox");
        break;
      case "listview":
        e = place(document.createElement("div"), c, "listview");
        e.appendChild(document.createElement("table"));
        break;
      default:
        e = place(document.createElement("div"), c);
    }
    e.dataset.id = c.id;
    root.appendChild(e);
    if (c.id !== -1) controls.set(c.id, e);
    else update(r, c, e);
  }
  return { root, controls };
}

function update(resource, c, e) {
  const disabled = !c.enabled;
  e.classList.toggle("disabled", disabled);
  switch (c.kind) {
    case "group":
      e.firstChild.textContent = c.text;
      break;
    case "static":
      if (!(c.styles & S.hidden)) e.textContent = c.text;
      break;
    case "edit":
      e.disabled = disabled;
      // What the user is typing is not overwritten by the echo of an earlier keystroke.
      if (document.activeElement !== e && e.value !== c.text) e.value = c.text;
      break;
    case "button":
      e.textContent = c.text;
      e.disabled = disabled;
      break;
    case "check":
      e.firstChild.checked = !!c.checked;
      e.firstChild.disabled = disabled;
      e.lastChild.textContent = c.text;
      break;
    case "listbox":
      updateListBox(resource, c, e);
      break;
    case "listview":
      updateListView(resource, c, e);
      break;
  }
}

function updateListBox(resource, c, e) {
  const items = c.items || [];
  while (e.children.length > items.length) e.lastChild.remove();
  items.forEach((text, i) => {
    let item = e.children[i];
    if (!item) {
      item = e.appendChild(document.createElement("div"));
      item.className = "item";
      item.addEventListener("click", () => act(resource, "select", c.id, { index: i }));
      item.addEventListener("dblclick", () => act(resource, "doubleClick", c.id, { index: i }));
    }
    item.textContent = text;
    item.classList.toggle("selected", i === c.selected);
  });
}

// The part of a running transfer that is done, from the row's typed values: drawn as a bar
// behind its Status text; -1 for a row without one (not running, or no size announced).
function progressOf(row) {
  const progress = row.values && row.values.progress;
  if (!progress || progress.percent === null || progress.percent === undefined) return -1;
  return Math.max(0, Math.min(100, progress.percent));
}

function updateListView(resource, c, e) {
  const table = c.table;
  if (!table) return;
  const t = e.firstChild;
  const key = JSON.stringify(table);
  if (t.dataset.key === key) return;
  t.dataset.key = key;
  t.textContent = "";
  const colgroup = t.appendChild(document.createElement("colgroup"));
  const head = t.appendChild(document.createElement("thead")).appendChild(document.createElement("tr"));
  table.columns.forEach((column, i) => {
    colgroup.appendChild(document.createElement("col")).style.width = column.share * 100 + "%";
    const th = head.appendChild(document.createElement("th"));
    th.textContent = column.title;
    if (c.styles & S.clickableHeaders) {
      th.classList.add("clickable");
      th.addEventListener("click", () => act(resource, "header", c.id, { index: i }));
    }
    if (resource === 104 && table.sortColumn === i) {
      th.classList.add("sorted", table.sortDirection < 0 ? "down" : "up");
    }
  });
  const body = t.appendChild(document.createElement("tbody"));
  const multi = !!(c.styles & S.multiSelect);
  table.rows.forEach((row, r) => {
    const tr = body.appendChild(document.createElement("tr"));
    tr.classList.toggle("selected", row.selected);
    const done = progressOf(row);
    row.cells.forEach((text, column) => {
      const td = tr.appendChild(document.createElement("td"));
      td.textContent = text;
      td.title = text;
      if (done >= 0 && row.values.progress.column === column) {
        td.classList.add("progress");
        td.style.backgroundImage = "linear-gradient(90deg, #8fd18f " + done + "%, transparent " + done + "%)";
      }
    });
    tr.addEventListener("click", (event) => {
      let rows = [r];
      if (multi && (event.ctrlKey || event.metaKey)) {
        rows = table.rows.map((x, i) => i).filter((i) => (i === r) !== table.rows[i].selected);
      }
      act(resource, "rows", c.id, { rows });
    });
    tr.addEventListener("dblclick", () => act(resource, "doubleClick", c.id, { index: r }));
  });
}

// Draws the dialogs given (those that changed); the others stay as they are.
function render(dialogs) {
  const desk = $("desk");
  const main = dialogs.find((d) => d.resource === 101);
  if (main) {
    document.title = main.caption || "tessorin";
    $("title").textContent = main.caption || "tessorin";
    desk.style.width = main.width * DX + "px";
    desk.style.height = main.height * DY + "px";
  }
  for (const dialog of dialogs) {
    let view = built.get(dialog.resource);
    if (!view) {
      view = build(dialog);
      built.set(dialog.resource, view);
      desk.appendChild(view.root);
    }
    view.root.classList.toggle("hidden", !dialog.visible && dialog.resource !== 101);
    view.root.style.left = dialog.x * DX + "px";
    view.root.style.top = dialog.y * DY + "px";
    for (const c of dialog.controls) {
      const e = view.controls.get(c.id);
      if (e) update(dialog.resource, c, e);
    }
  }
}

async function boot() {
  $("login").addEventListener("submit", login);
  $("logout").addEventListener("click", logout);
  try {
    const session = await (await fetch("/api/session", { credentials: "same-origin" })).json();
    if (session.loggedIn) {
      csrf = session.csrf;
      start();
      return;
    }
  } catch (error) { /* shown as the login */ }
  showLogin("");
}

document.addEventListener("DOMContentLoaded", boot);
