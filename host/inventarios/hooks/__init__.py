"""The shop's hooks, plain functions that the app connects to the records' signals when it is
ready (inventarios.apps, one ordered table), so importing a module here connects nothing.

One rule places a hook: a hook that calls a function of sender_control lives in the module named
for the part of the shop that function does, as the module's own sources are grouped:
`numbering` (facturaN), `sales_settlement` (pagos_ventas, concretar_ventas), `voiding`
(ventas_anulada_del, update_stocks_del, update_stocks_compra_del), `purchase_settlement`
(pagos_compras, concretar_compras) and `pricing` (monedas_cambiaria, post_productos,
precios_productos, precio_cotizas, moneda_cambiaria_compras). A hook that calls none lives in the
module named for what it keeps: `stock` (the products' stock as the lines move it), `totals` (a
sale's or a purchase's totals and debts as its stored lines and payments give them) and
`documents` (a sale as a fiscal document: locked as stored, its dates, its kind, numbers and
completion, the lines it may take).

A hook is named for what it does to which record (`lock_sale`, `apply_payment`); when it runs is
the signal's, given in the app's table.

A payment line stored on a sale is a chain of saves, all in the payment's one transaction:

1. The payment's save runs `sales_settlement.apply_payment`, which locks the sale, works out its
   debt from the stored payments and calls `pagos_ventas`. A payment that settles the sale marks
   it for invoicing, and `pagos_ventas` saves the sale itself.
2. That save runs the sale's own hooks: `documents.lock_sale` (held already: no second lock),
   `documents.stamp_sale_dates`, `totals.total_sale` (totals and debt from the stored lines and
   payments), `documents.check_sale`, `numbering.number_sale`, and last
   `documents.remember_stored_sale`. While `pagos_ventas` runs, `number_sale` draws no number
   (`numbering.numbered_once_paid`): the sale owes its numbering to the next step, so that the
   numbering row is taken as late in the transaction as it can be.
3. The payment row is written; `sales_settlement.complete_paid_sale` counts it as paid, works
   out the debts it leaves on the sale object and calls `concretar_ventas`.
4. `concretar_ventas` marks a paid sale completed and saves it once more, with its hooks as in 2.
   This time `number_sale` locks the numbering rows the sale draws a number of and calls
   `facturaN`, which saves the sale again after each document it numbers (and each of its
   lines); those saves run the sale's hooks again, and `number_sale` leaves them out under its
   re-entry guard (a sale this thread is numbering), so the nesting stays one deep. When
   `concretar_ventas` does not save (a shop that completes its sales by hand),
   `complete_paid_sale` has the sale numbered itself (`numbering.number_if_owed`), and otherwise
   writes the debts and the change as an update of those columns, which runs no hook.

Every save of the sale in the chain is the module's own, as the record contract has it
(`pagos_ventas` when it marks the sale for invoicing, `facturaN` after each document,
`concretar_ventas` when the sale is paid): the shop's hooks never save the sale, they write its
columns by update.
"""
