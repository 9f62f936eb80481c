// Feeds arbitrary bytes to the URL parser, alone and against bases of each
// kind, and checks what every parsed URL promises: a printable ASCII href
// that parses back to itself, and a credential-free form without user info.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/url.hpp"

namespace {

using quarnel::links::Url;

void require(bool condition) {
    if (!condition) std::abort();
}

Url must_parse(std::string_view text) {
    auto parsed = quarnel::links::parse(text);
    require(parsed.ok());
    return *parsed;
}

void check(const quarnel::Result<Url>& parsed) {
    if (!parsed.ok()) {
        require(!parsed.error().empty());
        return;
    }
    const Url& url = *parsed;
    for (char c : url.href()) {
        const auto b = static_cast<unsigned char>(c);
        require(b >= 0x20 && b <= 0x7E);
    }
    const auto again = quarnel::links::parse(url.href());
    require(again.ok() && again->href() == url.href());
    require(again->host() == url.host() && again->port() == url.port());

    const auto bare = quarnel::links::parse(url.href_without_credentials());
    require(bare.ok() && bare->username().empty() && bare->password().empty());
    require(bare->host() == url.host() && bare->path() == url.path());

    if (url.port()) require(url.port() != quarnel::links::default_port(url.scheme()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(quarnel::links::parse(input));
    static const Url bases[] = {must_parse("https://u:p@a.example/b/c?d#e"),
                                must_parse("foo://h/p/q"), must_parse("foo:/p/q"),
                                must_parse("mailto:x@y"), must_parse("file:///C:/a/b")};
    for (const Url& base : bases) check(quarnel::links::parse(input, &base));
    return 0;
}
