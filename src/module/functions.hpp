// The fourteen functions of the module: their names, parameters and calling forms.
#pragma once

#include "host/names.hpp"

#include <cstddef>

namespace module {

// Creates the function objects and binds them in the namespace, in the table's order.
bool bind_functions(PyObject* module, PyObject* namespace_dict, PyObject* module_name) noexcept;

}  // namespace module
