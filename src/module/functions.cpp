#include "module/functions.hpp"

#include "host/ops.hpp"
#include "module/binding.hpp"
#include "module/trace.hpp"
#include "numbering/numbering.hpp"
#include "pricing/pricing.hpp"
#include "purchase_settlement/purchase_settlement.hpp"
#include "sales_settlement/sales_settlement.hpp"
#include "voiding/voiding.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace module {
namespace {

using host::Name;
using host::Owned;

// A parameter as the host names it (its keyword argument), and what the host passes for it:
// the record being saved or deleted, or a record class.
template <typename Typed>
struct Parameter {
    using Handle = Typed;
    Name name;
};

const Parameter<host::Record> instance{Name{"instance"}};
const Parameter<host::RecordClass> companies{Name{"Empresa"}};
const Parameter<host::RecordClass> sales{Name{"Venta"}};
const Parameter<host::RecordClass> voided_sales{Name{"VentaAnulada"}};
const Parameter<host::RecordClass> sale_lines{Name{"DetalleVenta"}};
const Parameter<host::RecordClass> special_adjustments{Name{"DetalleAjusteEspecial"}};
const Parameter<host::RecordClass> stock_moving_lines{Name{"IngresoVenta"}};
const Parameter<host::RecordClass> payment_lines{Name{"DetallePago"}};
const Parameter<host::RecordClass> price_list_entries{Name{"Precios"}};
const Parameter<host::RecordClass> payment_types{Name{"Tipo_Pago"}};

// The most parameters a function takes.
constexpr std::size_t max_parameters = 7;

// A function of the module: its name and, for one that binds its arguments by position or
// keyword, its parameters and `run`, which gets the arguments in parameter order. A function
// that takes exactly one positional argument has `run_one` and no parameter list: the host's
// call machinery checks it.
struct Function {
    const char* name;
    std::array<const Name*, max_parameters> parameters;
    std::size_t count;
    Owned (*run)(PyObject* const* arguments);
    Owned (*run_one)(PyObject* argument);
    Signature signature() const { return {name, {parameters.data(), count}}; }
};

// A capability function's parameters, read from its type: each a record or a record class,
// taken by const reference.
template <typename Signature>
struct ParametersOf;
template <typename... Parameters>
struct ParametersOf<Owned (*)(const Parameters&...)> {
    using Handles = std::tuple<Parameters...>;
};

template <auto function>
using Handles = typename ParametersOf<decltype(function)>::Handles;

// How many arguments a capability function takes.
template <auto function>
constexpr std::size_t arity = std::tuple_size_v<Handles<function>>;

// Calls the capability function with the bound arguments, in parameter order, each handed in
// as the record or record class its parameter names: the one place where the objects the host
// passes become typed handles.
template <auto function, std::size_t... I>
Owned run_bound(PyObject* const* arguments, std::index_sequence<I...>)
{
    return function(host::HandedIn<std::tuple_element_t<I, Handles<function>>>(arguments[I])...);
}

template <auto function>
Owned run_with(PyObject* const* arguments)
{
    return run_bound<function>(arguments, std::make_index_sequence<arity<function>>{});
}

template <auto function, typename... Parameters>
constexpr Function keywords(const char* name, const Parameters&... parameters)
{
    static_assert(sizeof...(Parameters) == arity<function>, "one parameter name for each argument");
    static_assert(std::is_same_v<std::tuple<typename Parameters::Handle...>, Handles<function>>,
        "each parameter a record or a record class, as the function takes it");
    static_assert(sizeof...(Parameters) <= max_parameters);
    return {name, {&parameters.name...}, sizeof...(Parameters), &run_with<function>, nullptr};
}

template <auto function>
constexpr Function one_argument(const char* name)
{
    static_assert(arity<function> == 1);
    return {name, {}, 1, nullptr,
        [](PyObject* argument) { return run_bound<function>(&argument, std::index_sequence<0>{}); }};
}

// The functions, in the order they are bound in the namespace.
constexpr Function functions[] = {
    keywords<&numbering::facturaN>("facturaN", instance, companies, sales, voided_sales, sale_lines),
    keywords<&sales_settlement::pagos_ventas>("pagos_ventas", instance, companies),
    keywords<&sales_settlement::concretar_ventas>("concretar_ventas", instance, companies),
    keywords<&voiding::update_stocks_del>("update_stocks_del", instance, special_adjustments),
    keywords<&voiding::ventas_anulada_del>(
        "ventas_anulada_del", instance, sales, voided_sales, companies, stock_moving_lines, sale_lines, payment_lines),
    keywords<&purchase_settlement::pagos_compras>("pagos_compras", instance, companies),
    one_argument<&purchase_settlement::concretar_compras>("concretar_compras"),
    keywords<&voiding::update_stocks_compra_del>("update_stocks_compra_del", instance, special_adjustments),
    keywords<&pricing::precio_cotizas>("precio_cotizas", instance, companies),
    one_argument<&pricing::decimales_mc>("decimales_mc"),
    keywords<&pricing::monedas_cambiaria>("monedas_cambiaria", instance, companies, payment_types),
    keywords<&pricing::moneda_cambiaria_compras>("moneda_cambiaria_compras", instance, companies),
    keywords<&pricing::precios_productos>("precios_productos", instance, companies),
    keywords<&pricing::post_productos>("post_productos", instance, price_list_entries),
};
constexpr std::size_t function_count = std::size(functions);

// "sender_control.<name>", the name a function's trace entries carry, made from the table.
template <std::size_t I>
struct TraceName {
    static constexpr std::string_view prefix = "sender_control.";
    static constexpr std::string_view name = functions[I].name;
    static constexpr auto text = [] {
        std::array<char, prefix.size() + name.size() + 1> joined{};
        std::copy(prefix.begin(), prefix.end(), joined.begin());
        std::copy(name.begin(), name.end(), joined.begin() + prefix.size());
        return joined;
    }();
};

template <std::size_t I>
constexpr const char* trace_name = TraceName<I>::text.data();

// The trace entry that every error leaving a function carries: the function's qualified name
// and the module's place of the failing operation.
PyObject* failed(const char* trace_name, const std::source_location& where)
{
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "host operation failed without an error");
    add_trace_entry(trace_name, where);
    return nullptr;
}

// Runs an entry point's body: every error that leaves it carries the function's trace entry. A
// C++ error (an allocation that failed, say) is the module's own, never the host's.
template <std::size_t I, typename Body>
PyObject* guarded(Body&& body)
{
    try {
        return body().release();
    } catch (const host::Failure& failure) {
        return failed(trace_name<I>, failure.where);
    } catch (...) {
        host::set_error_for_current_exception();
        return failed(trace_name<I>, std::source_location::current());
    }
}

template <std::size_t I>
PyObject* keyword_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    return guarded<I>([&] {
        PyObject* values[max_parameters];
        bind(functions[I].signature(), args, nargs, kwnames, values);
        return functions[I].run(values);
    });
}

template <std::size_t I>
PyObject* one_argument_entry(PyObject*, PyObject* argument)
{
    return guarded<I>([&] { return functions[I].run_one(argument); });
}

template <std::size_t I>
PyMethodDef definition()
{
    if constexpr (functions[I].run_one != nullptr)
        return {functions[I].name, &one_argument_entry<I>, METH_O, nullptr};
    else
        return {functions[I].name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keyword_entry<I>)),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
}

template <std::size_t... I>
std::array<PyMethodDef, sizeof...(I)> all_definitions(std::index_sequence<I...>)
{
    return {definition<I>()...};
}

// The function objects keep pointers to these definitions for the life of the process.
std::array<PyMethodDef, function_count> definitions = all_definitions(std::make_index_sequence<function_count>{});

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
