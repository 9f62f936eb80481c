// Feeds arbitrary values to the trusted places: the input holds the mail
// value, the account value and an address, separated by line feeds. Whatever
// the values, both places are http(s) addresses ending in "/" that are
// themselves in the app.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/places.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string_view next_field(std::string_view& rest) {
    const auto end = rest.find('\n');
    const auto field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

void check_place(const quarnel::links::Places& places, const quarnel::links::Url& place) {
    require(place.scheme() == "http" || place.scheme() == "https");
    require(!place.href().empty() && place.href().back() == '/');
    require(quarnel::links::same_origin(place, place));
    require(places.in_app(place));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const auto mail_value = next_field(rest);
    const auto auth_value = next_field(rest);
    const auto places = quarnel::links::Places::from_values(mail_value, auth_value);
    check_place(places, places.mail);
    check_place(places, places.auth);

    const auto address = quarnel::links::parse(rest, &places.mail);
    if (address.ok()) {
        const bool inside = places.in_app(*address);
        const bool same = quarnel::links::same_origin(*address, places.mail) ||
                          quarnel::links::same_origin(*address, places.auth);
        if (same && (address->scheme() == "http" || address->scheme() == "https")) require(inside);
    }
    return 0;
}
