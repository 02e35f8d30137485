// The trace entry an error carries when it leaves the module.
#pragma once

#include <source_location>

namespace module {

// Adds an entry named `name` (the function as `sender_control.<function>`, or the load), at the
// module's file and line `where`, to the pending error's traceback. Built from public calls only,
// so it reads the same on every supported interpreter: the entry's name, file and line.
void add_trace_entry(const char* name, const std::source_location& where) noexcept;

}  // namespace module
