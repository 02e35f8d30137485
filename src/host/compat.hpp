// What differs between the CPython versions the module supports (3.10 to 3.13), in one place.
//
// Every other file uses these and the C API that all four versions share. From 3.12 a pending
// error is one exception object; before, it is a (type, value, traceback) triple that may not
// be normalised yet. Both are public API.
#pragma once

#include "host/owned.hpp"

namespace host::compat {

// Takes the pending error out as one exception object with its traceback attached, or answers
// an empty Owned when no error is pending.
inline Owned take_error() noexcept
{
#if PY_VERSION_HEX >= 0x030C0000
    return Owned::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return Owned();
    PyErr_NormalizeException(&type, &value, &traceback);
    Owned kept_type = Owned::steal(type);
    Owned kept_traceback = Owned::steal(traceback);
    if (kept_traceback) PyException_SetTraceback(value, kept_traceback.get());
    return Owned::steal(value);
#endif
}

// Makes `error` (an exception object from take_error) the pending error again.
inline void restore_error(Owned error) noexcept
{
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error.release());
#else
    if (!error) return;
    Owned type = Owned::borrow(reinterpret_cast<PyObject*>(Py_TYPE(error.get())));
    Owned traceback = Owned::steal(PyException_GetTraceback(error.get()));
    PyErr_Restore(type.release(), error.release(), traceback.release());
#endif
}

}  // namespace host::compat
