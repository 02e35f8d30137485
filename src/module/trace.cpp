#include "module/trace.hpp"

#include "host/compat.hpp"
#include "host/owned.hpp"

#include <frameobject.h>

namespace module {
namespace {

using host::Owned;

// An empty code object whose first line is the entry's line, run by nothing: a frame of it reports
// that line on every supported interpreter.
Owned entry_frame(const char* name, const std::source_location& where) noexcept
{
    const int line = static_cast<int>(where.line());
    Owned code = Owned::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(where.file_name(), name, line)));
    if (!code) return Owned();
    Owned globals = Owned::steal(PyDict_New());
    if (!globals) return Owned();
    return Owned::steal(reinterpret_cast<PyObject*>(
        PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
}

}  // namespace

void add_trace_entry(const char* name, const std::source_location& where) noexcept
{
    // Making the frame may run the file-system codec, which must not run with an error pending.
    Owned error = host::compat::take_error();
    Owned frame = entry_frame(name, where);
    // Without memory for the entry the error still leaves, unchanged, only without it.
    if (!frame) PyErr_Clear();
    host::compat::restore_error(std::move(error));
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace module
