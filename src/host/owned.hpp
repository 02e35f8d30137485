// Owned and borrowed references to host objects, and the one rule for host errors.
//
// This header is the only code in the module that touches reference counts. Every other
// file holds host objects through `Owned` (released when it goes out of scope) or `Ref`
// (borrowed, never released), records and record classes through their typed handles
// (host/handles.hpp, each one `Owned`), and every failing host operation becomes a `Failure`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <source_location>
#include <utility>

namespace host {

// Thrown when a host operation failed. The host's error is already set; `where` is the
// place in the module that asked for the operation, shown in the trace entry.
struct Failure {
    std::source_location where;
};

class Owned {
public:
    Owned() noexcept = default;
    static Owned steal(PyObject* object) noexcept { return Owned(object); }
    static Owned borrow(PyObject* object) noexcept
    {
        Py_XINCREF(object);
        return Owned(object);
    }

    Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept
    {
        PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
        Py_XDECREF(old);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    // Hands the reference to the caller (a result returned to the host).
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    // A second owned reference to the same object.
    Owned share() const noexcept { return borrow(object_); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit Owned(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// A borrowed reference: valid while whoever owns the object keeps it.
class Ref {
public:
    Ref(PyObject* object) noexcept : object_(object) {}
    Ref(const Owned& owned) noexcept : object_(owned.get()) {}
    PyObject* get() const noexcept { return object_; }

private:
    PyObject* object_;
};

[[noreturn]] inline void fail(std::source_location where) { throw Failure{where}; }

// Takes over a new reference from the C API; NULL means the host raised.
inline Owned require(PyObject* result, std::source_location where = std::source_location::current())
{
    if (result == nullptr) fail(where);
    return Owned::steal(result);
}

// For C API calls that answer -1 on error.
inline int require_status(int status, std::source_location where = std::source_location::current())
{
    if (status < 0) fail(where);
    return status;
}

}  // namespace host
