#include "icu.hpp"

#include <array>
#include <string_view>

#include "base/shared_library.hpp"

namespace quarnel::links::detail {

namespace {

constexpr std::string_view icu_stem = "libicuuc.so.";
// ICU versions (the soname's number) looked for when none is loaded yet,
// newest first: 50 is of 2012, 99 far beyond what distributions ship today.
constexpr int newest_icu = 99;
constexpr int oldest_icu = 50;

std::optional<SharedLibrary> installed_icu() {
    std::array<std::string, newest_icu - oldest_icu + 1> names;
    std::array<const char*, names.size()> sonames{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = std::string(icu_stem) + std::to_string(newest_icu - static_cast<int>(i));
        sonames[i] = names[i].c_str();
    }
    auto library = SharedLibrary::open_first(sonames);
    if (!library) return std::nullopt;
    return std::move(*library);
}

// ICU appends its major version to every function name ("_72"), unless it
// was built without renaming; the major version is the soname's number.
std::string versioned(std::string_view function, const std::string& soname) {
    std::string_view version = std::string_view(soname).substr(icu_stem.size());
    version = version.substr(0, version.find('.'));
    return std::string(function) + "_" + std::string(version);
}

template <class Function>
Status bind_icu(const SharedLibrary& icu, Function*& function, std::string_view name) {
    if (icu.bind(function, versioned(name, icu.soname()).c_str())) return {};
    return icu.bind(function, std::string(name).c_str());
}

Result<IcuIdna> find_icu_idna() {
    auto icu = SharedLibrary::find_loaded(icu_stem);
    if (!icu) icu = installed_icu();
    if (!icu) return fail("ICU (libicuuc) is not installed");
    IcuIdna idna;
    idna.soname = icu->soname();
    if (Status bound = all_bound({bind_icu(*icu, idna.open_uts46, "uidna_openUTS46"),
                                  bind_icu(*icu, idna.name_to_ascii_utf8, "uidna_nameToASCII_UTF8")});
        !bound) {
        return std::move(bound).take_error();
    }
    return idna;
}

}  // namespace

const Result<IcuIdna>& icu_idna() {
    static const Result<IcuIdna> idna = find_icu_idna();
    return idna;
}

}  // namespace quarnel::links::detail
