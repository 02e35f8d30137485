#include "module/functions.hpp"

#include "module/binding.hpp"
#include "module/trace.hpp"
#include "numbering/numbering.hpp"
#include "pricing/pricing.hpp"
#include "purchase_settlement/purchase_settlement.hpp"
#include "sales_settlement/sales_settlement.hpp"
#include "voiding/voiding.hpp"

#include <array>
#include <new>

namespace module {
namespace {

using host::Name;
using host::Owned;

const Name instance{"instance"};
const Name Empresa{"Empresa"};
const Name Venta{"Venta"};
const Name VentaAnulada{"VentaAnulada"};
const Name DetalleVenta{"DetalleVenta"};
const Name DetalleAjusteEspecial{"DetalleAjusteEspecial"};
const Name IngresoVenta{"IngresoVenta"};
const Name DetallePago{"DetallePago"};
const Name Precios{"Precios"};
const Name Tipo_Pago{"Tipo_Pago"};

// A function that binds its arguments by position or keyword; `run` gets them in parameter order.
struct Function {
    const char* name;
    const char* trace_name;
    std::array<const Name*, 7> parameters;
    std::size_t count;
    Owned (*run)(PyObject* const* arguments);
    Signature signature() const { return {name, {parameters.data(), count}}; }
};

// A function that takes exactly one positional argument; the host's call machinery checks it.
struct OneArgumentFunction {
    const char* name;
    const char* trace_name;
    Owned (*run)(PyObject* argument);
};

const Function keyword_functions[] = {
    {"facturaN", "sender_control.facturaN", {&instance, &Empresa, &Venta, &VentaAnulada, &DetalleVenta}, 5,
     [](PyObject* const* a) { return numbering::facturaN(a[0], a[1], a[2], a[3], a[4]); }},
    {"pagos_ventas", "sender_control.pagos_ventas", {&instance, &Empresa}, 2,
     [](PyObject* const* a) { return sales_settlement::pagos_ventas(a[0], a[1]); }},
    {"concretar_ventas", "sender_control.concretar_ventas", {&instance, &Empresa}, 2,
     [](PyObject* const* a) { return sales_settlement::concretar_ventas(a[0], a[1]); }},
    {"update_stocks_del", "sender_control.update_stocks_del", {&instance, &DetalleAjusteEspecial}, 2,
     [](PyObject* const* a) { return voiding::update_stocks_del(a[0], a[1]); }},
    {"ventas_anulada_del", "sender_control.ventas_anulada_del",
     {&instance, &Venta, &VentaAnulada, &Empresa, &IngresoVenta, &DetalleVenta, &DetallePago}, 7,
     [](PyObject* const* a) { return voiding::ventas_anulada_del(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); }},
    {"pagos_compras", "sender_control.pagos_compras", {&instance, &Empresa}, 2,
     [](PyObject* const* a) { return purchase_settlement::pagos_compras(a[0], a[1]); }},
    {"update_stocks_compra_del", "sender_control.update_stocks_compra_del", {&instance, &DetalleAjusteEspecial}, 2,
     [](PyObject* const* a) { return voiding::update_stocks_compra_del(a[0], a[1]); }},
    {"precio_cotizas", "sender_control.precio_cotizas", {&instance, &Empresa}, 2,
     [](PyObject* const* a) { return pricing::precio_cotizas(a[0], a[1]); }},
    {"monedas_cambiaria", "sender_control.monedas_cambiaria", {&instance, &Empresa, &Tipo_Pago}, 3,
     [](PyObject* const* a) { return pricing::monedas_cambiaria(a[0], a[1], a[2]); }},
    {"moneda_cambiaria_compras", "sender_control.moneda_cambiaria_compras", {&instance, &Empresa}, 2,
     [](PyObject* const* a) { return pricing::moneda_cambiaria_compras(a[0], a[1]); }},
    {"precios_productos", "sender_control.precios_productos", {&instance, &Empresa}, 2,
     [](PyObject* const* a) { return pricing::precios_productos(a[0], a[1]); }},
    {"post_productos", "sender_control.post_productos", {&instance, &Precios}, 2,
     [](PyObject* const* a) { return pricing::post_productos(a[0], a[1]); }},
};

const OneArgumentFunction one_argument_functions[] = {
    {"concretar_compras", "sender_control.concretar_compras",
     [](PyObject* a) { return purchase_settlement::concretar_compras(a); }},
    {"decimales_mc", "sender_control.decimales_mc", [](PyObject* a) { return pricing::decimales_mc(a); }},
};

// The trace entry that every error leaving a function carries: the function's qualified name
// and the module's place of the failing operation.
PyObject* failed(const char* trace_name, const std::source_location& where)
{
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "host operation failed without an error");
    add_trace_entry(trace_name, where);
    return nullptr;
}

PyObject* out_of_memory(const char* trace_name, std::source_location where = std::source_location::current())
{
    PyErr_NoMemory();
    return failed(trace_name, where);
}

template <std::size_t I>
PyObject* keyword_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    const Function& function = keyword_functions[I];
    try {
        PyObject* values[7];
        bind(function.signature(), args, nargs, kwnames, values);
        return function.run(values).release();
    } catch (const host::Failure& failure) {
        return failed(function.trace_name, failure.where);
    } catch (const std::bad_alloc&) {
        return out_of_memory(function.trace_name);
    }
}

template <std::size_t I>
PyObject* one_argument_entry(PyObject*, PyObject* argument)
{
    const OneArgumentFunction& function = one_argument_functions[I];
    try {
        return function.run(argument).release();
    } catch (const host::Failure& failure) {
        return failed(function.trace_name, failure.where);
    } catch (const std::bad_alloc&) {
        return out_of_memory(function.trace_name);
    }
}

template <std::size_t I>
constexpr PyMethodDef keyword_definition()
{
    return {keyword_functions[I].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keyword_entry<I>)),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
}

template <std::size_t I>
constexpr PyMethodDef one_argument_definition()
{
    return {one_argument_functions[I].name, &one_argument_entry<I>, METH_O, nullptr};
}

// The function objects keep pointers to these definitions for the life of the process.
PyMethodDef definitions[] = {
    keyword_definition<0>(),       // facturaN
    keyword_definition<1>(),       // pagos_ventas
    keyword_definition<2>(),       // concretar_ventas
    keyword_definition<3>(),       // update_stocks_del
    keyword_definition<4>(),       // ventas_anulada_del
    keyword_definition<5>(),       // pagos_compras
    one_argument_definition<0>(),  // concretar_compras
    keyword_definition<6>(),       // update_stocks_compra_del
    keyword_definition<7>(),       // precio_cotizas
    one_argument_definition<1>(),  // decimales_mc
    keyword_definition<8>(),       // monedas_cambiaria
    keyword_definition<9>(),       // moneda_cambiaria_compras
    keyword_definition<10>(),      // precios_productos
    keyword_definition<11>(),      // post_productos
};

}  // namespace

bool bind_functions(PyObject* module, PyObject* namespace_dict, PyObject* module_name) noexcept
{
    for (PyMethodDef& definition : definitions) {
        Owned function = Owned::steal(PyCFunction_NewEx(&definition, module, module_name));
        if (!function || PyDict_SetItemString(namespace_dict, definition.ml_name, function.get()) < 0) return false;
    }
    return true;
}

}  // namespace module
