// The tessorin web interface: draws the servent's own dialogs (the main window and its six
// views) from their data, and passes every click and key through the servent's dialog calls.
"use strict";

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
      // The lists' rows come from their delta feeds (see updateListView), not with the dialogs.
      const response = await api("/api/ui?rows=0&since=" + generation);
      if (!response.ok) throw new Error("status " + response.status);
      const changes = await response.json();
      generation = changes.generation;
      render(changes.dialogs);
      $("state").textContent = "";
    } catch (error) {
      if (!polling) return;
      $("state").textContent = "No answer from the servent; trying again...";
      generation = 0;  // the servent may have started again: everything anew
      for (const e of document.querySelectorAll(".listview")) e.feedHave = 0;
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

// Controls flow in rows (see layout()); a control keeps its template width as its basis, in
// dialog units that follow the page's font size (--du), so the browser's zoom scales it all.
function place(element, control, kindClass) {
  element.classList.add("control");
  if (kindClass) element.classList.add(kindClass);
  element.style.setProperty("--w", control.w);
  element.style.setProperty("--h", control.h);
  if (control.styles & S.hidden) element.hidden = true;
  return element;
}

// The controls of a dialog as nested rows: each control goes into the smallest group that
// holds it, and the members of one container form rows of controls whose vertical middles
// fall within the first one's height, left to right. Drawn as wrapping flex rows, the
// dialogs fill the window and reflow on a narrow one: lists and fields grow, buttons keep
// their size, labels are never cut (they wrap).
function layout(dialog, elements) {
  const inside = (a, b) => a !== b && a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w &&
    a.y + a.h <= b.y + b.h;
  const groups = dialog.controls.map((c, i) => i).filter((i) => dialog.controls[i].kind === "group");
  const parent = dialog.controls.map((c) => {
    let best = -1;
    for (const g of groups) {
      const box = dialog.controls[g];
      if (inside(c, box) && (best < 0 || dialog.controls[best].w * dialog.controls[best].h > box.w * box.h)) best = g;
    }
    return best;
  });
  const fill = (container, members) => {
    const order = members.slice().sort((a, b) => dialog.controls[a].y - dialog.controls[b].y ||
      dialog.controls[a].x - dialog.controls[b].x);
    const rows = [];
    for (const i of order) {
      const c = dialog.controls[i];
      const middle = c.y + c.h / 2;
      const row = rows.find((r) => middle >= r.top && middle < r.bottom);
      if (row) row.members.push(i);
      else rows.push({ top: c.y, bottom: c.y + c.h, members: [i] });
    }
    for (const row of rows) {
      const line = container.appendChild(document.createElement("div"));
      line.className = "row";
      row.members.sort((a, b) => dialog.controls[a].x - dialog.controls[b].x);
      let label = null;
      for (const i of row.members) {
        const e = elements[i];
        line.appendChild(e);
        const c = dialog.controls[i];
        // Accessible names come from the label before a control in its row, else its group.
        if (c.kind === "static" && !(c.styles & S.hidden)) {
          label = e;
        } else if (c.kind !== "group" && c.kind !== "check" && c.kind !== "button") {
          const by = label || (parent[i] >= 0 ? elements[parent[i]].firstChild : null);
          if (by) {
            if (!by.id) by.id = "l" + dialog.resource + "-" + i;
            e.setAttribute("aria-labelledby", by.id);
          }
        }
        if (c.kind === "group") fill(e, dialog.controls.map((x, k) => k).filter((k) => parent[k] === i));
      }
    }
  };
  fill(elements.root, dialog.controls.map((c, i) => i).filter((i) => parent[i] < 0));
}

function build(dialog) {
  const root = document.createElement("div");
  root.className = "dialog";
  root.dataset.resource = dialog.resource;
  const controls = new Map();
  const elements = [];
  const r = dialog.resource;
  for (const c of dialog.controls) {
    let e;
    switch (c.kind) {
      case "group":
        e = place(document.createElement("fieldset"), c, "group");
        e.appendChild(document.createElement("legend")).className = "legend";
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
        e.addEventListener("input", () => {
          e.dataset.typed = e.value;
          act(r, "type", c.id, { text: e.value });
        });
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
        if (r === 106 && c.id === DOWNLOAD_DIRECTORY) {
          e = place(document.createElement("input"), c, "directory");
          e.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              setDownloadDirectory(e);
            }
          });
          e.addEventListener("change", () => setDownloadDirectory(e));
          break;
        }
        e = place(document.createElement("button"), c);
        // A page cannot open a file on the servent's machine: the status line says where it is.
        if (r === 104 && c.id === SEARCH_OPEN) e.hidden = true;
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
        e.tabIndex = 0;
        e.addEventListener("keydown", (event) => listBoxKey(r, c, e, event));
        break;
      case "combo":
        e = place(document.createElement("select"), c, "combo");
        e.addEventListener("change", () => act(r, "select", c.id, { index: e.selectedIndex }));
        break;
      case "listview":
        e = place(document.createElement("div"), c, "listview");
        e.appendChild(document.createElement("table"));
        e.tabIndex = 0;
        e.setAttribute("role", "grid");
        e.addEventListener("keydown", (event) => listViewKey(r, c, e, event));
        break;
      default:
        e = place(document.createElement("div"), c);
    }
    e.dataset.id = c.id;
    e.dataset.kind = c.kind;
    elements.push(e);
    if (c.id !== -1) controls.set(c.id, e);
    else update(r, c, e);
  }
  elements.root = root;
  layout(dialog, elements);
  return { root, controls };
}

// The search view's Open, for a file found downloaded already.
const SEARCH_OPEN = 1076;

// The download directory, typed: the desktop chooses it with a dialog, the page sends the
// path (an existing directory, by its absolute path) and shows a refusal.
const DOWNLOAD_DIRECTORY = 1019;
async function setDownloadDirectory(e) {
  if (e.dataset.sent === e.value) return;
  e.dataset.sent = e.value;
  try {
    const response = await api("/api/settings", { downloadDirectory: e.value });
    e.setAttribute("aria-invalid", response.ok ? "false" : "true");
    $("state").textContent = response.ok ? "" : "No such directory: " + e.value;
  } catch (error) { /* the poll reports a lost servent */ }
}

// Keys on a list box: the arrows move the selection, Enter opens the entry.
function listBoxKey(resource, c, e, event) {
  const count = e.children.length;
  if (!count) return;
  let index = Math.max(0, Number(e.dataset.selected));
  if (event.key === "ArrowDown" || event.key === "ArrowRight") index = Math.min(count - 1, index + 1);
  else if (event.key === "ArrowUp" || event.key === "ArrowLeft") index = Math.max(0, index - 1);
  else if (event.key === "Home") index = 0;
  else if (event.key === "End") index = count - 1;
  else if (event.key === "Enter") {
    act(resource, "doubleClick", c.id, { index });
    return;
  } else return;
  event.preventDefault();
  e.dataset.selected = index;
  act(resource, "select", c.id, { index });
}

// Keys on a list view: the arrows move the cursor row (selecting it alone), Space adds it to
// or takes it from a multiple selection, Enter opens it, Home and End go to the ends.
function listViewKey(resource, c, e, event) {
  const rows = e.rows || [];
  if (!rows.length) return;
  const count = rows.length;
  let cursor = Number.isInteger(e.cursor) ? e.cursor : rows.findIndex((row) => row.selected);
  const page = Math.max(1, Math.floor(e.clientHeight / 24) - 1);
  let moved = cursor;
  switch (event.key) {
    case "ArrowDown": moved = Math.min(count - 1, cursor + 1); break;
    case "ArrowUp": moved = Math.max(0, cursor - 1); break;
    case "PageDown": moved = Math.min(count - 1, cursor + page); break;
    case "PageUp": moved = Math.max(0, cursor - page); break;
    case "Home": moved = 0; break;
    case "End": moved = count - 1; break;
    case " ": {
      event.preventDefault();
      if (cursor < 0) return;
      const chosen = rows.map((x, i) => i).filter((i) => (i === cursor) !== rows[i].selected);
      act(resource, "rows", c.id, { rows: c.styles & S.multiSelect ? chosen : [cursor] });
      return;
    }
    case "Enter":
      event.preventDefault();
      if (cursor >= 0) act(resource, "doubleClick", c.id, { index: cursor });
      return;
    default:
      return;
  }
  event.preventDefault();
  if (moved < 0) moved = 0;
  e.cursor = moved;
  act(resource, "rows", c.id, { rows: [moved] });
  // Keep the cursor row in view, then draw what is in view.
  const rowHeight = e.rowHeight || 24;
  const head = e.firstChild.tHead ? e.firstChild.tHead.offsetHeight : 0;
  const top = head + moved * rowHeight;
  if (top - head < e.scrollTop) e.scrollTop = top - head;
  else if (top + rowHeight > e.scrollTop + e.clientHeight) e.scrollTop = top + rowHeight - e.clientHeight;
  drawRows(resource, c, e);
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
      // What the user is typing is not overwritten by the echo of an earlier keystroke; a
      // field the servent emptied (the host added) is emptied even while it has the focus.
      if (document.activeElement !== e && e.value !== c.text) e.value = c.text;
      else if (c.text === "" && e.value !== "" && e.dataset.typed === e.value) e.value = "";
      break;
    case "button":
      if (e.tagName === "INPUT") {
        if (document.activeElement !== e) e.value = c.text;
        e.disabled = disabled;
        break;
      }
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
    case "combo":
      updateCombo(c, e);
      break;
    case "listview":
      updateListView(resource, c, e);
      break;
  }
}

function updateListBox(resource, c, e) {
  const items = c.items || [];
  e.dataset.selected = c.selected;
  while (e.children.length > items.length) e.lastChild.remove();
  items.forEach((text, i) => {
    let item = e.children[i];
    if (!item) {
      item = e.appendChild(document.createElement("div"));
      item.className = "item";
      item.setAttribute("role", "option");
      item.addEventListener("click", () => act(resource, "select", c.id, { index: i }));
      item.addEventListener("dblclick", () => act(resource, "doubleClick", c.id, { index: i }));
    }
    item.textContent = text;
    item.classList.toggle("selected", i === c.selected);
    item.setAttribute("aria-selected", i === c.selected ? "true" : "false");
  });
}

// A drop-down list: its entries and the one chosen, as the servent holds them.
function updateCombo(c, e) {
  const items = c.items || [];
  e.disabled = !c.enabled;
  while (e.options.length > items.length) e.remove(e.options.length - 1);
  items.forEach((text, i) => {
    let option = e.options[i];
    if (!option) option = e.appendChild(document.createElement("option"));
    if (option.textContent !== text) option.textContent = text;
  });
  if (e.selectedIndex !== c.selected) e.selectedIndex = c.selected;
}

// The part of a running transfer that is done, from the row's typed values: drawn as a bar
// behind its Status text; -1 for a row without one (not running, or no size announced).
function progressOf(row) {
  const progress = row.values && row.values.progress;
  if (!progress || progress.percent === null || progress.percent === undefined) return -1;
  return Math.max(0, Math.min(100, progress.percent));
}

// A list view: its columns and sort come with the dialog, its rows from the list's delta
// feed, asked whenever the dialog names a newer generation of it than the page has.
function updateListView(resource, c, e) {
  const table = c.table;
  if (!table) return;
  const t = e.firstChild;
  e.table = table;
  if (table.rows) e.rows = table.rows;
  else if (!e.rows) e.rows = [];
  if (table.feed && table.feedGeneration !== e.feedHave) fetchRows(resource, c, e, table.feed);
  const key = JSON.stringify([table.columns, table.sortColumn, table.sortDirection]);
  if (t.dataset.key === key) {
    if (table.rows) drawRows(resource, c, e);
    return;
  }
  t.dataset.key = key;
  t.textContent = "";
  const colgroup = t.appendChild(document.createElement("colgroup"));
  const head = t.appendChild(document.createElement("thead")).appendChild(document.createElement("tr"));
  table.columns.forEach((column, i) => {
    colgroup.appendChild(document.createElement("col")).style.width = column.share * 100 + "%";
    const th = head.appendChild(document.createElement("th"));
    th.textContent = column.title;
    if (column.toolTip) th.title = column.toolTip;
    if (c.styles & S.clickableHeaders) {
      th.classList.add("clickable");
      th.tabIndex = 0;
      th.setAttribute("role", "columnheader button");
      th.addEventListener("click", () => act(resource, "header", c.id, { index: i }));
      th.addEventListener("keydown", (event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          event.stopPropagation();
          act(resource, "header", c.id, { index: i });
        }
      });
    }
    if (resource === 104 && table.sortColumn === i) {
      th.classList.add("sorted", table.sortDirection < 0 ? "down" : "up");
    }
  });
  t.appendChild(document.createElement("tbody"));
  if (!e.sizer) {
    e.sizer = e.appendChild(document.createElement("div"));
    e.sizer.className = "sizer";
    e.addEventListener("scroll", () => {
      if (!e.drawPending) {
        e.drawPending = true;
        requestAnimationFrame(() => { e.drawPending = false; drawRows(resource, c, e); });
      }
    });
  }
  drawRows(resource, c, e);
}

// The rows changed after the generation the page has: the whole table on the first call or
// after a reset, else the rows inserted and removed, in order, and the present content of
// the rows touched. One request at a time per list; a newer generation named meanwhile is
// asked for right after.
async function fetchRows(resource, c, e, feed) {
  if (e.fetching) {
    e.fetchAgain = true;
    return;
  }
  e.fetching = true;
  try {
    do {
      e.fetchAgain = false;
      const response = await api("/api/rows?table=" + feed + "&since=" + (e.feedHave || 0));
      if (!response.ok) throw new Error("status " + response.status);
      const answer = await response.json();
      if (answer.reset) {
        e.rows = answer.rows;
      } else {
        for (const [op, r] of answer.ops) {
          if (op === "insert") e.rows.splice(r, 0, { cells: [], selected: false });
          else e.rows.splice(r, 1);
        }
        for (const [r, row] of answer.rows) e.rows[r] = row;
      }
      e.feedHave = answer.generation;
      drawRows(resource, c, e);
    } while (e.fetchAgain);
  } catch (error) {
    e.feedHave = 0;  // asked anew, whole, with the next change (the poll reports a lost servent)
  } finally {
    e.fetching = false;
  }
}

// A virtual list: only the rows in view (and a few around them) are in the page; the table
// is moved down by the rows above them and a sizer stands for the rows below, so the list
// scrolls as if all were there. Redrawn on scrolling and whenever the rows change.
function drawRows(resource, c, e) {
  const rows = e.rows || [];
  const t = e.firstChild;
  const body = t.tBodies[0];
  if (!body) return;
  const count = rows.length;
  const rowHeight = e.rowHeight || 24;
  const head = t.tHead ? t.tHead.offsetHeight : 0;
  const first = Math.max(0, Math.floor((e.scrollTop - head) / rowHeight) - 10);
  const last = Math.min(count, first + Math.ceil((e.clientHeight || 600) / rowHeight) + 20);
  const multi = !!(c.styles & S.multiSelect);
  body.textContent = "";
  for (let r = first; r < last; ++r) {
    const row = rows[r];
    const tr = body.appendChild(document.createElement("tr"));
    tr.classList.toggle("selected", row.selected);
    tr.classList.toggle("cursor", e.cursor === r);
    tr.setAttribute("aria-selected", row.selected ? "true" : "false");
    const done = progressOf(row);
    const tips = (row.values && row.values.tips) || {};
    row.cells.forEach((text, column) => {
      const td = tr.appendChild(document.createElement("td"));
      td.textContent = text;
      td.title = tips[column] || text;
      if (done >= 0 && row.values.progress.column === column) {
        td.classList.add("progress");
        td.style.backgroundImage = "linear-gradient(90deg, var(--bar) " + done + "%, transparent " + done + "%)";
      }
    });
    tr.addEventListener("click", (event) => {
      let chosen = [r];
      if (multi && (event.ctrlKey || event.metaKey)) {
        chosen = rows.map((x, i) => i).filter((i) => (i === r) !== rows[i].selected);
      }
      e.cursor = r;
      act(resource, "rows", c.id, { rows: chosen });
    });
    tr.addEventListener("dblclick", () => act(resource, "doubleClick", c.id, { index: r }));
  }
  if (body.firstChild && body.firstChild.offsetHeight > 0) e.rowHeight = body.firstChild.offsetHeight;
  t.style.marginTop = first * rowHeight + "px";
  e.sizer.style.height = (count - last) * rowHeight + "px";
}

// Draws the dialogs given (those that changed); the others stay as they are.
function render(dialogs) {
  const desk = $("desk");
  const main = dialogs.find((d) => d.resource === 101);
  if (main) {
    document.title = main.caption || "tessorin";
    $("title").textContent = main.caption || "tessorin";
  }
  for (const dialog of dialogs) {
    let view = built.get(dialog.resource);
    if (!view) {
      view = build(dialog);
      built.set(dialog.resource, view);
      if (dialog.resource === 101) desk.prepend(view.root);
      else $("views").appendChild(view.root);
    }
    view.root.classList.toggle("hidden", !dialog.visible && dialog.resource !== 101);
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
