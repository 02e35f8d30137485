// Interned names, fixed texts and keyword lists, made once at load and shared by all calls.
//
// The record fields are declared once, in host/fields.hpp; a capability declares the other
// texts it needs as namespace-scope `Name` and `Keywords` objects. They only register their
// text while the shared object is loaded, and module load turns every registered text into one
// interned host text (each name interned once, in one table).
#pragma once

#include "host/owned.hpp"

#include <cstddef>
#include <functional>
#include <initializer_list>

namespace host {

namespace detail {
extern PyObject** interned;  // the table built at load, indexed by registration order
extern PyObject** keyword_tuples;
}  // namespace detail

class Name {
public:
    explicit Name(const char* text);
    PyObject* get() const noexcept { return detail::interned[index_]; }
    operator Ref() const noexcept { return get(); }
    const char* text() const noexcept { return text_; }

private:
    const char* text_;
    std::size_t index_;
};

// An ordered tuple of keyword names, for calls that pass keywords only (record creation,
// filters, aggregates). The order of the texts is the order in which the host receives them.
class Keywords {
public:
    Keywords(std::initializer_list<const char*> names);
    // Keywords that are record fields, named by the fields' own `Name`s.
    Keywords(std::initializer_list<std::reference_wrapper<const Name>> fields);
    PyObject* tuple() const noexcept { return detail::keyword_tuples[index_]; }
    std::size_t size() const noexcept { return size_; }
    // The keyword at position i (borrowed from the tuple).
    PyObject* operator[](std::size_t i) const noexcept { return PyTuple_GET_ITEM(tuple(), static_cast<Py_ssize_t>(i)); }

private:
    std::size_t index_;
    std::size_t size_;
};

// The shared numbers and the built-ins kept from load.
struct Constants {
    Owned float_zero, zero, one, two, six, hundred, minus_one;
    Owned range, round;
    Owned builtins;
    PyObject* module_dict = nullptr;  // borrowed from the module, which lives as long as the process
};

const Constants& consts() noexcept;

// Load steps: make every registered text and keyword tuple, then the numbers. On failure the
// host's error is set and nothing is kept.
bool make_texts() noexcept;
bool make_numbers() noexcept;
// Look up `range` and `round` among the host's built-ins.
bool keep_builtins(PyObject* builtins_module) noexcept;
// A built-in of the host by name; a missing one is the host's "name ... is not defined" error.
Owned builtin_named(PyObject* builtins_module, PyObject* name) noexcept;
void set_module_dict(PyObject* dict) noexcept;
// A failed load gives back everything the steps above made.
void drop_constants() noexcept;

}  // namespace host
