// The till: find products with the keyboard, take payments, and post the whole sale once.
// Amounts are worked out here only to show them as the cashier goes; the shop prices and
// settles the sale itself when it is stored, and the receipt shows what it stored.
"use strict";

(function () {
  const settings = JSON.parse(document.getElementById("till-settings").textContent);
  const $ = (id) => document.getElementById(id);
  const search = $("search"), results = $("results"), amountBox = $("amount"), typeBox = $("payment-type");
  const state = { lines: [], payments: [], found: [], highlighted: 0, query: "", busy: false };

  // Exact decimals, as integers of millionths: the page never shows a float's rounding.
  const SCALE = 1000000n;
  function parse(text) {
    const match = /^(-?)(\d*)(?:[.,](\d{0,6})\d*)?$/.exec(String(text).trim());
    if (!match || (match[2] === "" && !match[3])) return null;
    const units = BigInt(match[2] || "0") * SCALE + BigInt((match[3] || "").padEnd(6, "0"));
    return match[1] ? -units : units;
  }
  function divide(numerator, denominator) {  // rounded half to even
    if (denominator === 0n) return 0n;
    const sign = (numerator < 0n) !== (denominator < 0n) ? -1n : 1n;
    let n = numerator < 0n ? -numerator : numerator, d = denominator < 0n ? -denominator : denominator;
    let q = n / d, r = n % d;
    if (2n * r > d || (2n * r === d && q % 2n === 1n)) q += 1n;
    return sign * q;
  }
  const times = (a, b) => divide(a * b, SCALE);
  const over = (a, b) => divide(a * SCALE, b);
  function shown(units, places) {
    const step = 10n ** BigInt(6 - places);
    const value = divide(units, step);
    const negative = value < 0n, digits = (negative ? -value : value).toString().padStart(places + 1, "0");
    const whole = digits.slice(0, digits.length - places), part = digits.slice(digits.length - places);
    return (negative ? "-" : "") + whole + (places ? "," + part : "");
  }
  const bs = (units) => shown(units, settings.local_places) + " Bs";
  const usd = (units) => shown(units, settings.exchange_places) + " $";
  const rate = parse(settings.rate);
  const paymentType = (id) => settings.payment_types.find((kind) => kind.id === id);

  function refuse(text) {
    const line = $("refusal");
    line.textContent = text;
    line.hidden = !text;
  }

  function priceOf(line) {
    const entry = line.product.entries.find((e) => e.id === line.entry);
    return entry ? { local: parse(entry.price), exchange: parse(entry.price_mc) }
                 : { local: parse(line.product.price), exchange: parse(line.product.price_mc) };
  }

  function totals() {
    let local = 0n, exchange = 0n;
    for (const line of state.lines) {
      const quantity = parse(line.quantity) || 0n, price = priceOf(line);
      local += times(quantity, price.local);
      exchange += times(quantity, price.exchange);
    }
    return { local, exchange };
  }

  function worth(payment) {
    const kind = paymentType(payment.type), local = times(parse(payment.amount), parse(kind.rate));
    return { local, exchange: rate > 0n ? over(local, rate) : 0n };
  }

  function cell(text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function render() {
    const sum = totals();
    const body = document.querySelector("#lines tbody");
    body.replaceChildren();
    state.lines.forEach((line, index) => {
      const tr = document.createElement("tr"), price = priceOf(line), quantity = parse(line.quantity) || 0n;
      tr.append(cell(line.product.name + (line.product.code ? " (" + line.product.code + ")" : "")));
      const quantityCell = document.createElement("td"), box = document.createElement("input");
      box.className = "quantity"; box.value = line.quantity; box.inputMode = "decimal";
      box.setAttribute("aria-label", "Cantidad de " + line.product.name);
      box.addEventListener("change", () => { line.quantity = box.value; render(); });
      box.addEventListener("keydown", (event) => { if (event.key === "Enter") { line.quantity = box.value; render(); search.focus(); } });
      quantityCell.append(box);
      const priceCell = document.createElement("td"), list = document.createElement("select");
      list.className = "price-list";
      list.append(new Option("Catálogo", ""));
      for (const entry of line.product.entries) list.append(new Option(entry.name + " (" + bs(parse(entry.price)) + ")", entry.id));
      list.value = line.entry === null ? "" : String(line.entry);
      list.addEventListener("change", () => { line.entry = list.value ? Number(list.value) : null; render(); });
      priceCell.append(list);
      const removeCell = document.createElement("td"), remove = document.createElement("button");
      remove.type = "button"; remove.textContent = "Quitar";
      remove.addEventListener("click", () => { state.lines.splice(index, 1); render(); search.focus(); });
      removeCell.append(remove);
      tr.append(quantityCell, priceCell, cell(bs(price.local) + " = " + usd(price.exchange), "num"),
                cell(bs(times(quantity, price.local)), "num line-total"), cell(usd(times(quantity, price.exchange)), "num"),
                removeCell);
      body.append(tr);
    });

    let paid = 0n;
    const payments = document.querySelector("#payments tbody");
    payments.replaceChildren();
    state.payments.forEach((payment, index) => {
      const kind = paymentType(payment.type), value = worth(payment);
      const before = paid;
      paid += value.local;
      const change = paid > sum.local ? paid - (before > sum.local ? before : sum.local) : 0n;
      const tr = document.createElement("tr");
      const tendered = parse(payment.amount);
      const removeCell = document.createElement("td"), remove = document.createElement("button");
      remove.type = "button"; remove.textContent = "Quitar";
      remove.addEventListener("click", () => { state.payments.splice(index, 1); render(); amountBox.focus(); });
      removeCell.append(remove);
      tr.append(cell(kind.name), cell(kind.exchange ? usd(tendered) : bs(tendered), "num tendered"),
                cell(bs(value.local), "num"), cell(usd(value.exchange), "num"), cell(bs(change), "num change"),
                removeCell);
      payments.append(tr);
    });

    const owed = sum.local > paid ? sum.local - paid : 0n;
    $("rate").textContent = shown(rate, 2);
    $("total").textContent = bs(sum.local);
    $("total-mc").textContent = usd(sum.exchange);
    $("paid").textContent = bs(paid);
    $("owed").textContent = bs(owed) + " = " + usd(rate > 0n ? over(owed, rate) : 0n);
    $("change").textContent = bs(paid > sum.local ? paid - sum.local : 0n);
    state.owed = owed;
  }

  function showResults() {
    results.replaceChildren();
    state.found.forEach((product, index) => {
      const li = document.createElement("li");
      li.setAttribute("role", "option");
      li.className = index === state.highlighted ? "highlighted" : "";
      li.textContent = product.name + (product.code ? " · " + product.code : "") + " · " + bs(parse(product.price)) +
        " = " + usd(parse(product.price_mc)) + (product.moves_stock ? " · existencia " + shown(parse(product.stock), 0) : "") +
        (product.blocked ? " · bloqueado" : "");
      li.addEventListener("mousedown", (event) => { event.preventDefault(); state.highlighted = index; take(1n); });
      results.append(li);
    });
  }

  // Without a connection to the shop, the catalogue the till keeps (till-offline.js) answers.
  const offline = window.tillOffline;
  async function find(text) {
    let response;
    try {
      response = await fetch(settings.products_url + "?q=" + encodeURIComponent(text), { credentials: "same-origin" });
    } catch (error) {
      if (offline) return offline.find(text);
      throw new Error("Sin conexión con la tienda: no se pudo buscar el producto");
    }
    if (!response.ok || response.redirected) throw new Error("No se pudo buscar el producto");
    const products = (await response.json()).products;
    if (offline) offline.remember(products).catch(() => {});
    return products;
  }

  function splitQuantity(text) {
    const match = /^\s*(\d+(?:[.,]\d+)?)\s*\*\s*(.*)$/.exec(text);
    return match ? { quantity: match[1].replace(",", "."), query: match[2] } : { quantity: "1", query: text };
  }

  let pending = 0;
  search.addEventListener("input", () => {
    const { query } = splitQuantity(search.value), ticket = ++pending;
    if (!query.trim()) { state.found = []; showResults(); return; }
    setTimeout(async () => {
      if (ticket !== pending) return;
      try {
        const found = await find(query);
        if (ticket !== pending) return;
        state.found = found; state.highlighted = 0; state.query = query; showResults();
      } catch (error) { refuse(error.message); }
    }, 120);
  });

  function addLine(product, quantity) {
    if (product.blocked) { refuse(product.name + " está bloqueado y no se vende"); return; }
    const same = state.lines.find((line) => line.product.id === product.id && line.entry === null);
    if (same) same.quantity = shown((parse(same.quantity) || 0n) + parse(quantity), 6).replace(/,?0+$/, "");
    else state.lines.push({ product, quantity, entry: null });
    refuse("");
    render();
  }

  function take() {
    const product = state.found[state.highlighted];
    if (!product) return;
    addLine(product, splitQuantity(search.value).quantity);
    search.value = ""; state.found = []; pending++; showResults();
  }

  search.addEventListener("keydown", async (event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (!state.found.length) return;
      state.highlighted = (state.highlighted + (event.key === "ArrowDown" ? 1 : state.found.length - 1)) % state.found.length;
      showResults();
    } else if (event.key === "Escape") {
      search.value = ""; state.found = []; pending++; showResults();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const { quantity, query } = splitQuantity(search.value);
      if (!query.trim()) { amountBox.focus(); return; }
      // A scanner types the code and Enter at once: the list may not have caught up yet.
      if (state.query !== query || !state.found.length) {
        const ticket = ++pending;
        try { state.found = await find(query); } catch (error) { refuse(error.message); return; }
        if (ticket !== pending) return;
        state.query = query;
        const exact = state.found.findIndex((product) => product.code === query.trim());
        state.highlighted = exact >= 0 ? exact : 0;
      }
      if (!state.found.length) { refuse("Ningún producto con «" + query.trim() + "»"); return; }
      if (parse(quantity) === null || parse(quantity) <= 0n) { refuse("Cantidad no válida: " + quantity); return; }
      take();
    }
  });

  function addPayment() {
    const type = Number(typeBox.value), kind = paymentType(type);
    let text = amountBox.value.trim();
    if (!state.lines.length) { refuse("Agregue productos antes de cobrar"); return; }
    if (state.owed <= 0n) { refuse("La venta ya está pagada"); return; }
    if (!text) {  // Enter on an empty box pays what is still owed, in this payment type's unit, rounded up
      const places = kind.exchange ? settings.exchange_places : settings.local_places;
      const step = 10n ** BigInt(6 - places), owed = over(state.owed, parse(kind.rate));
      text = shown(((owed + step - 1n) / step) * step, places).replace(",", ".");
    }
    const amount = parse(text);
    if (amount === null || amount <= 0n) { refuse("Monto no válido: " + text); return; }
    state.payments.push({ type, amount: text.replace(",", ".") });
    amountBox.value = "";
    refuse("");
    render();
  }
  amountBox.addEventListener("keydown", (event) => {
    if (event.key === "Enter") { event.preventDefault(); addPayment(); }
  });

  // Every sale is sent under a key drawn when it starts, and stored once under it: a sale sent
  // again with its key (F9 twice, an answer lost on the way, a reload while it was being sent) is
  // answered with the sale first stored, and nothing more is stored. The page never says a sale
  // was not stored unless the shop said so; when an answer is lost it asks the shop about the key,
  // then shows the receipt or sends the same sale again.
  function newKey() {
    if (window.crypto.randomUUID) return window.crypto.randomUUID();
    // A till served over plain HTTP on the shop's network has no randomUUID: a version 4 UUID
    // from the same random source.
    const bytes = window.crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40; bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join("-");
  }
  state.key = newKey();
  const SENDING = "till-sending";  // the sale being sent, kept by the tab until the shop answered it
  const WAIT_FOR_ANSWER = 30000;  // ms before an answer not yet come is taken as lost
  const GIVE_UP_ASKING = 3;  // tries in a row that reach no shop before the sale waits in the till
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const csrf = () => document.querySelector("[name=csrfmiddlewaretoken]").value;

  function sending(body) {
    try {
      if (body) sessionStorage.setItem(SENDING, JSON.stringify(body));
      else sessionStorage.removeItem(SENDING);
    } catch (error) { /* storage refused (private mode): the sale is sent all the same */ }
  }

  async function ask(url, options) {
    const stop = new AbortController(), timer = setTimeout(() => stop.abort(), WAIT_FOR_ANSWER);
    try {
      const response = await fetch(url, { credentials: "same-origin", signal: stop.signal, ...options });
      let answer = {};
      try { answer = await response.json(); } catch (error) { answer = {}; }
      return { response, answer };
    } finally { clearTimeout(timer); }
  }

  const post = (body) => ask(settings.sell_url, {
    method: "POST", body: JSON.stringify(body),
    headers: { "Content-Type": "application/json", "X-CSRFToken": csrf() },
  });
  const storedUnder = (key) => ask(settings.sell_url + encodeURIComponent(key) + "/", { method: "GET" });

  function stored(answer) {
    sending(null);
    document.body.dataset.sending = "stored";
    window.location.assign(answer.receipt);
  }

  // Sends the sale until the shop answers it: stored (the receipt is shown), or refused by the
  // shop (its reason is shown, nothing was stored). Returns the refusal.
  async function send(body) {
    sending(body);
    let tries = 0, sendAgain = true, unreached = 0;
    for (;;) {
      let reply = null, unreachable = false;
      try {
        reply = sendAgain ? await post(body) : await storedUnder(body.key);
      } catch (error) {  // no answer: the network, a timeout, the shop down
        reply = null;
        unreachable = error.name !== "AbortError";
      }
      const response = reply && reply.response, answer = reply ? reply.answer : {};
      if (response && response.ok && answer.receipt) { stored(answer); return null; }
      if (response && !sendAgain && response.status === 404 && answer.stored === false) {
        sendAgain = true;  // nothing of it stored: the same sale, with the same key, once more
        continue;
      }
      if (response && response.redirected) {
        if (tries === 0) {  // the shop turned the sale away at its login, unread
          sending(null);
          return "La sesión terminó: inicie sesión de nuevo (no se guardó nada)";
        }
        // An answer was lost before: whether the sale is stored is still not known. The tab keeps
        // it, and asks again when the till is opened after the login.
        document.body.dataset.sending = "unknown";
        return "La sesión terminó: inicie sesión de nuevo y abra la caja; entonces se comprobará si la venta " +
               "quedó guardada (no la cobre de nuevo)";
      }
      if (response && response.status === 409 && answer.pending) {
        refuse(answer.error);
        await pause(1000 * (Number(response.headers.get("Retry-After")) || 2));
        sendAgain = false;
        continue;
      }
      if (response && response.status >= 400 && response.status < 500) {
        sending(null);
        return answer.error || "La caja no pudo guardar la venta (error " + response.status + "); no se guardó nada";
      }
      unreached = unreachable ? unreached + 1 : 0;
      if (unreached >= GIVE_UP_ASKING && offline) {
        // No shop to send to nor to ask: the sale waits in the till under its key, and is stored
        // once when the link returns whether or not a try reached the shop.
        sending(null);
        await offline.keepAndShow(body, state.lines.length ? state.lines : null, state.lines.length ? ticket() : null);
        return null;
      }
      // The answer was lost or the shop failed: whether the sale was stored is not known. Ask.
      document.body.dataset.sending = "checking";
      refuse((answer.unknown && answer.error ? answer.error + ". " : "Sin respuesta de la tienda. ") +
             "Comprobando si la venta quedó guardada; no la cobre de nuevo");
      tries += 1;
      await pause(Math.min(500 * tries, 5000));
      sendAgain = false;
    }
  }

  async function complete() {
    if (state.busy) return;
    if (!state.lines.length) { refuse("La venta no tiene productos"); return; }
    if (state.owed > 0n) { refuse("Falta por pagar " + bs(state.owed)); return; }
    state.busy = true;
    $("complete").disabled = true;
    document.body.dataset.sending = "sending";
    const order = {
      key: state.key,
      lines: state.lines.map((line) => ({ product: line.product.id, quantity: line.quantity, entry: line.entry })),
      payments: state.payments.map((payment) => ({ type: payment.type, amount: payment.amount })),
      document: document.querySelector("[name=document]:checked").value,
      cedula: $("cedula").value,
    };
    // Sales taken without a connection wait in the till, in order, and go to the shop with their key.
    if (offline && await offline.goesToQueue()) { await offline.keepAndShow(order, state.lines, ticket()); return; }
    const refusal = await send(order);
    if (refusal === null) return;  // the receipt is on its way, or the sale waits in the till
    refuse(refusal);  // nothing of this sale is stored: the cashier mends it and sends it under the same key
    document.body.dataset.sending = "refused";
    state.busy = false;
    $("complete").disabled = false;
  }

  // A sale this tab was sending when it was reloaded or closed: its answer is asked for first.
  async function resume() {
    let body = null;
    try { body = JSON.parse(sessionStorage.getItem(SENDING) || "null"); } catch (error) { body = null; }
    if (!body || !body.key) return;
    state.busy = true;
    $("complete").disabled = true;
    refuse("Comprobando si la venta anterior quedó guardada…");
    const refusal = await send({ ...body });
    if (refusal === null) return;
    refuse("La venta anterior no se guardó: " + refusal);
    state.busy = false;
    $("complete").disabled = false;
  }
  // Back from the receipt, a page the browser kept would still hold the sale just stored.
  window.addEventListener("pageshow", (event) => { if (event.persisted) window.location.reload(); });
  $("complete").addEventListener("click", complete);

  // The provisional ticket of a sale kept in the till, in the amounts the cashier saw.
  function ticket() {
    const sum = totals();
    return {
      lines: state.lines.map((line) => {
        const price = priceOf(line), quantity = parse(line.quantity) || 0n;
        return { quantity: shown(quantity, 6).replace(/,?0+$/, ""), name: line.product.name,
                 price: bs(price.local), total: bs(times(quantity, price.local)) };
      }),
      total: bs(sum.local), total_mc: usd(sum.exchange),
      payments: state.payments.map((payment) => {
        const kind = paymentType(payment.type), tendered = parse(payment.amount);
        return { type: kind.name, tendered: kind.exchange ? usd(tendered) : bs(tendered) };
      }),
      change: $("change").textContent,
    };
  }

  document.addEventListener("keydown", (event) => {
    if (event.key === "F2") { event.preventDefault(); search.focus(); }
    else if (event.key === "F4") { event.preventDefault(); amountBox.focus(); }
    else if (event.key === "F9") { event.preventDefault(); complete(); }
  });

  render();
  search.focus();
  resume();
  document.body.dataset.ready = "true";  // the till answers keys from here on
})();
