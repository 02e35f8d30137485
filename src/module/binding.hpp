// Binding of positional-or-keyword arguments, with the host's type errors.
#pragma once

#include "host/names.hpp"

#include <span>

namespace module {

struct Signature {
    const char* name;
    std::span<const host::Name* const> parameters;
};

// Binds a fast call's arguments to the parameters in order: positional ones first, then each
// remaining parameter by keyword. Fills `values` (borrowed) or throws host::Failure.
void bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values);

}  // namespace module
