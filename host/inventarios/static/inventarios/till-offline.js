// Selling without a connection to the shop. The till keeps in IndexedDB what a cashier needs:
// the catalogue (codes, names, prices and price-list entries, each price with the shop's proof
// that it is the catalogue's, stock as last seen), refreshed a page at a time while online, and
// the queue of sales taken while the shop could not be reached. A queued sale keeps its key; it
// is sent in the order it was taken as soon as the shop answers again (also on the next load of
// the page), and the shop stores it once and numbers it. The page shows a provisional ticket
// marked PENDIENTE for it: fiscal numbers are only ever drawn by the shop.
"use strict";

window.tillOffline = (function () {
  const settings = JSON.parse(document.getElementById("till-settings").textContent);
  const PAGE = 500, REFRESH_EVERY = 10 * 60 * 1000, RETRY_EVERY = 5000, SCAN = 3000, FOUND = 20, SENT_KEPT = 20;
  let database = null, refreshing = false, draining = false, onStatus = null;
  const status = { waiting: 0, refused: [], sent: [], reachable: navigator.onLine, refreshed: null, message: "" };

  // --- IndexedDB, as promises ---------------------------------------------------------------
  function opened() {
    if (database) return database;
    database = new Promise((resolve, reject) => {
      const request = indexedDB.open("caja", 1);
      request.onupgradeneeded = () => {
        const db = request.result;
        const products = db.createObjectStore("products", { keyPath: "id" });
        products.createIndex("code", "code");
        products.createIndex("words", "words", { multiEntry: true });
        products.createIndex("sweep", "sweep");
        db.createObjectStore("meta", { keyPath: "name" });
        db.createObjectStore("queue", { keyPath: "seq", autoIncrement: true }).createIndex("key", "key", { unique: true });
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    return database;
  }
  function done(request) {
    return new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }
  function finished(transaction) {
    return new Promise((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    });
  }
  async function store(name, mode) {
    return (await opened()).transaction(name, mode || "readonly").objectStore(name);
  }
  async function meta(name) {
    return (await done((await store("meta")).get(name))) || null;
  }
  async function setMeta(record) {
    const objects = await store("meta", "readwrite");
    await done(objects.put(record));
  }

  // --- the catalogue ------------------------------------------------------------------------
  // Words of a name, lower case and without accents, for the offline search.
  function words(text) {
    return String(text).normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase()
      .split(/[^a-z0-9ñ]+/).filter(Boolean);
  }
  function record(product, sweep) {
    return Object.assign({}, product, { words: words(product.name), sweep });
  }

  async function remember(products, sweep) {
    if (!products.length) return;
    if (sweep === undefined) sweep = ((await meta("catalogue")) || { sweep: 1 }).sweep;
    const transaction = (await opened()).transaction("products", "readwrite");
    const objects = transaction.objectStore("products");
    for (const product of products) objects.put(record(product, sweep));
    await finished(transaction);
  }

  // The whole catalogue, one page after another in the order of the products' ids; a sweep that
  // reaches the end forgets what it did not see (products deleted meanwhile) and starts over
  // REFRESH_EVERY later. A sweep cut short carries on from its last page.
  async function refresh() {
    if (refreshing) return;
    refreshing = true;
    try {
      let catalogue = (await meta("catalogue")) || { name: "catalogue", sweep: 1, next: 0, started: null, refreshed: null };
      status.refreshed = catalogue.refreshed;
      if (catalogue.next === 0 && catalogue.refreshed && Date.now() - Date.parse(catalogue.refreshed) < REFRESH_EVERY) return;
      for (;;) {
        let response;
        try {
          response = await fetch(settings.catalogue_url + "?despues=" + catalogue.next + "&cuantos=" + PAGE,
                                 { credentials: "same-origin" });
        } catch (error) {
          reachable(false);
          return;
        }
        if (!response.ok || response.redirected) return;
        if (!status.reachable) reachable(true);
        const page = await response.json();
        if (catalogue.next === 0) catalogue.started = page.at;
        await remember(page.products, catalogue.sweep);
        await setMeta({ name: "settings", settings: page.settings });
        if (page.next === null) {
          await forgetOtherSweeps(catalogue.sweep);
          catalogue = { name: "catalogue", sweep: catalogue.sweep + 1, next: 0, started: null, refreshed: catalogue.started };
          await setMeta(catalogue);
          status.refreshed = catalogue.refreshed;
          // The kept page carries the rate and payment types of now.
          fetch(settings.page_url, { credentials: "same-origin" }).catch(() => {});
          announce();
          return;
        }
        catalogue.next = page.next;
        await setMeta(catalogue);
      }
    } catch (error) {
      // Carried on with the next refresh.
    } finally {
      refreshing = false;
    }
  }

  async function forgetOtherSweeps(sweep) {
    const transaction = (await opened()).transaction("products", "readwrite");
    const index = transaction.objectStore("products").index("sweep");
    for (const range of [IDBKeyRange.upperBound(sweep, true), IDBKeyRange.lowerBound(sweep, true)]) {
      const keys = await done(index.getAllKeys(range));
      for (const key of keys) transaction.objectStore("products").delete(key);
    }
    await finished(transaction);
  }

  // A product by its code (exact, then the codes that start with what was typed), or by the words
  // of its name (each word typed starts a word of the name), as the shop's own search finds them.
  async function find(text) {
    const typed = text.trim();
    if (!typed) return [];
    const objects = await store("products");
    const found = new Map();
    for (const product of await done(objects.index("code").getAll(typed, FOUND))) found.set(product.id, product);
    const codes = IDBKeyRange.bound(typed, typed + "\uffff");
    for (const product of await done(objects.index("code").getAll(codes, FOUND))) found.set(product.id, product);
    const wanted = words(typed);
    if (wanted.length && found.size < FOUND) {
      // Walked from the word typed that starts the fewest names.
      const range = (word) => IDBKeyRange.bound(word, word + "\uffff");
      const counts = await Promise.all(wanted.map((word) => done(objects.index("words").count(range(word)))));
      const rarest = wanted[counts.indexOf(Math.min(...counts))];
      const named = [];
      let seen = 0;
      await new Promise((resolve, reject) => {
        const cursor = objects.index("words").openCursor(range(rarest));
        cursor.onerror = () => reject(cursor.error);
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at || ++seen > SCAN) { resolve(); return; }
          const product = at.value;
          if (!found.has(product.id) && !named.some((p) => p.id === product.id) &&
              wanted.every((word) => product.words.some((w) => w.startsWith(word)))) named.push(product);
          at.continue();
        };
      });
      named.sort((a, b) => a.name.localeCompare(b.name, "es") || a.id - b.id);
      for (const product of named) if (found.size < FOUND) found.set(product.id, product);
    }
    return [...found.values()];
  }

  // --- the queue ----------------------------------------------------------------------------
  function proofOf(line) {
    const entry = line.product.entries.find((e) => e.id === line.entry);
    return entry ? entry.proof : line.product.proof;
  }

  // The till's lines of an order sent before a reload, from the catalogue kept.
  async function linesOf(order) {
    const objects = await store("products");
    const lines = [];
    for (const line of order.lines) {
      const product = await done(objects.get(line.product));
      lines.push({ product: product || { id: line.product, name: "Producto " + line.product, entries: [] },
                   entry: line.entry, quantity: line.quantity });
    }
    return lines;
  }

  // Keeps a completed sale the shop did not answer for, with its key, and takes its units out of
  // the stock the till last saw. `order` is what the till posts, `lines` the till's lines (with
  // the products as shown) and `shown` what the ticket prints; both null for a sale the tab was
  // sending when it was reloaded.
  async function keep(order, lines, shown) {
    const catalogue = (await meta("catalogue")) || {};
    lines = lines || await linesOf(order);
    const body = Object.assign({}, order, {
      offline: { taken: new Date().toISOString(), refreshed: catalogue.refreshed || null, cashier: settings.cashier || "",
                 lines: lines.map((line) => ({ proof: proofOf(line) || null })) },
    });
    shown = shown || { lines: [], total: "", total_mc: "", payments: [], change: "" };
    const sale = { key: order.key, body, shown, state: "waiting", reason: "" };
    const queue = await store("queue", "readwrite");
    const existing = await done(queue.index("key").get(order.key));
    if (!existing) await done(queue.add(sale));
    await takeFromStock(lines.map((line, index) => ({ product: line.product, quantity: order.lines[index].quantity })));
    await count();
    return sale;
  }

  // Exact decimals as integers of millionths, as the till counts them.
  function millionths(text) {
    const match = /^(-?)(\d*)(?:[.,](\d{0,6})\d*)?$/.exec(String(text).trim());
    if (!match) return 0n;
    const units = BigInt(match[2] || "0") * 1000000n + BigInt((match[3] || "").padEnd(6, "0"));
    return match[1] ? -units : units;
  }
  function decimalText(units) {
    const negative = units < 0n, digits = (negative ? -units : units).toString().padStart(7, "0");
    const part = digits.slice(-6).replace(/0+$/, "");
    return (negative ? "-" : "") + digits.slice(0, -6) + (part ? "." + part : "");
  }

  // `lines`: each line's product as the till showed it and its quantity as posted (a decimal text).
  async function takeFromStock(lines) {
    const transaction = (await opened()).transaction("products", "readwrite");
    const objects = transaction.objectStore("products");
    for (const line of lines) {
      if (!line.product.moves_stock) continue;
      const request = objects.get(line.product.id);
      request.onsuccess = () => {
        const product = request.result;
        if (!product) return;
        product.stock = decimalText(millionths(product.stock) - millionths(line.quantity));
        objects.put(product);
      };
    }
    await finished(transaction);
  }

  async function queued() {
    return done((await store("queue")).getAll());
  }

  async function count() {
    const all = await queued();
    status.waiting = all.filter((sale) => sale.state === "waiting").length;
    status.refused = all.filter((sale) => sale.state === "refused");
    announce();
    return status.waiting;
  }

  function csrf() {
    const cookie = document.cookie.split("; ").find((part) => part.startsWith("csrftoken="));
    return cookie ? decodeURIComponent(cookie.slice("csrftoken=".length))
                  : document.querySelector("[name=csrfmiddlewaretoken]").value;
  }

  // Sends the waiting sales in the order they were taken, each with its key: a sale the shop
  // already stored (its answer was lost) comes back as that sale, never a second one. A sale the
  // shop refuses stays in the queue with the shop's reason; anything else (no connection, the
  // login ended, the shop busy) leaves the rest for the next try.
  async function drain() {
    if (draining) return;
    draining = true;
    try {
      for (const sale of await queued()) {
        if (sale.state !== "waiting") continue;
        let response;
        try {
          response = await fetch(settings.sell_url, {
            method: "POST", credentials: "same-origin",
            headers: { "Content-Type": "application/json", "X-CSRFToken": csrf() },
            body: JSON.stringify(sale.body),
          });
        } catch (error) {
          reachable(false);
          return;
        }
        let answer = {};
        try { answer = await response.json(); } catch (error) { answer = {}; }
        if (response.redirected) { reachable(true, "La sesión terminó: inicie sesión para enviar las ventas pendientes"); return; }
        if (response.ok && answer.receipt) {
          const objects = await store("queue", "readwrite");
          await done(objects.delete(sale.seq));
          status.sent = [...status.sent, { key: sale.key, receipt: answer.receipt, total: sale.shown.total }].slice(-SENT_KEPT);
          await setMeta({ name: "sent", sales: status.sent });
          ticketAnswered(sale.key, answer.receipt, "");
          reachable(true);
          await count();
          continue;
        }
        if ((response.status === 400 || response.status === 409) && answer.error && !answer.pending) {
          sale.state = "refused";
          sale.reason = answer.error;
          sale.code = answer.code || "";
          const objects = await store("queue", "readwrite");
          await done(objects.put(sale));
          ticketAnswered(sale.key, null, sale.reason, sale.code);
          reachable(true);
          await count();
          continue;
        }
        // The shop is busy with this key, or failed: the same key goes again later.
        reachable(true, answer.error || "La tienda no pudo guardar las ventas pendientes (error " + response.status + ")");
        return;
      }
    } finally {
      draining = false;
      await count();
    }
  }

  async function retry(key) {
    const objects = await store("queue", "readwrite");
    const sale = await done(objects.index("key").get(key));
    if (!sale) return;
    sale.state = "waiting";
    sale.reason = "";
    await done(objects.put(sale));
    await count();
    drain();
  }

  function reachable(yes, message) {
    status.reachable = yes;
    status.message = message || "";
    announce();
  }

  // Whether a new sale goes straight to the queue: the browser knows it is offline, or sales
  // taken earlier still wait (a sale is never numbered before one taken before it).
  async function goesToQueue() {
    return !navigator.onLine || (await count()) > 0;
  }

  function announce() {
    if (onStatus && document.body) onStatus(status);
  }

  window.addEventListener("online", () => { reachable(true); drain(); refresh(); });
  window.addEventListener("offline", () => reachable(false));
  setInterval(() => { if (status.waiting) drain(); }, RETRY_EVERY);
  setInterval(() => { if (navigator.onLine) refresh(); }, REFRESH_EVERY / 4);

  if ("serviceWorker" in navigator && settings.worker_url) {
    navigator.serviceWorker.register(settings.worker_url, { scope: settings.page_url }).catch(() => {});
  }

  async function start() {
    status.sent = ((await meta("sent")) || { sales: [] }).sales;
    await count();
    await drain();
    await refresh();
  }

  // --- what the cashier sees ----------------------------------------------------------------
  const STYLE = `
    .offline-status { border: 1px solid #b58900; background: #fff8e1; padding: .4em .8em; margin: .5em 0;
                      position: sticky; top: 0; z-index: 1; }
    .offline-status .refused { color: #a00; }
    .pending-ticket { border: 2px dashed #a00; padding: 1em; margin: 1em 0; max-width: 32em; background: #fff; }
    .pending-ticket h2 { color: #a00; letter-spacing: .2em; }
    @media print {
      body.pending-open nav, body.pending-open main > :not(.pending-ticket), .pending-ticket .actions { display: none !important; }
      .pending-ticket { border: none; margin: 0; }
    }`;

  function element(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === "text") node.textContent = value;
      else node.setAttribute(name, value);
    }
    node.append(...children);
    return node;
  }
  const when = (iso) => (iso ? new Date(iso).toLocaleString("es-VE", { dateStyle: "short", timeStyle: "short" }) : "nunca");

  function showStatus() {
    let box = document.getElementById("offline-status");
    if (!box) {
      box = element("div", { id: "offline-status", class: "offline-status no-print", role: "status" });
      const title = document.querySelector("main h1");
      if (title) title.after(box); else document.body.prepend(box);
    }
    box.replaceChildren();
    if (!status.reachable) {
      box.append(element("p", { id: "offline-line", text: "Sin conexión con la tienda: se vende con el catálogo " +
        "guardado en esta caja (actualizado " + when(status.refreshed) + "). Las ventas quedan pendientes y se " +
        "envían solas al volver la conexión." }));
    }
    if (status.waiting) {
      box.append(element("p", {}, element("strong", { id: "pending-count", "data-count": String(status.waiting),
        text: status.waiting === 1 ? "1 venta por enviar" : status.waiting + " ventas por enviar" }),
        " a la tienda"));
    }
    if (status.message) box.append(element("p", { id: "offline-message", text: status.message }));
    for (const sale of status.refused) {
      const again = element("button", { type: "button", class: "retry", text: "Reintentar" });
      again.addEventListener("click", () => retry(sale.key));
      box.append(element("p", { class: "refused", "data-key": sale.key, "data-code": sale.code || "" },
        "La tienda no guardó la venta de " + sale.shown.total + " tomada el " + when(sale.body.offline.taken) +
        ": " + sale.reason + " (sigue en esta caja) ", again));
    }
    if (status.sent.length) {
      const list = element("ul", { id: "sent-receipts" });
      for (const sale of status.sent) {
        list.append(element("li", {}, "Venta de " + sale.total + " guardada y numerada: ",
          element("a", { href: sale.receipt, target: "_blank", rel: "noopener", text: "abrir su recibo" })));
      }
      const hide = element("button", { type: "button", id: "hide-sent", text: "Ocultar" });
      hide.addEventListener("click", async () => { status.sent = []; await setMeta({ name: "sent", sales: [] }); announce(); });
      box.append(element("p", {}, "Ventas tomadas sin conexión, ya enviadas a la tienda: ", hide), list);
    }
    box.hidden = !box.childElementCount;
  }

  function showTicket(sale) {
    const shown = sale.shown;
    const rows = shown.lines.map((line) => element("tr", {},
      element("td", { class: "num", text: line.quantity }), element("td", { text: line.name }),
      element("td", { class: "num", text: line.price }), element("td", { class: "num", text: line.total })));
    const payments = shown.payments.map((payment) => element("li", { text: payment.type + ": " + payment.tendered }));
    const print = element("button", { type: "button", id: "print-pending", text: "Imprimir" });
    print.addEventListener("click", () => window.print());
    const next = element("button", { type: "button", id: "next-sale", text: "Nueva venta" });
    next.addEventListener("click", () => window.location.reload());
    const ticket = element("article", { id: "pending-ticket", class: "pending-ticket", "data-key": sale.key },
      element("h2", { text: "PENDIENTE" }),
      element("p", { text: "Venta tomada sin conexión con la tienda, sin número fiscal: la tienda la guarda y " +
        "la numera cuando vuelva la conexión. Este ticket no es una factura." }),
      element("p", { text: when(sale.body.offline.taken) + " · clave " + sale.key.slice(0, 8) }),
      element("table", {}, element("tbody", {}, ...rows)),
      element("p", {}, "Total ", element("strong", { id: "pending-total", text: shown.total }), " = " + shown.total_mc),
      element("ul", {}, ...payments),
      element("p", { text: "Vuelto " + shown.change }),
      element("div", { class: "actions" }, print, next));
    document.querySelector("main").append(ticket);
    document.body.classList.add("pending-open");
    ticket.scrollIntoView();
    next.focus();
  }

  // The ticket still on screen of a sale the shop has now answered: its fiscal receipt opens, as
  // it does for a sale answered at once; a refusal is written on the ticket.
  function ticketAnswered(key, receipt, reason, code) {
    const ticket = document.querySelector("#pending-ticket[data-key='" + key + "']");
    if (!ticket) return;
    if (receipt) { window.location.assign(receipt); return; }
    ticket.querySelector("h2").after(element("p", { class: "answered", "data-code": code || "",
      text: "La tienda no guardó esta venta: " + reason + ". Sigue en esta caja." }));
  }

  async function keepAndShow(order, lines, shown) {
    const sale = await keep(order, lines, shown);
    showTicket(sale);
    drain();
  }

  document.head.append(element("style", { text: STYLE }));
  onStatus = showStatus;

  return { find, remember, keepAndShow, drain, retry, goesToQueue, queued, status, ready: start() };
})();
