// Libraries opened when they are first needed instead of linked: a linked
// library is loaded and bound at every start, whether the run uses it or not.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>

#include "base/result.hpp"

namespace quarnel {

class SharedLibrary {
public:
    // Opens the library by its SONAME; it stays loaded for the rest of the
    // process.
    static Result<SharedLibrary> open(const char* soname) {
        void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            return fail(reason != nullptr ? std::string(reason) : std::string(soname) + " could not be loaded");
        }
        return SharedLibrary(handle, soname);
    }

    // Points `function` at the library's function `name`. The pointer keeps
    // the type of the library's own declaration.
    template <class Function>
    Status bind(Function*& function, const char* name) const {
        void* address = ::dlsym(handle_, name);
        if (address == nullptr) return fail(soname_ + " has no function " + name);
        function = reinterpret_cast<Function*>(address);
        return {};
    }

private:
    SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}

    void* handle_;
    std::string soname_;
};

// A table of a library's functions, filled when first asked for. Table is a
// struct of function pointers with
//   static constexpr const char* soname;  the library to open
//   static constexpr const char* name;    "the ... library", for messages
//   Status bind(const SharedLibrary&);    points every member at its function
// and, where the library must be set up before use,
//   Status initialise() const;
template <class Table>
Result<Table> open_function_table() {
    const auto not_loaded = [](const std::string& why) {
        return fail(std::string(Table::name) + " could not be loaded: " + why);
    };
    auto library = SharedLibrary::open(Table::soname);
    if (!library) return not_loaded(library.error());
    Table table;
    if (Status bound = table.bind(*library); !bound) return not_loaded(bound.error());
    if constexpr (requires { table.initialise(); }) {
        if (Status ready = table.initialise(); !ready) return std::move(ready).take_error();
    }
    return table;
}

// Opened (and initialised) once, by whichever thread asks first.
template <class Table>
const Result<Table>& loaded_function_table() {
    static const Result<Table> table = open_function_table<Table>();
    return table;
}

// Only for code that runs after loaded_function_table<Table>() succeeded.
template <class Table>
const Table& function_table() {
    return *loaded_function_table<Table>();
}

// The first failure of a row of binds, which have all been tried.
inline Status all_bound(std::initializer_list<Status> binds) {
    for (const Status& bound : binds) {
        if (!bound) return fail(bound.error());
    }
    return {};
}

}  // namespace quarnel
