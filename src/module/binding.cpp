/*
 * Matches a call's positional and keyword arguments to a signature's parameters, leaving one
 * borrowed pointer per parameter. Positional arguments are copied first, then each remaining
 * parameter searches the keywords, and leftover keywords are examined last. Both error helpers set
 * a Python TypeError before throwing, since a Failure carries only a place.
 */
#include "module/binding.hpp"

#include "host/owned.hpp"

namespace module {
namespace {

bool same_name(PyObject* keyword, PyObject* parameter)
{
    // Identity settles the match without comparing text; the type check keeps non-text keywords
    // away from PyUnicode_Compare.
    return keyword == parameter || (PyUnicode_Check(keyword) && PyUnicode_Compare(keyword, parameter) == 0);
}

// Position of the parameter that a keyword names, or -1.
Py_ssize_t parameter_index(const Signature& signature, PyObject* keyword)
{
    for (std::size_t i = 0; i < signature.parameters.size(); ++i)
        if (same_name(keyword, signature.parameters[i]->get())) return static_cast<Py_ssize_t>(i);
    return -1;
}

[[noreturn]] void wrong_count(
    const Signature& signature, Py_ssize_t given, std::source_location where = std::source_location::current())
{
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", signature.name,
        "exactly", static_cast<Py_ssize_t>(signature.parameters.size()), "s", given);
    host::fail(where);
}

// A keyword that no parameter took: not text, a repeat of a positional parameter, or unknown.
[[noreturn]] void stray_keyword(const Signature& signature, PyObject* keyword, Py_ssize_t nargs,
    std::source_location where = std::source_location::current())
{
    if (!PyUnicode_Check(keyword))
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", signature.name);
    else if (parameter_index(signature, keyword) >= 0 && parameter_index(signature, keyword) < nargs)
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", signature.name, keyword);
    else
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.name, keyword);
    host::fail(where);
}

}  // namespace

// `values` needs room for every parameter, and may be partly filled when this throws.
void bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values)
{
    const auto count = static_cast<Py_ssize_t>(signature.parameters.size());
    if (nargs > count) wrong_count(signature, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];

    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    Py_ssize_t unused = keywords;
    for (Py_ssize_t i = nargs; i < count; ++i) {
        PyObject* parameter = signature.parameters[static_cast<std::size_t>(i)]->get();
        Py_ssize_t found = -1;
        for (Py_ssize_t k = 0; k < keywords && found < 0; ++k)
            if (same_name(PyTuple_GET_ITEM(kwnames, k), parameter)) found = k;
        // The count reported is the parameters filled before the gap: with two parameters and only
        // the second passed by keyword, it says 0 given. A misspelt keyword therefore ends here,
        // before the stray check.
        if (found < 0) wrong_count(signature, i);
        // Keyword values follow the positional ones in `args`, in `kwnames` order: with nargs 1,
        // the first keyword's value is args[1].
        values[i] = args[nargs + found];
        --unused;
    }
    if (unused == 0) return;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        // An unknown keyword gives -1 and a repeated positional one an index below nargs, so one
        // comparison catches both.
        if (!PyUnicode_Check(keyword) || parameter_index(signature, keyword) < nargs)
            stray_keyword(signature, keyword, nargs);
    }
}

}  // namespace module
