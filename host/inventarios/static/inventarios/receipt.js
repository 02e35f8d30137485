// The receipt's keys: Enter (or N) opens a new sale, P prints the receipt.
"use strict";

(function () {
  const newSale = document.getElementById("new-sale"), print = document.getElementById("print");
  print.addEventListener("click", () => window.print());
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.repeat) return;
    const key = event.key.toLowerCase();
    if (key === "enter" || key === "n" || key === "f2") { event.preventDefault(); window.location.assign(newSale.href); }
    else if (key === "p") { event.preventDefault(); window.print(); }
  });
  newSale.focus();
  document.body.dataset.ready = "true";
})();
