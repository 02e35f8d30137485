// The till: find products with the keyboard, a scanner or a finger, take payments, and post the
// whole sale once. The shop prices and settles the sale itself when it is stored; the page works
// the totals, each payment's worth, the debt and the change out exactly as the shop stores them
// (6 places, rounded half to even), so that the till and the receipt show the same figures.
"use strict";

(function () {
  const settings = JSON.parse(document.getElementById("till-settings").textContent);
  const $ = (id) => document.getElementById(id);
  const search = $("search"), results = $("results"), amountBox = $("amount"), typeBox = $("payment-type");
  const state = { lines: [], payments: [], found: [], highlighted: 0, query: "", busy: false };

  // Exact decimals, as integers of millionths (the 6 places the shop stores): the page never
  // shows a float's rounding.
  const PLACES = 6, SCALE = 1000000n;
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
  const ceilOver = (a, b) => (a * SCALE + b - 1n) / b;  // a / b rounded up to the 6th place (both positive)
  const step = (places) => 10n ** BigInt(PLACES - places);
  const roundTo = (units, places) => divide(units, step(places)) * step(places);
  function shown(units, places) {  // es-VE: 3.400,00
    const value = divide(units, step(places));
    const negative = value < 0n, digits = (negative ? -value : value).toString().padStart(places + 1, "0");
    const whole = digits.slice(0, digits.length - places).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
    const part = digits.slice(digits.length - places);
    return (negative ? "-" : "") + whole + (places ? "," + part : "");
  }
  function plain(units) {  // 3.250000 as 3.25, the way the shop is posted a quantity or an amount
    const negative = units < 0n, digits = (negative ? -units : units).toString().padStart(PLACES + 1, "0");
    const part = digits.slice(-PLACES).replace(/0+$/, "");
    return (negative ? "-" : "") + digits.slice(0, -PLACES) + (part ? "." + part : "");
  }
  const quantityShown = (units) => plain(units).replace(".", ",");
  const bs = (units) => shown(units, settings.local_places) + " Bs";
  const usd = (units) => shown(units, settings.exchange_places) + " $";
  const both = (local, exchange) => bs(local) + " = " + usd(exchange);
  let rate = parse(settings.rate);
  const paymentType = (id) => settings.payment_types.find((kind) => kind.id === id);
  const placesOf = (kind) => kind.exchange ? settings.exchange_places : settings.local_places;
  const inUnit = (kind, units) => kind.exchange ? usd(units) : bs(units);
  // A debt below what the currency's places show is still a debt: it is shown with its own places.
  const owedAs = (units, places, unit) => (units > 0n && roundTo(units, places) === 0n ? plain(units).replace(".", ",")
                                                                                         : shown(units, places)) + unit;
  const owedShown = (local, exchange) => owedAs(local, settings.local_places, " Bs") + " = " +
                                         owedAs(exchange > 0n ? exchange : 0n, settings.exchange_places, " $");

  // Quantities the cashier types, as the shop takes them: above 0, below 10^12, 6 places at most.
  const LARGEST = 10n ** 12n * SCALE;
  function quantityOf(text) {
    const trimmed = String(text).trim();
    if (!/^[-+]?(\d+([.,]\d*)?|[.,]\d+)$/.test(trimmed)) return { error: "«" + trimmed + "» no es una cantidad" };
    const decimals = (trimmed.split(/[.,]/)[1] || "").length;
    const units = parse(trimmed.replace(/^\+/, ""));
    if (units <= 0n) return { error: "La cantidad debe ser mayor que 0 (se escribió " + trimmed + ")" };
    if (decimals > PLACES) return { error: "La cantidad lleva 6 decimales a lo sumo (se escribió " + trimmed + ")" };
    if (units >= LARGEST) return { error: "La cantidad " + trimmed + " es demasiado grande" };
    return { units };
  }

  // The one line the cashier reads; `code` is the shop's code for it, when the shop refused.
  function refuse(text, code) {
    const line = $("refusal");
    line.textContent = text;
    line.dataset.code = code || "";
    line.hidden = !text;
  }
  function notice(text) {
    const line = $("notice");
    line.textContent = text;
    line.hidden = !text;
  }

  function priceOf(line) {
    const entry = line.product.entries.find((e) => e.id === line.entry);
    return entry ? { local: parse(entry.price), exchange: parse(entry.price_mc) }
                 : { local: parse(line.product.price), exchange: parse(line.product.price_mc) };
  }

  // The sale's totals as the shop stores them: each line's quantity × price, summed exactly and
  // rounded to 6 places once.
  function totals() {
    let local = 0n, exchange = 0n;
    for (const line of state.lines) {
      const price = priceOf(line);
      local += line.quantity * price.local;
      exchange += line.quantity * price.exchange;
    }
    return { local: divide(local, SCALE), exchange: divide(exchange, SCALE) };
  }

  // The payments settled one after the other against the debt, as the shop settles them: a
  // payment is worth its amount × its rate; one that reaches the debt is worth the debt (in $,
  // what the sale still owed in $), and what it brings beyond is the change. A payment after the
  // sale is paid is refused by the shop, and marked here.
  function settle(sum) {
    let paid = 0n, paidExchange = 0n, change = 0n;
    const worths = state.payments.map((payment) => {
      const kind = paymentType(payment.type), tendered = payment.amount;
      const owed = sum.local - paid, owedExchange = sum.exchange - paidExchange;
      if (owed <= 0n) return { extra: true, local: 0n, exchange: 0n, change: 0n };
      const exact = tendered * parse(kind.rate);  // 12 places
      let local, exchange, given = 0n;
      if (exact >= owed * SCALE) {
        given = divide(exact - owed * SCALE, SCALE);
        local = owed;
        exchange = owedExchange;
      } else {
        local = divide(exact, SCALE);
        exchange = rate > 0n ? divide(exact, rate) : 0n;
        if (kind.exchange && tendered === owedExchange) local = owed;
      }
      paid += local; paidExchange += exchange;
      if (given > 0n) change = given;
      return { local, exchange, change: given };
    });
    return { worths, paid, paidExchange, change,
             owed: sum.local - paid > 0n ? sum.local - paid : 0n,
             owedExchange: sum.local - paid > 0n ? sum.exchange - paidExchange : 0n };
  }

  // What a payment of this type must bring to pay the whole debt, in its own unit: the $ still
  // owed for the exchange currency, otherwise the debt at the type's rate, rounded up to the 6th
  // place (the shop takes what goes beyond the debt as change, and a payment short of it by a
  // millionth would leave the sale owing).
  function owedIn(kind, settled) {
    if (kind.exchange && settled.owedExchange > 0n) return settled.owedExchange;
    const kindRate = parse(kind.rate);
    return kindRate > 0n ? ceilOver(settled.owed, kindRate) : 0n;
  }

  function cell(text, className, label) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    if (label) td.dataset.label = label;
    return td;
  }
  function button(text, className, action) {
    const node = document.createElement("button");
    node.type = "button"; node.textContent = text; node.className = className;
    node.addEventListener("click", action);
    return node;
  }
  const stockText = (product) => product.moves_stock ? "existencia " + quantityShown(parse(product.stock)) : "";

  // Too little stock for what the sale's lines of this product ask in all.
  function stockShort(product, lines) {
    if (!product.moves_stock) return "";
    const wanted = lines.filter((line) => line.product.id === product.id).reduce((sum, line) => sum + line.quantity, 0n);
    const stock = parse(product.stock);
    return wanted > stock ? "No hay existencia suficiente de " + product.name + ": quedan " + quantityShown(stock) +
                            ", se piden " + quantityShown(wanted) : "";
  }

  function setQuantity(line, text) {
    const wanted = quantityOf(text);
    if (wanted.error) { refuse(wanted.error + " para " + line.product.name); render(); return false; }
    const before = line.quantity;
    line.quantity = wanted.units;
    const short = stockShort(line.product, state.lines);
    if (short) { line.quantity = before; refuse(short); render(); return false; }
    refuse("");
    render();
    return true;
  }

  function render() {
    const sum = totals(), settled = settle(sum);
    const body = document.querySelector("#lines tbody");
    body.replaceChildren();
    state.lines.forEach((line, index) => {
      const tr = document.createElement("tr"), price = priceOf(line);
      const name = cell(line.product.name + (line.product.code ? " (" + line.product.code + ")" : ""), "product");
      if (line.product.moves_stock) {
        const stock = document.createElement("small");
        stock.className = "stock"; stock.textContent = stockText(line.product);
        name.append(stock);
      }
      const quantityCell = cell("", "quantity-cell", "Cantidad"), box = document.createElement("input");
      box.className = "quantity"; box.value = quantityShown(line.quantity); box.inputMode = "decimal";
      box.setAttribute("aria-label", "Cantidad de " + line.product.name);
      box.addEventListener("change", () => setQuantity(line, box.value));
      box.addEventListener("keydown", (event) => {
        if (event.key === "Enter") { event.preventDefault(); if (setQuantity(line, box.value)) search.focus(); }
      });
      quantityCell.append(box);
      const priceCell = cell("", "price-cell", "Precio"), list = document.createElement("select");
      list.className = "price-list";
      list.setAttribute("aria-label", "Precio de " + line.product.name);
      list.append(new Option("Catálogo", ""));
      for (const entry of line.product.entries) list.append(new Option(entry.name + " (" + bs(parse(entry.price)) + ")", entry.id));
      list.value = line.entry === null ? "" : String(line.entry);
      list.addEventListener("change", () => { line.entry = list.value ? Number(list.value) : null; render(); });
      priceCell.append(list);
      const removeCell = cell("", "remove-cell");
      removeCell.append(button("Quitar", "remove", () => { state.lines.splice(index, 1); refuse(""); render(); search.focus(); }));
      tr.append(name, quantityCell, priceCell, cell(both(price.local, price.exchange), "num", "Unitario"),
                cell(bs(times(line.quantity, price.local)), "num line-total", "Total Bs"),
                cell(usd(times(line.quantity, price.exchange)), "num line-total-mc", "Total $"), removeCell);
      body.append(tr);
    });

    const payments = document.querySelector("#payments tbody");
    payments.replaceChildren();
    state.payments.forEach((payment, index) => {
      const kind = paymentType(payment.type), value = settled.worths[index];
      const tr = document.createElement("tr");
      if (value.extra) tr.className = "extra";
      const removeCell = cell("", "remove-cell");
      removeCell.append(button("Quitar", "remove", () => { state.payments.splice(index, 1); refuse(""); render(); amountBox.focus(); }));
      tr.append(cell(kind.name + (value.extra ? " (sobra: la venta ya estaba pagada)" : ""), "kind"),
                cell(inUnit(kind, payment.amount), "num tendered", "Recibido"),
                cell(bs(value.local), "num worth", "Vale Bs"), cell(usd(value.exchange), "num worth-mc", "Vale $"),
                cell(value.change ? both(value.change, over(value.change, rate || SCALE)) : "", "num change", "Vuelto"),
                removeCell);
      payments.append(tr);
    });

    $("rate").textContent = shown(rate, 2);
    $("total").textContent = bs(sum.local);
    $("total-mc").textContent = usd(sum.exchange);
    $("paid").textContent = both(settled.paid, settled.paidExchange);
    $("owed").textContent = owedShown(settled.owed, settled.owedExchange);
    $("change").textContent = both(settled.change, over(settled.change, rate || SCALE));
    document.querySelector(".totals").classList.toggle("paid", state.lines.length > 0 && settled.owed === 0n);
    state.settled = settled;
    state.owed = settled.owed;
  }

  function showResults() {
    results.replaceChildren();
    state.found.forEach((product, index) => {
      const li = document.createElement("li");
      li.setAttribute("role", "option");
      li.className = index === state.highlighted ? "highlighted" : "";
      li.textContent = product.name + (product.code ? " · " + product.code : "") + " · " +
        both(parse(product.price), parse(product.price_mc)) + (product.moves_stock ? " · " + stockText(product) : "") +
        (product.blocked ? " · bloqueado" : "");
      li.addEventListener("mousedown", (event) => {
        event.preventDefault();
        state.highlighted = index;
        const wanted = quantityOf(splitQuantity(search.value).quantity);
        if (wanted.error) { refuse(wanted.error); return; }
        take(wanted.units);
      });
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

  // "3*code" takes 3 units, and so does "-3*code" try to (and is refused for it).
  function splitQuantity(text) {
    const match = /^\s*([-+]?[\d.,]+)\s*\*\s*(.*)$/.exec(text);
    return match ? { quantity: match[1], query: match[2] } : { quantity: "1", query: text };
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

  // Adds the product, or counts more of it on its catalogue-priced line; too little stock for
  // what the sale would then ask of it is refused at once. Returns whether it was added.
  function addLine(product, quantity) {
    if (product.blocked) { refuse(product.name + " está bloqueado y no se vende"); return false; }
    const same = state.lines.find((line) => line.product.id === product.id && line.entry === null);
    const wanted = same ? state.lines : [...state.lines, { product, quantity }];
    if (same) same.quantity += quantity;
    const short = stockShort(product, wanted);
    if (short) {
      if (same) same.quantity -= quantity;
      refuse(short);
      render();
      return false;
    }
    // The product as the shop answered it just now (its stock, and its prices if they changed).
    for (const line of state.lines) if (line.product.id === product.id) line.product = product;
    if (!same) state.lines.push({ product, quantity, entry: null });
    render();
    return true;
  }

  function clearSearch() {
    search.value = ""; state.found = []; state.query = ""; pending++; showResults();
  }

  function take(quantity) {
    const product = state.found[state.highlighted];
    if (!product) return;
    if (addLine(product, quantity)) refuse("");
    clearSearch();
  }

  // Scans come back to back, each ended by Enter: each is taken from the box at its Enter and
  // looked up on its own, in the order scanned, one after the other, so that a slow answer never
  // lets the next code run into it.
  const scans = [];
  let scanning = false, scanRefused = false;
  function showScans() {
    const waiting = scans.length + (scanning ? 1 : 0);
    $("scans").textContent = waiting ? "Buscando " + waiting + (waiting === 1 ? " código…" : " códigos…") : "";
    document.body.dataset.scans = String(waiting);
  }
  async function lookUp(scan) {
    let found;
    try { found = await find(scan.query); } catch (error) { refuse(error.message); scanRefused = true; return; }
    const exact = found.find((product) => product.code === scan.query);
    const product = exact || found[0];
    if (!product) { refuse("Ningún producto con «" + scan.query + "»"); scanRefused = true; return; }
    if (!addLine(product, scan.quantity)) scanRefused = true;
  }
  async function drainScans() {
    if (scanning) return;
    scanning = true;
    scanRefused = false;
    while (scans.length) {
      const scan = scans.shift();
      showScans();
      await lookUp(scan);
    }
    scanning = false;
    if (!scanRefused) refuse("");
    showScans();
  }

  search.addEventListener("keydown", (event) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (!state.found.length) return;
      state.highlighted = (state.highlighted + (event.key === "ArrowDown" ? 1 : state.found.length - 1)) % state.found.length;
      showResults();
    } else if (event.key === "Escape") {
      clearSearch();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const { quantity, query } = splitQuantity(search.value);
      if (!query.trim()) { if (!scans.length && !scanning) amountBox.focus(); return; }
      const wanted = quantityOf(quantity);
      if (wanted.error) { refuse(wanted.error + ": corrija la cantidad"); search.select(); return; }
      // The list on screen is for what is typed, and nothing scanned is still being looked up:
      // Enter takes the product the arrows chose.
      if (!scans.length && !scanning && state.query === query && state.found.length) {
        take(wanted.units);
        return;
      }
      scans.push({ query: query.trim(), quantity: wanted.units });
      clearSearch();
      drainScans();
    }
  });

  function addPayment() {
    const type = Number(typeBox.value), kind = paymentType(type);
    const text = amountBox.value.trim();
    if (!state.lines.length) { refuse("Agregue productos antes de cobrar"); return; }
    if (state.owed <= 0n) { refuse("La venta ya está pagada"); return; }
    const owed = owedIn(kind, state.settled);
    let amount;
    if (!text) {
      amount = owed;  // Enter on an empty box pays what is still owed
    } else {
      if (!/^\d+([.,]\d*)?$|^[.,]\d+$/.test(text)) { refuse("Monto no válido: «" + text + "»"); return; }
      amount = parse(text);
      if (amount <= 0n) { refuse("El monto debe ser mayor que 0 (se escribió " + text + ")"); return; }
      if (amount >= LARGEST) { refuse("El monto " + text + " es demasiado grande"); return; }
      // The amount the till shows as owed, typed as it shows it, pays the debt exactly.
      if (amount === roundTo(owed, placesOf(kind))) amount = owed;
    }
    state.payments.push({ type, amount });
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

  // Sends the sale until the shop answers it: stored (the receipt is shown; null is returned), or
  // refused by the shop, nothing stored (the refusal's answer is returned, its line in `error`).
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
          return { error: "La sesión terminó: inicie sesión de nuevo (no se guardó nada)" };
        }
        // An answer was lost before: whether the sale is stored is still not known. The tab keeps
        // it, and asks again when the till is opened after the login.
        document.body.dataset.sending = "unknown";
        return { error: "La sesión terminó: inicie sesión de nuevo y abra la caja; entonces se comprobará si la " +
                        "venta quedó guardada (no la cobre de nuevo)" };
      }
      if (response && response.status === 409 && answer.pending) {
        refuse(answer.error, answer.code);
        await pause(1000 * (Number(response.headers.get("Retry-After")) || 2));
        sendAgain = false;
        continue;
      }
      if (response && response.status >= 400 && response.status < 500) {
        sending(null);
        return { ...answer, error: answer.error ||
                 "La caja no pudo guardar la venta (error " + response.status + "); no se guardó nada" };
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
    if (scans.length || scanning) { refuse("Espere: todavía se buscan códigos escaneados"); return; }
    if (!state.lines.length) { refuse("La venta no tiene productos"); return; }
    if (state.owed > 0n) {
      refuse("Falta por pagar " + owedShown(state.owed, state.settled.owedExchange) + " (Enter en el monto vacío lo paga)");
      return;
    }
    if (state.settled.worths.some((worth) => worth.extra)) { refuse("Sobra un pago: la venta ya estaba pagada; quítelo"); return; }
    state.busy = true;
    $("complete").disabled = true;
    document.body.dataset.sending = "sending";
    const order = {
      key: state.key,
      lines: state.lines.map((line) => ({ product: line.product.id, quantity: plain(line.quantity), entry: line.entry })),
      payments: state.payments.map((payment) => ({ type: payment.type, amount: plain(payment.amount) })),
      document: document.querySelector("[name=document]:checked").value,
      cedula: $("cedula").value,
      rate: plain(rate),  // the rate the page priced the sale at
    };
    // Sales taken without a connection wait in the till, in order, and go to the shop with their key.
    if (offline && await offline.goesToQueue()) { await offline.keepAndShow(order, state.lines, ticket()); return; }
    const refusal = await send(order);
    if (refusal === null) return;  // the receipt is on its way, or the sale waits in the till
    if (refusal.prices_changed) await refresh();  // the new rate and prices, and what is now missing
    // Nothing of this sale is stored: the cashier mends it and sends it under the same key.
    refuse(refusal.error, refusal.code);
    if (refusal.open) {  // no open till session: the way to open one
      const link = document.createElement("a");
      link.href = refusal.open;
      link.textContent = "Abrir caja";
      $("refusal").append(" ", link);
    }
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
    refuse("La venta anterior no se guardó: " + refusal.error, refusal.code);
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
        const price = priceOf(line);
        return { quantity: quantityShown(line.quantity), name: line.product.name,
                 price: bs(price.local), total: bs(times(line.quantity, price.local)) };
      }),
      total: bs(sum.local), total_mc: usd(sum.exchange),
      payments: state.payments.map((payment) => {
        const kind = paymentType(payment.type);
        return { type: kind.name, tendered: inUnit(kind, payment.amount) };
      }),
      change: $("change").textContent,
    };
  }

  // The day's rate and the prices of the sale's products, asked for now and then: a new rate (or
  // a product repriced in the back office) shows here without reloading the page.
  const unproven = (name, value) => (name === "proof" ? undefined : value);
  async function refresh() {
    const ids = [...new Set(state.lines.map((line) => line.product.id))];
    let answer;
    try {
      const response = await fetch(settings.prices_url + "?ids=" + ids.join(","), { credentials: "same-origin" });
      if (!response.ok) return;
      answer = await response.json();
    } catch (error) { return; }  // offline a moment: the next poll asks again
    const newRate = parse(answer.rate);
    let changed = newRate !== rate;
    for (const kind of answer.payment_types) {
      const known = paymentType(kind.id);
      if (known && known.rate !== kind.rate) { known.rate = kind.rate; changed = true; }
    }
    const byId = new Map(answer.products.map((product) => [product.id, product]));
    let repriced = false;
    for (const line of state.lines) {
      const fresh = byId.get(line.product.id);
      if (!fresh) continue;
      // The same product but for the shop's newer proof of its prices: kept, and nothing redrawn.
      if (JSON.stringify(fresh, unproven) === JSON.stringify(line.product, unproven)) { line.product = fresh; continue; }
      if (fresh.price !== line.product.price || fresh.price_mc !== line.product.price_mc) repriced = true;
      line.product = fresh;
      if (line.entry !== null && !fresh.entries.some((entry) => entry.id === line.entry)) line.entry = null;
      changed = true;
    }
    if (newRate !== rate) {
      notice("La tasa del día cambió a " + shown(newRate, 2) + " Bs por $" +
             (state.lines.length ? "; los precios de la venta se actualizaron" : ""));
    } else if (repriced) {
      notice("Los precios de la venta se actualizaron");
    }
    rate = newRate;
    // Only what changed is drawn again: a box the cashier is typing in stays as it is otherwise.
    if (changed) render();
  }
  if (settings.poll_seconds > 0) setInterval(refresh, settings.poll_seconds * 1000);

  document.addEventListener("keydown", (event) => {
    if (event.key === "F2") { event.preventDefault(); search.focus(); }
    else if (event.key === "F4") { event.preventDefault(); amountBox.focus(); }
    else if (event.key === "F9") { event.preventDefault(); complete(); }
  });

  render();
  showScans();
  search.focus();
  resume();
  document.body.dataset.ready = "true";  // the till answers keys from here on
})();
