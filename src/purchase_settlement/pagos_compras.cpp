#include "purchase_settlement/purchase_settlement.hpp"

namespace purchase_settlement {
namespace {

const host::Name compra{"compra"};
const host::Name tipo_pago{"tipo_pago"};
const host::Name moneda_cambio{"moneda_cambio"};
const host::Name deuda{"deuda"};
const host::Name valor_cambiario{"valor_cambiario"};
const host::Name monto{"monto"};
const host::Name monto_tipo_pago{"monto_tipo_pago"};
const host::Name valor_tipo_pago{"valor_tipo_pago"};
const host::Name monto_moneda_cambio{"monto_moneda_cambio"};

// The payment in the exchange currency: the amount as paid when the payment type is the
// exchange currency, otherwise the local amount at the company's rate.
void set_exchange_amount(host::Ref line, bool in_exchange_currency, const host::Owned& company, HOST_WHERE)
{
    if (in_exchange_currency) {
        host::set(line, monto_moneda_cambio, host::get(line, monto_tipo_pago, where), where);
        return;
    }
    host::Owned local = host::get(line, monto, where);
    host::Owned rate = host::get(company, valor_cambiario, where);
    host::set(line, monto_moneda_cambio, host::divide(local, rate, where), where);
}

}  // namespace

// Converts a purchase payment into both currencies. A negative amount stands for "pay what is
// still owed": the purchase's debt replaces it, and the amount in the payment type's unit and
// the exchange-currency amount follow the debt, so nothing stored comes from the placeholder.
host::Owned pagos_compras(host::Ref instance, host::Ref Empresa)
{
    host::Owned paid = host::get(instance, monto_tipo_pago);
    host::Owned unit_rate = host::get(instance, valor_tipo_pago);
    host::set(instance, monto, host::multiply(paid, unit_rate));

    // Only the boolean true itself marks the exchange currency; a stored 1 is paid locally.
    const bool in_exchange_currency = host::is_true(host::get(host::get(instance, tipo_pago), moneda_cambio));
    host::Owned company;
    if (!in_exchange_currency) company = host::first_record(Empresa);
    set_exchange_amount(instance, in_exchange_currency, company);

    if (host::less(host::get(instance, monto), host::consts().zero)) {
        host::set(instance, monto, host::get(host::get(instance, compra), deuda));
        host::Owned local = host::get(instance, monto);
        host::Owned rate = host::get(instance, valor_tipo_pago);
        host::set(instance, monto_tipo_pago, host::divide(local, rate));
        set_exchange_amount(instance, in_exchange_currency, company);
    }
    return host::Owned::borrow(instance.get());
}

}  // namespace purchase_settlement
