/*
 * Carries out Python operations for the module through the C API and turns each host error into a
 * thrown `Failure`. Results pass through `require` or `require_status`, or are tested by hand
 * where a null or negative answer needs a closer look, so callers never check for null. Record
 * queries are built from three parts: fetch the class's `objects` manager, call a method on it,
 * and adopt the answer as a record or keep it as a plain object. `PendingError` sets an error
 * aside while a handler runs, which `with_cursor` and `clear_if_instance` both depend on. The
 * names, the constants and the module's dictionary must have been set up by the load steps before
 * any operation runs.
 */
#include "host/ops.hpp"

#include <exception>
#include <new>

#include "host/compat.hpp"

namespace host {
namespace {

// These objects register their text while the shared object loads. `get()` reads the table that
// `make_texts` fills, so none of them may be used before that step has succeeded.
const Name objects_{"objects"};
const Name all_{"all"};
const Name get_{"get"};
const Name filter_{"filter"};
const Name aggregate_{"aggregate"};
const Name save_{"save"};
const Name max_{"Max"};
const Name decimal_module_{"decimal"};
const Name decimal_class_{"Decimal"};
const Name datetime_module_{"datetime"};
const Name datetime_class_{"datetime"};
const Name today_{"today"};
const Name timezone_{"timezone"};
const Name now_{"now"};
const Name localtime_{"localtime"};
const Name strftime_{"strftime"};
const Name connection_{"connection"};
const Name cursor_{"cursor"};
const Name enter_{"__enter__"};
const Name exit_{"__exit__"};
const Keywords by_key{"pk"};
const Name execute_{"execute"};

// One positional argument, the receiver; keyword values follow it in the array and are not
// counted. For a method call the offset flag allows the receiver's own slot to be overwritten for
// the duration of the call.
constexpr std::size_t method_call = 1 | PY_VECTORCALL_ARGUMENTS_OFFSET;

// The error a host operation left pending, taken out so that a handler (a cursor's exit, an
// instance test) can run, then either put back or made the context of the handler's own error.
class PendingError {
public:
    // Taking the error out leaves none pending, which host calls made by a handler need: they
    // could otherwise mistake the old error for their own.
    PendingError() noexcept : error_(compat::take_error())
    {
        if (error_) traceback_ = Owned::steal(PyException_GetTraceback(error_.get()));
    }

    // Valid only while this object still holds an error: `restore` and `fail_as_context` move it
    // out, so read the type, value and traceback before either.
    PyObject* type() const noexcept { return reinterpret_cast<PyObject*>(Py_TYPE(error_.get())); }
    PyObject* value() const noexcept { return error_.get(); }
    // An exit method takes three arguments, and None stands for a traceback that does not exist.
    PyObject* traceback() const noexcept { return traceback_ ? traceback_.get() : Py_None; }

    void restore() noexcept { compat::restore_error(std::move(error_)); }

    // The handler's error, now pending, gets this error as its context, as a raise in an except
    // clause or a with block's exit does; a handler that raised this very error leaves it as it is.
    [[noreturn]] void fail_as_context(Where where)
    {
        Owned handler_error = compat::take_error();
        // The identity test keeps an exception from becoming its own context, which would make a
        // cycle. `PyException_SetContext` takes over the reference, hence the `release`.
        if (handler_error.get() != error_.get()) PyException_SetContext(handler_error.get(), error_.release());
        compat::restore_error(std::move(handler_error));
        fail(where);
    }

private:
    Owned error_;
    Owned traceback_;
};

Owned rich_compare(Ref a, Ref b, int op, Where where)
{
    return require(PyObject_RichCompare(a.get(), b.get(), op), where);
}

// object.<name>, for any host object: a module, a manager, a cursor, a record class's error.
Owned attribute(Ref object, const Name& name, Where where)
{
    return require(PyObject_GetAttr(object.get(), name.get()), where);
}

template <typename Typed>
Typed adopt(Owned object) noexcept
{
    return detail::Adopt::as<Typed>(std::move(object));
}

// A rich comparison may answer any object, not just a boolean. True and False are settled by
// identity, and anything else goes through the host's truth test, which can itself raise.
bool compare(Ref a, Ref b, int op, Where where)
{
    Owned result = rich_compare(a, b, op, where);
    if (result.get() == Py_True) return true;
    if (result.get() == Py_False) return false;
    return truthy(result, where);
}

// objects.<method>(keyword=value) on a record class, as a method call on its manager.
Owned manager_call(const RecordClass& record_class, const Name& method, const Keywords& keyword, Ref value, Where where)
{
    Owned manager = attribute(record_class, objects_, where);
    PyObject* args[] = {nullptr, manager.get(), value.get()};
    return require(PyObject_VectorcallMethod(method.get(), args + 1, method_call, keyword.tuple()), where);
}

}  // namespace

void set_error_for_current_exception() noexcept
{
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type.
        // Outside a catch block this would end the process. `bad_alloc` must come first, because
        // it is also a `std::exception`.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "sender_control: unexpected C++ error");
    }
}

Owned get(const Record& record, const Name& field, Where where) { return attribute(record, field, where); }

Record link(const Record& record, const Name& field, Where where)
{
    return adopt<Record>(attribute(record, field, where));
}

void set(const Record& record, const Name& field, Ref value, Where where)
{
    require_status(PyObject_SetAttr(record.get(), field.get(), value.get()), where);
}

void save(const Record& record, Where where) { call_method(record, save_, where); }

Owned call(Ref callable, Where where) { return require(PyObject_CallNoArgs(callable.get()), where); }

Owned call(Ref callable, Ref argument, Where where)
{
    return require(PyObject_CallOneArg(callable.get(), argument.get()), where);
}

Owned call(Ref callable, Ref first, Ref second, Where where)
{
    // The empty first slot belongs to the call: with the offset flag the callee may write to the
    // place just before the arguments, for example to put a bound method's `self` there without
    // copying the array.
    PyObject* args[] = {nullptr, first.get(), second.get()};
    return require(PyObject_Vectorcall(callable.get(), args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr), where);
}

Owned call(Ref callable, Ref first, Ref second, Ref third, Where where)
{
    PyObject* args[] = {nullptr, first.get(), second.get(), third.get()};
    return require(PyObject_Vectorcall(callable.get(), args + 1, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr), where);
}

Owned call_method(Ref object, const Name& method, Where where)
{
    return require(PyObject_CallMethodNoArgs(object.get(), method.get()), where);
}

Owned call_method(Ref object, const Name& method, Ref argument, Where where)
{
    return require(PyObject_CallMethodOneArg(object.get(), method.get(), argument.get()), where);
}

Owned call_method(Ref object, const Name& method, Ref first, Ref second, Where where)
{
    // The receiver is counted, so two arguments make 3. No spare slot is needed here, since for a
    // method call the flag refers to the receiver's slot.
    PyObject* args[] = {object.get(), first.get(), second.get()};
    return require(PyObject_VectorcallMethod(method.get(), args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr), where);
}

Owned call_keywords(Ref callable, const Keywords& keywords, std::initializer_list<PyObject*> values, Where where)
{
    // The call reads one value per keyword from the array, so a shorter list would be read past
    // its end.
    if (values.size() != keywords.size()) {
        PyErr_Format(PyExc_SystemError, "sender_control: %zu values for %zu keywords", values.size(), keywords.size());
        fail(where);
    }
    // The positional count is 0 because every value belongs to a keyword. The offset flag is left
    // out: the list's storage is constant and has no spare slot before it.
    return require(PyObject_Vectorcall(callable.get(), values.begin(), 0, keywords.tuple()), where);
}

Owned all_records(const RecordClass& record_class, Where where)
{
    return call_method(attribute(record_class, objects_, where), all_, where);
}

Record first_record(const RecordClass& record_class, Where where)
{
    // An empty result does not give an empty record: indexing it raises, and that error leaves as
    // a `Failure`.
    return first_of(all_records(record_class, where), where);
}

Record fetch_by_key(const RecordClass& record_class, Ref key, Where where)
{
    // A key that finds nothing raises the class's own error, which a handler can then test with
    // `clear_if_instance`.
    return adopt<Record>(manager_call(record_class, get_, by_key, key, where));
}

Owned filter(const RecordClass& record_class, const Keywords& keyword, Ref value, Where where)
{
    return manager_call(record_class, filter_, keyword, value, where);
}

Record first_of(Ref query, Where where) { return adopt<Record>(item(query, consts().zero, where)); }

Owned maximum(Ref query, const Keywords& keyword, const Name& field, Where where)
{
    // `Max` receives the field's name as text, and the aggregate's answer is then read under the
    // same keyword that named the argument. `keyword` must hold exactly one name, as only one
    // value is passed.
    Owned greatest = call(global(max_, where), field, where);
    PyObject* args[] = {nullptr, query.get(), greatest.get()};
    Owned result = require(PyObject_VectorcallMethod(aggregate_.get(), args + 1, method_call, keyword.tuple()), where);
    return item(result, keyword[0], where);
}

Record create(
    const RecordClass& record_class, const Keywords& keywords, std::initializer_list<PyObject*> values, Where where)
{
    return adopt<Record>(call_keywords(record_class, keywords, values, where));
}

Iteration::Iteration(Ref query, Where where) : iterator_(require(PyObject_GetIter(query.get()), where)) {}

Record Iteration::next(Where where)
{
    Owned element = Owned::steal(PyIter_Next(iterator_.get()));
    if (element) return adopt<Record>(std::move(element));
    // `PyIter_Next` answers null both at the end and on an error; only the pending error tells
    // them apart.
    if (PyErr_Occurred()) fail(where);
    return detail::Adopt::empty<Record>();
}

Owned global(const Name& name, Where where)
{
    // The dictionary's reference is borrowed, so the caller gets one of its own, which stays valid
    // if the name is rebound meanwhile. Null without a pending error means the name is absent, and
    // the built-ins are tried next.
    PyObject* found = PyDict_GetItemWithError(consts().module_dict, name.get());
    if (found != nullptr) return Owned::borrow(found);
    if (PyErr_Occurred()) fail(where);
    Owned builtin = builtin_named(consts().builtins.get(), name.get());
    if (!builtin) fail(where);
    return builtin;
}

bool truthy(Ref value, Where where) { return require_status(PyObject_IsTrue(value.get()), where) == 1; }
bool equals(Ref a, Ref b, Where where) { return compare(a, b, Py_EQ, where); }
bool not_equals(Ref a, Ref b, Where where) { return compare(a, b, Py_NE, where); }
bool less(Ref a, Ref b, Where where) { return compare(a, b, Py_LT, where); }
bool greater(Ref a, Ref b, Where where) { return compare(a, b, Py_GT, where); }

Owned add(Ref a, Ref b, Where where) { return require(PyNumber_Add(a.get(), b.get()), where); }
Owned subtract(Ref a, Ref b, Where where) { return require(PyNumber_Subtract(a.get(), b.get()), where); }
Owned multiply(Ref a, Ref b, Where where) { return require(PyNumber_Multiply(a.get(), b.get()), where); }
Owned divide(Ref a, Ref b, Where where) { return require(PyNumber_TrueDivide(a.get(), b.get()), where); }

Owned to_decimal(Ref value, Where where)
{
    return call(attribute(global(decimal_module_, where), decimal_class_, where), value, where);
}

Owned double_product(Ref a, Ref b, Where where)
{
    // `PyFloat_AS_DOUBLE` checks nothing, so both operands must first become real float objects.
    // Example: 1.1 and 3 multiply to the double 3.3000000000000003, and the decimal made from it
    // begins 3.30000000000000026 rather than being 3.3.
    Owned first = require(PyNumber_Float(a.get()), where);
    Owned second = require(PyNumber_Float(b.get()), where);
    Owned product =
        require(PyFloat_FromDouble(PyFloat_AS_DOUBLE(first.get()) * PyFloat_AS_DOUBLE(second.get())), where);
    return to_decimal(product, where);
}

// Uses the `round` kept at load, so rebinding that name later changes nothing here. The value's
// own type decides how ties are rounded.
Owned round_to(Ref value, Ref places, Where where) { return call(consts().round, value, places, where); }

Owned text(Ref value, Where where) { return require(PyObject_Str(value.get()), where); }

Py_ssize_t length(Ref value, Where where)
{
    Py_ssize_t size = PyObject_Length(value.get());
    if (size < 0) fail(where);
    return size;
}

Owned concat(Ref a, Ref b, Where where) { return require(PyUnicode_Concat(a.get(), b.get()), where); }
// A count of zero or less gives an empty text, so padding computed as width minus length needs no
// lower bound: 5 - 7 = -2 adds nothing.
Owned repeat(Ref text, Py_ssize_t count, Where where) { return require(PySequence_Repeat(text.get(), count), where); }
Owned split(Ref text, Ref separator, Where where)
{
    // The -1 sets no limit on the number of splits.
    return require(PyUnicode_Split(text.get(), separator.get(), -1), where);
}
Owned item(Ref container, Ref key, Where where) { return require(PyObject_GetItem(container.get(), key.get()), where); }

Owned today(Where where)
{
    return call_method(attribute(global(datetime_module_, where), datetime_class_, where), today_, where);
}

Owned now(Where where) { return call_method(global(timezone_, where), now_, where); }

Owned localtime(Ref moment, Where where) { return call_method(global(timezone_, where), localtime_, moment, where); }

Owned strftime(Ref moment, Ref format, Where where) { return call_method(moment, strftime_, format, where); }

void with_cursor(const std::function<void(Ref cursor)>& body, Where where)
{
    Owned manager = call_method(global(connection_, where), cursor_, where);
    Owned enter = attribute(manager, enter_, where);
    // The exit is looked up before the cursor is entered, so a manager without one fails while
    // there is still nothing to close.
    Owned exit = attribute(manager, exit_, where);
    Owned cursor = call(enter, where);
    // The exit told of the body's error. The exit's own error wins; the body's error becomes its
    // context, as in a with block.
    auto exit_with = [&](PendingError& error) {
        Owned handled = Owned::steal(
            PyObject_CallFunctionObjArgs(exit.get(), error.type(), error.value(), error.traceback(), nullptr));
        if (!handled) error.fail_as_context(where);
        return handled;
    };
    try {
        body(cursor);
    } catch (const Failure&) {
        PendingError error;
        Owned handled = exit_with(error);
        // A true answer drops the error and returns normally, so the caller goes on even though
        // the body stopped partway.
        if (truthy(handled, where)) return;
        // The error goes back before the rethrow, because whoever catches `Failure` expects the
        // host's error to be set.
        error.restore();
        throw;
    } catch (...) {
        // A C++ error (an allocation that failed, say) closes the cursor as well: the exit hears of
        // it as the host's error, and the C++ error goes on whatever the exit answers.
        set_error_for_current_exception();
        PendingError error;
        // The answer is ignored and the host's copy of the error is dropped with `error`, so the
        // C++ exception travels on alone. If the exit itself fails, its `Failure` replaces that
        // exception.
        exit_with(error);
        throw;
    }
    // Stands outside the try block, so an exit that fails here is not called a second time by the
    // handlers above.
    call(exit, none(), none(), none(), where);
}

void execute(Ref cursor, const Name& statement, std::initializer_list<PyObject*> parameters, Where where)
{
    Owned bound = require(PyList_New(static_cast<Py_ssize_t>(parameters.size())), where);
    Py_ssize_t i = 0;
    // `PyList_SET_ITEM` takes over a reference, while the parameters are only borrowed; each
    // therefore gets a new reference that the list will release.
    for (PyObject* parameter : parameters) PyList_SET_ITEM(bound.get(), i++, Owned::borrow(parameter).release());
    call_method(cursor, execute_, statement, bound, where);
}

bool clear_if_instance(const RecordClass& owner, const Name& error_class, Where where)
{
    // The error is set aside first so that the class lookup and the instance test run with none
    // pending.
    PendingError error;
    // The pending error becomes the context of a failure here, as in an except clause.
    Owned handled_class = Owned::steal(PyObject_GetAttr(owner.get(), error_class.get()));
    if (!handled_class) error.fail_as_context(where);
    int matches = PyObject_IsInstance(error.value(), handled_class.get());
    if (matches < 0) error.fail_as_context(where);
    // Returning without `restore` is what clears the error: `error` releases it on leaving.
    if (matches == 1) return true;
    error.restore();
    return false;
}

}  // namespace host
