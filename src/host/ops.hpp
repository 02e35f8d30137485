// Every host operation the module's functions use, one small function each.
//
// Each takes borrowed references (records and record classes as their handles, by const
// reference), answers owned ones, and throws `Failure` (with the host's error set) when the
// host raises. The defaulted `where` is the caller's place in the module,
// which the entry point shows in the trace entry.
//
// Who takes `where` (HOST_WHERE) and passes it on, in the functions' own code as well:
// - every operation below, and a helper that only wraps one of them (a payment's `write`);
// - a helper that stands for a value or a test in its caller's expression: it reads, compares
//   and computes, and changes no record (a payment's `sale_field`, `minute_text`);
// - a helper that makes and saves one new record for its caller, as `create` and `save` would
//   (a voided sale, a credit note, a stock adjustment).
// Each passes its `where` to every operation it makes, so that a failure inside it names the
// caller's line: the step that asked for the value or the record. A helper that is a step of
// its own (it sets fields or saves records it was handed, or runs several such steps) takes
// none: each of its operations names its own line, which tells the parts of the step apart.
#pragma once

#include "host/names.hpp"
#include "host/owned.hpp"

#include <functional>
#include <initializer_list>

namespace host {

using Where = std::source_location;
#define HOST_WHERE ::host::Where where = ::host::Where::current()

// Fields and links of a record. A field that links to another record is read with `link`,
// which answers that record as a record.
Owned get(const Record& record, const Name& field, HOST_WHERE);
Record link(const Record& record, const Name& field, HOST_WHERE);
void set(const Record& record, const Name& field, Ref value, HOST_WHERE);
void save(const Record& record, HOST_WHERE);

// Calls.
Owned call(Ref callable, HOST_WHERE);
Owned call(Ref callable, Ref argument, HOST_WHERE);
Owned call(Ref callable, Ref first, Ref second, HOST_WHERE);
Owned call(Ref callable, Ref first, Ref second, Ref third, HOST_WHERE);
Owned call_method(Ref object, const Name& method, HOST_WHERE);
Owned call_method(Ref object, const Name& method, Ref argument, HOST_WHERE);
Owned call_method(Ref object, const Name& method, Ref first, Ref second, HOST_WHERE);
// A call with keyword arguments only, in the order of `keywords`; one value for each keyword,
// or SystemError.
Owned call_keywords(Ref callable, const Keywords& keywords, std::initializer_list<PyObject*> values, HOST_WHERE);

// What a record class finds and makes.
Owned all_records(const RecordClass& record_class, HOST_WHERE);                                 // objects.all()
Record first_record(const RecordClass& record_class, HOST_WHERE);                               // objects.all()[0]
Record fetch_by_key(const RecordClass& record_class, Ref key, HOST_WHERE);                      // objects.get(pk=key)
Owned filter(const RecordClass& record_class, const Keywords& keyword, Ref value, HOST_WHERE);  // objects.filter(k=v)
// record_class(k1=v1, ..., kn=vn): an unsaved record.
Record create(
    const RecordClass& record_class, const Keywords& keywords, std::initializer_list<PyObject*> values, HOST_WHERE);

// What a query answers.
Record first_of(Ref query, HOST_WHERE);  // query[0]
// query.aggregate(k=Max(field))[k], with `Max` taken from the module's namespace.
Owned maximum(Ref query, const Keywords& keyword, const Name& field, HOST_WHERE);

// One pass over a query result's records, in the host's order.
class Iteration {
public:
    explicit Iteration(Ref query, HOST_WHERE);
    // The next record, or an empty one at the end.
    Record next(HOST_WHERE);

private:
    Owned iterator_;
};

// The module's namespace, then the host's built-ins, looked up at the moment of use.
Owned global(const Name& name, HOST_WHERE);

// Tests. `truthy` is the host's truth test, `is_true`/`is_false`/`is_none` identity tests;
// comparisons are the host's rich comparisons followed by its truth test.
bool truthy(Ref value, HOST_WHERE);
inline bool is_true(Ref value) noexcept { return value.get() == Py_True; }
inline bool is_false(Ref value) noexcept { return value.get() == Py_False; }
inline bool is_none(Ref value) noexcept { return value.get() == Py_None; }
bool equals(Ref a, Ref b, HOST_WHERE);
bool not_equals(Ref a, Ref b, HOST_WHERE);
bool less(Ref a, Ref b, HOST_WHERE);
bool greater(Ref a, Ref b, HOST_WHERE);

// Arithmetic, operands in the order written.
Owned add(Ref a, Ref b, HOST_WHERE);
Owned subtract(Ref a, Ref b, HOST_WHERE);
Owned multiply(Ref a, Ref b, HOST_WHERE);
Owned divide(Ref a, Ref b, HOST_WHERE);  // true division

// Numbers.
Owned to_decimal(Ref value, HOST_WHERE);  // decimal.Decimal(value)
// Both operands converted to doubles (first a, then b), multiplied as doubles, and the
// product turned exactly into a decimal with all its binary digits.
Owned double_product(Ref a, Ref b, HOST_WHERE);
Owned round_to(Ref value, Ref places, HOST_WHERE);  // the built-in round kept from load

// Text.
Owned text(Ref value, HOST_WHERE);  // str(value)
Py_ssize_t length(Ref value, HOST_WHERE);
Owned concat(Ref a, Ref b, HOST_WHERE);
Owned repeat(Ref text, Py_ssize_t count, HOST_WHERE);
Owned split(Ref text, Ref separator, HOST_WHERE);
Owned item(Ref container, Ref key, HOST_WHERE);  // container[key]

// Clock, through the namespace's `datetime` and `timezone`.
Owned today(HOST_WHERE);                  // datetime.datetime.today()
Owned now(HOST_WHERE);                    // timezone.now()
Owned localtime(Ref moment, HOST_WHERE);  // timezone.localtime(moment)
Owned strftime(Ref moment, Ref format, HOST_WHERE);

// Runs `body` with a cursor of the host's `connection`, used as a context manager: the
// cursor's exit runs whether the body ended normally or by an error, and a host error that the
// exit reports as handled is cleared. A C++ error leaving the body (an allocation that failed)
// reaches the exit as MemoryError, or SystemError, and then goes on.
void with_cursor(const std::function<void(Ref cursor)>& body, HOST_WHERE);

// Inside a catch block: sets the host's error for the C++ error being handled, MemoryError for
// an allocation that failed, SystemError with the error's text for any other.
void set_error_for_current_exception() noexcept;

// The shared boolean and integer results.
inline Owned true_() noexcept { return Owned::borrow(Py_True); }
inline Owned false_() noexcept { return Owned::borrow(Py_False); }
inline Owned none() noexcept { return Owned::borrow(Py_None); }
inline Owned shared(const Owned& constant) noexcept { return constant.share(); }

// cursor.execute(statement, [p1, ..., pn]): one statement whose values are bound by the
// database driver, never spliced into its text.
void execute(Ref cursor, const Name& statement, std::initializer_list<PyObject*> parameters, HOST_WHERE);
// For a handler of `Failure`: looks up the record class's `<error_class>` (its DoesNotExist)
// now and, when the pending error is an instance of it, clears the error and answers true.
// Otherwise the pending error stays set and the answer is false. A failing lookup throws, with
// the pending error as its context.
bool clear_if_instance(const RecordClass& owner, const Name& error_class, HOST_WHERE);

}  // namespace host
