// Owned and borrowed references to host objects, and the one rule for host errors.
//
// This header is the only code in the module that touches reference counts. Every other
// file holds host objects through `Owned` (released when it goes out of scope), `Ref`
// (borrowed, never released) or the typed handles `Record` and `RecordClass` (each one
// `Owned`), and every failing host operation becomes a `Failure`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <source_location>
#include <type_traits>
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

// Typed handles to the shop's records and to its record classes.
//
// A record (the payment line being saved, the company, a sale) and a record class (`Empresa`,
// `Venta`) are both host objects, and the host tells them apart only when the module is
// already working on the wrong one: the class handed where the line was meant answers the
// first field read with a class attribute or an AttributeError. `Record` and `RecordClass`
// are two C++ types for the two, so that the operations that read and write a record's fields
// refuse a class at compile time, and the operations that find or make records through their
// class refuse a record.
//
// Each handle is one owned reference (an `Owned`) and nothing else: as large as `Ref`, no
// virtual calls, moved and never copied. Code outside the host layer holds them by const
// reference and cannot make one: the record operations of ops.hpp answer records, and the
// binding lends each object the host hands to a function as the handle its parameter names
// (`HandedIn`, below).
namespace detail {
struct Adopt;
}

template <typename Kind>
class Handle {
public:
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() = default;

    PyObject* get() const noexcept { return object_.get(); }
    // The record or the class as a plain value: compared, stored in a field, passed on.
    operator Ref() const noexcept { return object_; }
    // Empty only past the end of an iteration, or once moved from.
    explicit operator bool() const noexcept { return static_cast<bool>(object_); }
    // A second reference to the same object, for the host: a function's result.
    Owned share() const noexcept { return object_.share(); }

private:
    friend struct detail::Adopt;
    Handle() noexcept = default;
    explicit Handle(Owned object) noexcept : object_(std::move(object)) {}
    Owned object_;
};

using Record = Handle<struct RecordKind>;
using RecordClass = Handle<struct RecordClassKind>;

namespace detail {
// The host layer's only ways to give an object a handle's type, and to take the reference
// out of one without giving it back.
struct Adopt {
    template <typename Typed>
    static Typed as(Owned object) noexcept
    {
        return Typed(std::move(object));
    }
    template <typename Typed>
    static Typed empty() noexcept
    {
        return Typed();
    }
    template <typename Typed>
    static PyObject* forget(Typed& handle) noexcept
    {
        return handle.object_.release();
    }
};
}  // namespace detail

// An object the host handed to a function, lent to it as the handle its parameter names for
// the length of the call. The function holds it by const reference, so it can neither move
// the handle out nor let it outlive the call; the host's own reference to the argument is the
// one the handle stands on, and no count changes hands. The one place where a plain object
// becomes a record or a record class.
template <typename Typed>
class HandedIn {
public:
    explicit HandedIn(PyObject* argument) noexcept : handle_(detail::Adopt::as<Typed>(Owned::steal(argument))) {}
    HandedIn(const HandedIn&) = delete;
    HandedIn& operator=(const HandedIn&) = delete;
    ~HandedIn() { static_cast<void>(detail::Adopt::forget(handle_)); }

    operator const Typed&() const noexcept { return handle_; }

private:
    Typed handle_;
};

// What the handles cost: nothing beyond the reference they hold.
static_assert(sizeof(Record) == sizeof(Ref) && sizeof(RecordClass) == sizeof(Ref));
static_assert(sizeof(HandedIn<Record>) == sizeof(Ref) && sizeof(HandedIn<RecordClass>) == sizeof(Ref));
static_assert(!std::is_polymorphic_v<Record> && !std::is_polymorphic_v<RecordClass>);
static_assert(std::is_nothrow_move_constructible_v<Record> && std::is_nothrow_move_assignable_v<Record>);
static_assert(std::is_nothrow_move_constructible_v<RecordClass> && std::is_nothrow_move_assignable_v<RecordClass>);
static_assert(!std::is_copy_constructible_v<Record> && !std::is_copy_assignable_v<Record>);
static_assert(!std::is_copy_constructible_v<RecordClass> && !std::is_copy_assignable_v<RecordClass>);
// Neither turns into the other, and no plain object turns into either outside the host layer.
static_assert(!std::is_convertible_v<const Record&, const RecordClass&>);
static_assert(!std::is_convertible_v<const RecordClass&, const Record&>);
static_assert(!std::is_constructible_v<Record, Ref> && !std::is_constructible_v<RecordClass, Ref>);
static_assert(!std::is_constructible_v<Record, Owned> && !std::is_constructible_v<RecordClass, Owned>);
static_assert(!std::is_constructible_v<Record, PyObject*> && !std::is_constructible_v<RecordClass, PyObject*>);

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
