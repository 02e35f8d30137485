// Loading the module: one module object per process, its namespace filled in a fixed order.
#include "host/compat.hpp"
#include "host/names.hpp"
#include "host/owned.hpp"
#include "module/functions.hpp"
#include "module/trace.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

using host::Owned;

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// No state area (size 0) rather than "no second interpreter" (size -1): for size -1 the interpreter
// copies the namespace of the first load into a second interpreter without asking the module, and
// that interpreter would then work on this one's objects. With size 0 every interpreter's import
// runs the initialisation, which refuses all but the main one.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "sender_control", nullptr, 0, no_methods, nullptr, nullptr, nullptr, nullptr};

// The module of the load that succeeded; later loads in this process hand it out again.
PyObject* loaded = nullptr;

const host::Name module_name{"sender_control"};
const host::Name test_name{"__test__"};

struct Import {
    const char* module;
    const char* name;  // nullptr: bind the module itself
};

// The host services, imported and bound in this order; the names no function uses are
// imported all the same, so a host that lacks one cannot load the module.
constexpr Import imports[] = {
    {"django.db", "models"},
    {"django.db.models", "Count"},
    {"django.db.models", "Sum"},
    {"django.db.models", "F"},
    {"django.db.models", "Max"},
    {"locale", nullptr},
    {"django.contrib.humanize.templatetags.humanize", "intcomma"},
    {"django.shortcuts", "render"},
    {"django.http.response", "HttpResponse"},
    {"django.db", "connection"},
    {"django.utils", "timezone"},
    {"datetime", nullptr},
    {"decimal", nullptr},
    {"inventarios.validators", "validate_control"},
    {"django.http", "Http404"},
};

struct ImportNames {
    host::Name module;
    host::Name name;
};

// The interned texts of each import, made from the list above in its order and interned at load
// with the other texts; a module bound as itself goes by its own name.
template <std::size_t... I>
std::array<ImportNames, sizeof...(I)> names_of_imports(std::index_sequence<I...>)
{
    return {{{host::Name{imports[I].module}, host::Name{imports[I].name ? imports[I].name : imports[I].module}}...}};
}

const std::array<ImportNames, std::size(imports)> import_names =
    names_of_imports(std::make_index_sequence<std::size(imports)>{});

void check(bool ok, std::source_location where = std::source_location::current())
{
    if (!ok) host::fail(where);
}

// The major.minor text of a version string such as "3.11.7 (main, ...)".
void major_minor(const char* version, char* out, std::size_t size)
{
    std::size_t n = 0;
    int dots = 0;
    while (version[n] != '\0' && n + 1 < size) {
        if (version[n] == '.' && ++dots == 2) break;
        if (version[n] != '.' && (version[n] < '0' || version[n] > '9')) break;
        out[n] = version[n];
        ++n;
    }
    out[n] = '\0';
}

void warn_on_other_runtime()
{
    char built[16];
    std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    char running[16];
    major_minor(Py_GetVersion(), running, sizeof running);
    if (std::strcmp(built, running) == 0) return;
    check(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
              "compiletime version %s of module '%.100s' does not match runtime version %s", built, "sender_control",
              running)
        == 0);
}

void import_host_services(PyObject* namespace_dict)
{
    for (std::size_t i = 0; i < std::size(imports); ++i) {
        const ImportNames& names = import_names[i];
        if (imports[i].name == nullptr) {
            Owned imported = host::require(
                PyImport_ImportModuleLevelObject(names.module.get(), namespace_dict, nullptr, nullptr, 0));
            check(PyDict_SetItem(namespace_dict, names.name.get(), imported.get()) == 0);
            continue;
        }
        Owned from_list = host::require(PyTuple_Pack(1, names.name.get()));
        Owned from = host::require(
            PyImport_ImportModuleLevelObject(names.module.get(), namespace_dict, nullptr, from_list.get(), 0));
        Owned value = Owned::steal(PyObject_GetAttr(from.get(), names.name.get()));
        if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ImportError, "cannot import name %S", names.name.get());
        }
        check(bool(value));
        check(PyDict_SetItem(namespace_dict, names.name.get(), value.get()) == 0);
    }
}

// The module keeps the objects of the interpreter that loaded it for the life of the process
// (its constants, the host services, the built-ins), and only the main interpreter lives that
// long; a second interpreter of the process (a sub-interpreter, as some WSGI servers run) must
// never reach them.
void refuse_second_interpreter()
{
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return;
    PyErr_SetString(PyExc_ImportError,
        "sender_control can only be loaded in the main interpreter of a process, not in a "
        "sub-interpreter");
    host::fail(std::source_location::current());
}

// A failed load gives back the sys.modules entry it made, so the next import starts afresh
// instead of finding a half-built module.
void forget_entry(PyObject* module)
{
    Owned error = host::compat::take_error();
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* entry = PyDict_GetItemWithError(modules, module_name.get());
    if (entry == module) PyDict_DelItem(modules, module_name.get());
    PyErr_Clear();
    host::compat::restore_error(std::move(error));
}

PyObject* load_failed(const std::source_location& where)
{
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init sender_control");
    module::add_trace_entry("init sender_control", where);
    return nullptr;
}

}  // namespace

PyMODINIT_FUNC PyInit_sender_control(void)
{
    try {
        refuse_second_interpreter();
    } catch (const host::Failure& failure) {
        return load_failed(failure.where);
    }
    if (loaded != nullptr) return Owned::borrow(loaded).release();
    try {
        warn_on_other_runtime();
    } catch (const host::Failure& failure) {
        return load_failed(failure.where);
    }

    Owned module = Owned::steal(PyModule_Create(&definition));
    if (!module) return load_failed(std::source_location::current());
    bool entered = false;
    try {
        PyObject* namespace_dict = PyModule_GetDict(module.get());
        PyObject* builtins = PyImport_AddModule("builtins");
        check(builtins != nullptr);
        check(PyObject_SetAttrString(module.get(), "__builtins__", builtins) == 0);

        check(host::make_texts());
        check(host::make_numbers());
        host::set_module_dict(namespace_dict);

        PyObject* modules = PyImport_GetModuleDict();
        int present = host::require_status(PyDict_Contains(modules, module_name.get()));
        if (present == 0) {
            check(PyDict_SetItem(modules, module_name.get(), module.get()) == 0);
            entered = true;
        }

        check(host::keep_builtins(builtins));
        import_host_services(namespace_dict);
        check(module::bind_functions(module.get(), namespace_dict, module_name.get()));
        Owned tests = host::require(PyDict_New());
        check(PyDict_SetItem(namespace_dict, test_name.get(), tests.get()) == 0);
    } catch (const host::Failure& failure) {
        load_failed(failure.where);
        if (entered) forget_entry(module.get());
        module = Owned();
        host::drop_constants();
        return nullptr;
    }
    loaded = module.share().release();
    return module.release();
}
