#include "host/fields.hpp"
#include "purchase_settlement/purchase_settlement.hpp"

#include <optional>

namespace purchase_settlement {
namespace {

using namespace fields;
namespace payment = purchase_payment_line;

// The payment in the exchange currency: the amount as paid when the payment type is the
// exchange currency, otherwise the local amount at the company's rate.
void set_exchange_amount(
    const host::Record& line, bool in_exchange_currency, const std::optional<host::Record>& company)
{
    if (in_exchange_currency) {
        host::set(line, payment::monto_moneda_cambio, host::get(line, payment::monto_tipo_pago));
        return;
    }
    host::Owned local = host::get(line, payment::monto);
    host::Owned rate = host::get(*company, Empresa::valor_cambiario);
    host::set(line, payment::monto_moneda_cambio, host::divide(local, rate));
}

}  // namespace

// Converts a purchase payment into both currencies. A negative amount stands for "pay what is
// still owed": the purchase's debt replaces it, and the amount in the payment type's unit and
// the exchange-currency amount follow the debt, so nothing stored comes from the placeholder.
host::Owned pagos_compras(const host::Record& instance, const host::RecordClass& companies)
{
    host::Owned paid = host::get(instance, payment::monto_tipo_pago);
    host::Owned unit_rate = host::get(instance, payment::valor_tipo_pago);
    host::set(instance, payment::monto, host::multiply(paid, unit_rate));

    // Only the boolean true itself marks the exchange currency; a stored 1 is paid locally.
    const bool in_exchange_currency =
        host::is_true(host::get(host::link(instance, payment::tipo_pago), Tipo_Pago::moneda_cambio));
    // The company is read only for a payment made locally, and only once.
    std::optional<host::Record> company;
    if (!in_exchange_currency) company = host::first_record(companies);
    set_exchange_amount(instance, in_exchange_currency, company);

    if (host::less(host::get(instance, payment::monto), host::consts().zero)) {
        host::set(instance, payment::monto, host::get(host::link(instance, payment::compra), Compra::deuda));
        host::Owned local = host::get(instance, payment::monto);
        host::Owned rate = host::get(instance, payment::valor_tipo_pago);
        host::set(instance, payment::monto_tipo_pago, host::divide(local, rate));
        set_exchange_amount(instance, in_exchange_currency, company);
    }
    return instance.share();
}

}  // namespace purchase_settlement
