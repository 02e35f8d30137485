// Binding the module's functions: the function objects made from the one function table (its
// names, parameters and calling forms, in functions.cpp) and set in the module's namespace.
#pragma once

#include "host/owned.hpp"

namespace module {

// Creates the function objects and binds them in the namespace, in the table's order.
bool bind_functions(PyObject* module, PyObject* namespace_dict, PyObject* module_name) noexcept;

}  // namespace module
