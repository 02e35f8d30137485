#include "host/fields.hpp"
#include "sales_settlement/sales_settlement.hpp"

namespace sales_settlement {
namespace {

using namespace fields;

// The payment line being applied and the company. The sale and the payment type are read
// through the line's links at every use, so what one step writes on the sale the next sees.
struct Payment {
    const host::Record& line;
    const host::Record& company;

    host::Owned field(const host::Name& name, HOST_WHERE) const { return host::get(line, name, where); }
    void write(const host::Name& name, host::Ref value, HOST_WHERE) const { host::set(line, name, value, where); }
    host::Record sale(HOST_WHERE) const { return host::link(line, DetallePago::venta, where); }
    host::Owned sale_field(const host::Name& name, HOST_WHERE) const { return host::get(sale(where), name, where); }
    host::Owned type_field(const host::Name& name, HOST_WHERE) const
    {
        return host::get(host::link(line, DetallePago::tipo_pago, where), name, where);
    }
    host::Owned rate(HOST_WHERE) const { return host::get(company, Empresa::valor_cambiario, where); }

    // A stored 1 counts as the exchange currency as well as true.
    bool in_exchange_currency(HOST_WHERE) const
    {
        return host::equals(type_field(Tipo_Pago::moneda_cambio, where), host::true_(), where);
    }
    bool not_in_exchange_currency(HOST_WHERE) const
    {
        return host::not_equals(type_field(Tipo_Pago::moneda_cambio, where), host::true_(), where);
    }
    bool at_unit_rate(HOST_WHERE) const
    {
        return host::equals(type_field(Tipo_Pago::tasa_recibo, where), host::consts().one, where);
    }
};

// A variation of 0 % (a decimal zero too) is no variation at all.
bool has_variation(const Payment& payment, HOST_WHERE)
{
    return host::not_equals(payment.field(DetallePago::variante, where), host::none(), where)
        && host::not_equals(
            host::get(host::link(payment.line, DetallePago::variante, where), payment_variation::porcentaje, where),
            host::consts().float_zero, where);
}

// What the tendered amount is worth locally, and in the exchange currency at the company's rate.
void convert_tendered(const Payment& payment)
{
    host::Owned tendered = payment.field(DetallePago::monto_tipo_pago);
    host::Owned type_rate = payment.type_field(Tipo_Pago::tasa_recibo);
    payment.write(DetallePago::monto, host::multiply(tendered, type_rate));
    host::Owned local = payment.field(DetallePago::monto);
    host::Owned company_rate = payment.rate();
    payment.write(DetallePago::monto_moneda_cambio, host::divide(local, company_rate));
}

bool is_negative(const Payment& payment, HOST_WHERE)
{
    return host::less(payment.field(DetallePago::monto, where), host::consts().zero, where);
}

using Comparison = bool (*)(host::Ref, host::Ref, host::Where);

// The line's local amount against what is owed: equal to it, or above it.
bool local_amount(const Payment& payment, Comparison compare, host::Ref owed, HOST_WHERE)
{
    return compare(payment.field(DetallePago::monto, where), owed, where);
}

// The same against one of the sale's debts, read after the line's amount.
bool local_amount(const Payment& payment, Comparison compare, const host::Name& debt, HOST_WHERE)
{
    host::Owned local = payment.field(DetallePago::monto, where);
    return compare(local, payment.sale_field(debt, where), where);
}

bool tendered_is(const Payment& payment, host::Ref owed, HOST_WHERE)
{
    return host::equals(payment.field(DetallePago::monto_tipo_pago, where), owed, where);
}

bool tendered_is_debt_mc(const Payment& payment, HOST_WHERE)
{
    host::Owned tendered = payment.field(DetallePago::monto_tipo_pago, where);
    return host::equals(tendered, payment.sale_field(Venta::deuda_mc, where), where);
}

// A settling payment's tendered amount becomes the debt, in the payment type's own unit.
void rewrite_tendered(const Payment& payment, host::Ref debt, host::Ref debt_mc)
{
    if (payment.in_exchange_currency()) {
        payment.write(DetallePago::monto_tipo_pago, debt_mc);
    } else if (payment.at_unit_rate()) {
        payment.write(DetallePago::monto_tipo_pago, debt);
    } else {
        payment.write(DetallePago::monto_tipo_pago, host::divide(debt, payment.type_field(Tipo_Pago::tasa_recibo)));
    }
}

// The exchange amount a settling payment covers. When the rate the payment implies is the
// company's current rate, the sale's own exchange debt is settled; otherwise what is left of
// its exchange total. A debt of zero or less never divides.
host::Owned settled_exchange(const Payment& payment, host::Ref amount, host::Ref debt_mc, HOST_WHERE)
{
    host::Owned implied_rate =
        host::greater(debt_mc, host::consts().zero, where) ? host::divide(amount, debt_mc, where) : payment.rate(where);
    if (host::equals(implied_rate, payment.rate(where), where)) return payment.sale_field(Venta::deuda_mc, where);
    host::Owned total = payment.sale_field(Venta::total_mc, where);
    host::Owned paid = payment.sale_field(Venta::pagado_mc, where);
    return host::subtract(total, paid, where);
}

// The settled sale is marked for invoicing and stored, when the company asks for it.
void mark_for_invoicing(const Payment& payment)
{
    if (!host::truthy(host::get(payment.company, Empresa::generar_factura_pospago))) return;
    host::set(payment.sale(), Venta::generar_factura, host::true_());
    host::save(payment.sale());
}

// Whatever the customer tendered beyond `owed` is handed back as change.
void give_change(const Payment& payment, host::Ref local, host::Ref owed)
{
    host::Owned change = host::subtract(local, owed);
    host::set(payment.sale(), Venta::vuelto, change);
}

// A payment that settles the sale: the line carries exactly the debt, in every unit.
void settle_plain(const Payment& payment)
{
    payment.write(DetallePago::monto, payment.sale_field(Venta::deuda));
    host::Owned debt = payment.sale_field(Venta::deuda);
    host::Owned debt_mc = payment.sale_field(Venta::deuda_mc);
    rewrite_tendered(payment, debt, debt_mc);
    host::Owned local = payment.field(DetallePago::monto);
    host::Owned current_debt_mc = payment.sale_field(Venta::deuda_mc);
    payment.write(DetallePago::monto_moneda_cambio, settled_exchange(payment, local, current_debt_mc));
    mark_for_invoicing(payment);
}

void apply_plain(const Payment& payment)
{
    convert_tendered(payment);
    if (is_negative(payment) || local_amount(payment, host::equals, Venta::deuda)) {
        settle_plain(payment);
    } else if (local_amount(payment, host::greater, Venta::deuda)) {
        host::Owned local = payment.field(DetallePago::monto);
        give_change(payment, local, payment.sale_field(Venta::deuda));
        settle_plain(payment);
    } else if (payment.in_exchange_currency() && tendered_is_debt_mc(payment)) {
        // Paying exactly the exchange debt settles the local debt too, whatever the rate gave.
        payment.write(DetallePago::monto, payment.sale_field(Venta::deuda));
    }
}

// The surcharge's share of a settling payment, in both currencies, added to the local amount;
// the exchange amount becomes what the settlement covers (`covered_mc`) plus that share.
void settle_with_variation(
    const Payment& payment, host::Ref surcharged_debt, host::Ref surcharged_debt_mc, host::Ref covered_mc)
{
    payment.write(DetallePago::pagovariante, host::subtract(surcharged_debt, payment.field(DetallePago::monto)));
    if (payment.not_in_exchange_currency()) {
        host::Owned share = payment.field(DetallePago::pagovariante);
        payment.write(DetallePago::pagovariante_mc, host::divide(share, payment.rate()));
    } else {
        payment.write(DetallePago::pagovariante_mc, host::subtract(surcharged_debt_mc, covered_mc));
    }
    host::Owned local = payment.field(DetallePago::monto);
    payment.write(DetallePago::monto, host::add(local, payment.field(DetallePago::pagovariante)));
    payment.write(DetallePago::monto_moneda_cambio, host::add(covered_mc, payment.field(DetallePago::pagovariante_mc)));
    mark_for_invoicing(payment);
}

// A part payment with a variation: the surcharge's share is taken out of the tendered amount
// (`working` is the local amount without it), in the way each kind of payment type is quoted.
void pay_part_with_variation(
    const Payment& payment, host::Ref surcharge_rate, host::Ref surcharged_debt, host::Ref surcharged_debt_mc)
{
    host::Owned working;
    if (payment.in_exchange_currency()) {
        host::Owned tendered = payment.field(DetallePago::monto_tipo_pago);
        host::Owned net_tendered =
            host::subtract(tendered, host::multiply(payment.field(DetallePago::monto_tipo_pago), surcharge_rate));
        working = host::multiply(net_tendered, payment.type_field(Tipo_Pago::tasa_recibo));
        tendered = payment.field(DetallePago::monto_tipo_pago);
        payment.write(DetallePago::monto, host::multiply(tendered, payment.type_field(Tipo_Pago::tasa_recibo)));
        payment.write(DetallePago::pagovariante, host::subtract(payment.field(DetallePago::monto), working));
        if (tendered_is(payment, surcharged_debt_mc)) payment.write(DetallePago::monto, surcharged_debt);
    } else if (payment.at_unit_rate()) {
        host::Owned surcharge = host::multiply(payment.field(DetallePago::monto_tipo_pago), surcharge_rate);
        payment.write(DetallePago::monto, host::subtract(payment.field(DetallePago::monto_tipo_pago), surcharge));
        working = payment.field(DetallePago::monto);
        host::Owned tendered = payment.field(DetallePago::monto_tipo_pago);
        payment.write(DetallePago::pagovariante, host::subtract(tendered, payment.field(DetallePago::monto)));
        host::Owned local = payment.field(DetallePago::monto);
        payment.write(DetallePago::monto, host::add(local, payment.field(DetallePago::pagovariante)));
    } else {
        host::Owned tendered = payment.field(DetallePago::monto_tipo_pago);
        working = host::multiply(tendered, payment.type_field(Tipo_Pago::tasa_recibo));
        host::Owned surcharge = host::multiply(working, surcharge_rate);
        payment.write(DetallePago::monto, host::subtract(working, surcharge));
        payment.write(DetallePago::pagovariante, host::subtract(working, payment.field(DetallePago::monto)));
        working = payment.field(DetallePago::monto);
    }
    host::Owned share = payment.field(DetallePago::pagovariante);
    if (payment.not_in_exchange_currency()) {
        payment.write(DetallePago::pagovariante_mc, host::divide(share, payment.rate()));
    } else {
        payment.write(DetallePago::pagovariante_mc, host::divide(share, payment.type_field(Tipo_Pago::tasa_recibo)));
    }
    host::Owned working_mc = host::divide(working, payment.rate());
    payment.write(DetallePago::monto_moneda_cambio, host::add(working_mc, payment.field(DetallePago::pagovariante_mc)));
}

// The variation raises the debt by its percentage for this payment.
void apply_with_variation(const Payment& payment)
{
    // The variation's percentage as a fraction: what it adds to each unit owed.
    host::Owned surcharge_rate =
        host::divide(host::get(host::link(payment.line, DetallePago::variante), payment_variation::porcentaje),
            host::consts().hundred);
    host::Owned debt = payment.sale_field(Venta::deuda);
    host::Owned surcharged_debt = host::multiply(debt, host::add(surcharge_rate, host::consts().one));
    host::Owned debt_mc = payment.sale_field(Venta::deuda_mc);
    host::Owned surcharged_debt_mc = host::multiply(debt_mc, host::add(surcharge_rate, host::consts().one));
    convert_tendered(payment);
    if (is_negative(payment) || local_amount(payment, host::equals, surcharged_debt)) {
        payment.write(DetallePago::monto, payment.sale_field(Venta::deuda));
        rewrite_tendered(payment, surcharged_debt, surcharged_debt_mc);
        host::Owned covered_mc = settled_exchange(payment, payment.field(DetallePago::monto), surcharged_debt_mc);
        settle_with_variation(payment, surcharged_debt, surcharged_debt_mc, covered_mc);
    } else if (local_amount(payment, host::greater, surcharged_debt)) {
        give_change(payment, payment.field(DetallePago::monto), surcharged_debt);
        payment.write(DetallePago::monto, payment.sale_field(Venta::deuda));
        rewrite_tendered(payment, surcharged_debt, surcharged_debt_mc);
        // Here the surcharged debt, not the line's new amount, gives the implied rate.
        host::Owned covered_mc = settled_exchange(payment, surcharged_debt, surcharged_debt_mc);
        settle_with_variation(payment, surcharged_debt, surcharged_debt_mc, covered_mc);
    } else {
        pay_part_with_variation(payment, surcharge_rate, surcharged_debt, surcharged_debt_mc);
    }
}

}  // namespace

host::Owned pagos_ventas(const host::Record& instance, const host::RecordClass& companies)
{
    host::Record company = host::first_record(companies);
    const Payment payment{instance, company};
    if (has_variation(payment)) {
        apply_with_variation(payment);
    } else {
        apply_plain(payment);
    }
    return instance.share();
}

}  // namespace sales_settlement
