// ICU's UTS #46 functions, reached at run time: the program links no
// versioned ICU soname, since every distribution ships another ICU version.
#pragma once

#include <unicode/uidna.h>

#include <string>

#include "base/result.hpp"

namespace quarnel::links::detail {

struct IcuIdna {
    decltype(&::uidna_openUTS46) open_uts46 = nullptr;
    decltype(&::uidna_nameToASCII_UTF8) name_to_ascii_utf8 = nullptr;
    std::string soname;  // the libicuuc they come from
};

// From the ICU this process has already loaded (the one WebKitGTK links),
// whatever its version; else from the newest libicuuc installed. Looked up
// once, by whichever thread asks first.
const Result<IcuIdna>& icu_idna();

}  // namespace quarnel::links::detail
