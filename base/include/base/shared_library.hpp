// Libraries opened when they are first needed instead of linked: a linked
// library is loaded and bound at every start, whether the run uses it or not,
// and a linked soname must exist under that very name on every distribution.
// Opened at run time, a library may go by any of the names distributions
// give it.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

    // The first of `sonames` that opens. The error names every one tried
    // and the loader's reason for the first.
    static Result<SharedLibrary> open_first(std::span<const char* const> sonames) {
        std::string tried;
        std::string first_reason;
        for (const char* soname : sonames) {
            auto library = open(soname);
            if (library) return library;
            if (first_reason.empty()) first_reason = library.error();
            tried += (tried.empty() ? "" : ", ") + std::string(soname);
        }
        if (sonames.size() == 1) return fail(first_reason);
        return fail("none of " + tried + " could be opened (" + first_reason + ")");
    }

    // A library that is already loaded into the process (linked by another
    // library, say) and whose file name is `stem` followed by a version of
    // digits and dots: "libicuuc.so." finds libicuuc.so.72 or
    // libicuuc.so.76.1, whichever this process has.
    static std::optional<SharedLibrary> find_loaded(std::string_view stem) {
        struct Search {
            std::string_view stem;
            std::string path;
        } search{stem, {}};
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) {
                auto& wanted = *static_cast<Search*>(data);
                const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
                const std::string_view file = path.substr(path.rfind('/') + 1);
                if (!file.starts_with(wanted.stem) || file.size() == wanted.stem.size()) return 0;
                const std::string_view version = file.substr(wanted.stem.size());
                const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
                if (!is_digit(version.front()) ||
                    !std::all_of(version.begin(), version.end(), [&](char c) { return is_digit(c) || c == '.'; }))
                    return 0;
                wanted.path = path;
                return 1;
            },
            &search);
        if (search.path.empty()) return std::nullopt;
        // RTLD_NOLOAD: a reference to the loaded copy, never a second one.
        void* handle = ::dlopen(search.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (handle == nullptr) return std::nullopt;
        return SharedLibrary(handle, std::string(search.path.substr(search.path.rfind('/') + 1)));
    }

    // The name it was opened by (the file name when found loaded).
    const std::string& soname() const { return soname_; }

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
//   static constexpr std::array<const char*, N> sonames;
//                                         the names distributions give the
//                                         library, tried in this order
//   static constexpr const char* name;    "the ... library", for messages
//   static constexpr const char* install; what to install when none opens
//   Status bind(const SharedLibrary&);    points every member at its function
// and, where the library must be set up before use,
//   Status initialise() const;
template <class Table>
Result<Table> open_function_table() {
    auto library = SharedLibrary::open_first(Table::sonames);
    if (!library) {
        return fail(std::string(Table::name) + " could not be loaded: " + library.error() + "; install " +
                    Table::install);
    }
    Table table;
    if (Status bound = table.bind(*library); !bound) {
        return fail(std::string(Table::name) + " could not be loaded: " + bound.error());
    }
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
