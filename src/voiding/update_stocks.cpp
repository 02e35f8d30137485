#include "host/fields.hpp"
#include "voiding/voiding.hpp"

namespace voiding {
namespace {

using namespace fields;

// Where a special adjustment comes from.
const host::Name from_sale{"venta"};
const host::Name from_purchase{"compra"};

const host::Keywords adjustment_fields{DetalleAjusteEspecial::producto, DetalleAjusteEspecial::cantidad,
    DetalleAjusteEspecial::precio, DetalleAjusteEspecial::precio_moneda_cambio, DetalleAjusteEspecial::tasa,
    DetalleAjusteEspecial::rcv, DetalleAjusteEspecial::exento_iva, DetalleAjusteEspecial::descuento,
    DetalleAjusteEspecial::stock_actual, DetalleAjusteEspecial::fecha_ajuste, DetalleAjusteEspecial::procedente};

enum class Direction { back_into_stock, out_of_stock };

// One special adjustment repeating the line, with its own quantity, stock and time.
void adjust(const host::Record& line, const host::Record& product, host::Ref quantity, host::Ref stock_then,
    host::Ref moment, const host::Name& origin, const host::RecordClass& special_adjustments, HOST_WHERE)
{
    auto of = [&](const host::Name& field) { return host::get(line, field, where); };
    host::Record adjustment = host::create(special_adjustments, adjustment_fields,
        {product.get(), quantity.get(), of(stock_line::precio).get(), of(stock_line::precio_moneda_cambio).get(),
            of(stock_line::tasa).get(), of(stock_line::rcv).get(), of(stock_line::exento_iva).get(),
            of(stock_line::descuento).get(), stock_then.get(), moment.get(), origin.get()},
        where);
    host::save(adjustment, where);
}

// The deleted line as it was recorded, then its reversal: the quantity negated, the stock as it
// stands before the change and the time of the undoing.
void trace_adjustments(const host::Record& line, const host::Record& product, const host::Name& origin,
    const host::RecordClass& special_adjustments)
{
    host::Owned quantity = host::get(line, stock_line::cantidad);
    host::Owned recorded_stock = host::get(line, stock_line::stock_actual);
    host::Owned recorded_at = host::get(line, stock_line::fecha_ajuste);
    adjust(line, product, quantity, recorded_stock, recorded_at, origin, special_adjustments);

    host::Owned reversed = host::multiply(host::get(line, stock_line::cantidad), host::consts().minus_one);
    host::Owned stock_before = host::get(product, Producto::stock);
    host::Owned undone_at = host::localtime(host::now());
    adjust(line, product, reversed, stock_before, undone_at, origin, special_adjustments);
}

// Lines that moved no stock (nothing positive, or a product whose stock is not tracked) are
// left alone; the others are traced and their quantity is moved back.
void restore_stock(const host::Record& line, Direction direction, const host::Name& origin,
    const host::RecordClass& special_adjustments)
{
    if (!host::greater(host::get(line, stock_line::cantidad), host::consts().zero)) return;
    host::Record product = host::link(line, stock_line::producto);
    if (!host::equals(host::get(product, Producto::mueve_stock), host::true_())) return;

    trace_adjustments(line, product, origin, special_adjustments);

    host::Owned current = host::get(product, Producto::stock);
    host::Owned moved = host::get(line, stock_line::cantidad);
    host::Owned restored =
        direction == Direction::back_into_stock ? host::add(current, moved) : host::subtract(current, moved);
    host::set(product, Producto::stock, restored);
    host::save(product);
}

}  // namespace

// A deleted sale line puts its quantity back into stock, except on a credit note, whose lines
// never took any out.
host::Owned update_stocks_del(const host::Record& instance, const host::RecordClass& special_adjustments)
{
    if (!host::equals(
            host::get(host::link(instance, DetalleVenta::venta), Venta::documento), document_kind::nota_credito))
        restore_stock(instance, Direction::back_into_stock, from_sale, special_adjustments);
    return host::shared(host::consts().one);
}

// A deleted purchase line takes its quantity out of stock again; the stock may go negative.
host::Owned update_stocks_compra_del(const host::Record& instance, const host::RecordClass& special_adjustments)
{
    restore_stock(instance, Direction::out_of_stock, from_purchase, special_adjustments);
    return host::shared(host::consts().one);
}

}  // namespace voiding
