#include "host/names.hpp"

#include <memory>
#include <vector>

namespace host {
namespace detail {
PyObject** interned = nullptr;
PyObject** keyword_tuples = nullptr;
}  // namespace detail

namespace {

// Registrations happen while the shared object is loaded, before any host call.
std::vector<const char*>& name_texts()
{
    static std::vector<const char*> texts;
    return texts;
}

// A keyword is registered as its text or, for a record field, as the field's name, whose
// interned text is taken once the names are made.
struct Keyword {
    const char* text;
    const Name* field;
};

std::vector<std::vector<Keyword>>& keyword_lists()
{
    static std::vector<std::vector<Keyword>> lists;
    return lists;
}

// What load made. Kept for the life of the process once load succeeds; a failed load frees
// it. It is never destroyed at process end, when the host may already be gone.
struct Table {
    std::vector<Owned> names;
    std::vector<Owned> tuples;
    std::vector<PyObject*> name_pointers;
    std::vector<PyObject*> tuple_pointers;
    Constants constants;
};

Table* table = nullptr;

Table& current_table()
{
    if (table == nullptr) table = new Table();
    return *table;
}

Owned intern(const char* text) noexcept { return Owned::steal(PyUnicode_InternFromString(text)); }

}  // namespace

Name::Name(const char* text) : text_(text), index_(name_texts().size()) { name_texts().push_back(text); }

Keywords::Keywords(std::initializer_list<const char*> names) : index_(keyword_lists().size()), size_(names.size())
{
    auto& list = keyword_lists().emplace_back();
    for (const char* text : names) list.push_back({text, nullptr});
}

Keywords::Keywords(std::initializer_list<std::reference_wrapper<const Name>> fields)
    : index_(keyword_lists().size()), size_(fields.size())
{
    auto& list = keyword_lists().emplace_back();
    for (const Name& field : fields) list.push_back({nullptr, &field});
}

const Constants& consts() noexcept { return table->constants; }

bool make_texts() noexcept
{
    Table& t = current_table();
    for (const char* text : name_texts()) {
        Owned name = intern(text);
        if (!name) return false;
        t.name_pointers.push_back(name.get());
        t.names.push_back(std::move(name));
    }
    // The names are complete: the keyword lists below take the fields' names from them.
    detail::interned = t.name_pointers.data();
    for (const auto& list : keyword_lists()) {
        Owned tuple = Owned::steal(PyTuple_New(static_cast<Py_ssize_t>(list.size())));
        if (!tuple) return false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Owned name = list[i].field != nullptr ? Owned::borrow(list[i].field->get()) : intern(list[i].text);
            if (!name) return false;
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name.release());
        }
        t.tuple_pointers.push_back(tuple.get());
        t.tuples.push_back(std::move(tuple));
    }
    detail::keyword_tuples = t.tuple_pointers.data();
    return true;
}

bool make_numbers() noexcept
{
    Constants& c = current_table().constants;
    c.float_zero = Owned::steal(PyFloat_FromDouble(0.0));
    c.zero = Owned::steal(PyLong_FromLong(0));
    c.one = Owned::steal(PyLong_FromLong(1));
    c.two = Owned::steal(PyLong_FromLong(2));
    c.six = Owned::steal(PyLong_FromLong(6));
    c.hundred = Owned::steal(PyLong_FromLong(100));
    c.minus_one = Owned::steal(PyLong_FromLong(-1));
    return c.float_zero && c.zero && c.one && c.two && c.six && c.hundred && c.minus_one;
}

bool keep_builtins(PyObject* builtins_module) noexcept
{
    Constants& c = current_table().constants;
    c.builtins = Owned::borrow(builtins_module);
    for (auto [slot, text] : {std::pair{&c.range, "range"}, std::pair{&c.round, "round"}}) {
        Owned name = intern(text);
        if (!name) return false;
        *slot = builtin_named(builtins_module, name.get());
        if (!*slot) return false;
    }
    return true;
}

Owned builtin_named(PyObject* builtins_module, PyObject* name) noexcept
{
    Owned found = Owned::steal(PyObject_GetAttr(builtins_module, name));
    if (!found && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return found;
}

void set_module_dict(PyObject* dict) noexcept { current_table().constants.module_dict = dict; }

void drop_constants() noexcept
{
    delete table;
    table = nullptr;
    detail::interned = nullptr;
    detail::keyword_tuples = nullptr;
}

}  // namespace host
