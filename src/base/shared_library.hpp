// Libraries opened when they are first needed instead of linked: a linked
// library is loaded and bound at every start, whether the run uses it or not.
#pragma once

#include <dlfcn.h>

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

}  // namespace quarnel
