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

  async function find(text) {
    const response = await fetch(settings.products_url + "?q=" + encodeURIComponent(text), { credentials: "same-origin" });
    if (!response.ok) throw new Error("No se pudo buscar el producto");
    return (await response.json()).products;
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

  async function complete() {
    if (state.busy) return;
    if (!state.lines.length) { refuse("La venta no tiene productos"); return; }
    if (state.owed > 0n) { refuse("Falta por pagar " + bs(state.owed)); return; }
    state.busy = true;
    $("complete").disabled = true;
    try {
      const response = await fetch(settings.sell_url, {
        method: "POST", credentials: "same-origin",
        headers: { "Content-Type": "application/json",
                   "X-CSRFToken": document.querySelector("[name=csrfmiddlewaretoken]").value },
        body: JSON.stringify({
          lines: state.lines.map((line) => ({ product: line.product.id, quantity: line.quantity, entry: line.entry })),
          payments: state.payments.map((payment) => ({ type: payment.type, amount: payment.amount })),
          document: document.querySelector("[name=document]:checked").value,
          cedula: $("cedula").value,
        }),
      });
      let answer = {};
      try { answer = await response.json(); } catch (error) { answer = {}; }
      if (response.ok && answer.receipt) { window.location.assign(answer.receipt); return; }
      if (response.redirected) answer.error = "La sesión terminó: inicie sesión de nuevo (no se guardó nada)";
      refuse(answer.error || "La caja no pudo guardar la venta (error " + response.status + "); no se guardó nada");
      if (answer.open) {  // no open till session: the way to open one
        const link = document.createElement("a");
        link.href = answer.open;
        link.textContent = "Abrir caja";
        $("refusal").append(" ", link);
      }
    } catch (error) {
      refuse("Sin conexión con la tienda; la venta no se guardó");
    }
    state.busy = false;
    $("complete").disabled = false;
  }
  $("complete").addEventListener("click", complete);

  document.addEventListener("keydown", (event) => {
    if (event.key === "F2") { event.preventDefault(); search.focus(); }
    else if (event.key === "F4") { event.preventDefault(); amountBox.focus(); }
    else if (event.key === "F9") { event.preventDefault(); complete(); }
  });

  render();
  search.focus();
  document.body.dataset.ready = "true";  // the till answers keys from here on
})();
