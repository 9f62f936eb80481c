// The update manifest: reading the JSON an endpoint answers with.
#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::update_client {
namespace {

using json = nlohmann::json;

// A manifest that can't be read is the update service's fault.
Error bad_manifest(std::string text) { return fail(ErrorKind::server, std::move(text)); }

// Reads a date-time text left to right; each read names the component it
// expects so that a failure says which one was wrong.
class DateTimeReader {
public:
    // The reader keeps only a view, so the text must outlive it.
    explicit DateTimeReader(std::string_view text) : text_(text) {}

    // Consumes exactly `count` digits and returns their value, checking the inclusive range only
    // once all of them are read. For "07" with count 2 the number goes 0, then 7. A sign or space
    // counts as unparsable, and on failure the position stays or moves only past digits already
    // accepted, which is harmless because check_date_time stops at the first error.
    Result<int> digits(std::size_t count, std::string_view component, int low, int high) {
        // position_ never exceeds the size, so this subtraction can't wrap. It also guards the
        // indexing in the loop below.
        if (text_.size() - position_ < count) return bad_manifest("premature end of input");
        int number = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[position_ + i];
            if (c < '0' || c > '9') {
                return bad_manifest("the `" + std::string(component) + "` component could not be parsed");
            }
            number = number * 10 + (c - '0');
        }
        position_ += count;
        if (number < low || number > high) {
            return bad_manifest("the `" + std::string(component) + "` component is out of range");
        }
        return number;
    }

    // Consumes one character if it is any of those in `accepted`; `what` is only the wording for
    // the error. "2024/01" fails with position 4, a zero-based offset into the text.
    Status literal(std::string_view accepted, std::string_view what) {
        if (position_ >= text_.size()) return bad_manifest("premature end of input");
        if (accepted.find(text_[position_]) == std::string_view::npos) {
            return bad_manifest("expected " + std::string(what) + " at position " + std::to_string(position_));
        }
        ++position_;
        return {};
    }

    bool next_is(char c) const { return position_ < text_.size() && text_[position_] == c; }
    bool next_is_digit() const {
        return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9';
    }
    // Has no bounds check of its own: call it only after next_is or next_is_digit returned true,
    // or at_end's equality test could be overrun.
    void skip() { ++position_; }
    bool at_end() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly; check_date_time gets it through
// a range-checked read. February gives 29 in 2000 and 2024, 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Declares `name` as an int or returns the read's error from the enclosing function. It expands to
// several statements, so it can't be the body of an if without braces, and each name may be used
// once per scope.
#define QUARNEL_READ(name, expression)                      \
    auto name##_read = (expression);                        \
    if (!name##_read) return std::move(name##_read).take_error(); \
    const int name = *name##_read

// The status lives inside the if statement, so this can be repeated in one scope without a name
// clash.
#define QUARNEL_EXPECT(expression)                          \
    if (auto status = (expression); !status) return status

// Walks the text strictly in order: date, T, time, optional fraction, then Z or a numeric offset,
// then the end. Each step depends on the position the previous one left. Nothing is returned but
// the verdict; the manifest keeps the date as text.
Status check_date_time(DateTimeReader& reader) {
    QUARNEL_READ(year, reader.digits(4, "year", 0, 9999));
    QUARNEL_EXPECT(reader.literal("-", "\"-\""));
    QUARNEL_READ(month, reader.digits(2, "month", 1, 12));
    QUARNEL_EXPECT(reader.literal("-", "\"-\""));
    QUARNEL_READ(day, reader.digits(2, "day", 1, 31));
    // The read above lets 31 through for any month; this narrows it, so 2023-02-29 fails while
    // 2024-02-29 passes.
    if (day > days_in_month(year, month)) return bad_manifest("the `day` component is out of range");
    QUARNEL_EXPECT(reader.literal("Tt", "\"T\""));
    QUARNEL_READ(hour, reader.digits(2, "hour", 0, 23));
    QUARNEL_EXPECT(reader.literal(":", "\":\""));
    QUARNEL_READ(minute, reader.digits(2, "minute", 0, 59));
    QUARNEL_EXPECT(reader.literal(":", "\":\""));
    // 60 is let through for a leap second here and judged at the end, once the offset is known.
    QUARNEL_READ(second, reader.digits(2, "second", 0, 60));
    if (reader.next_is('.')) {
        reader.skip();
        // A point must be followed by at least one digit; beyond that the fraction may have any
        // length, and its value is not used.
        if (!reader.next_is_digit()) return bad_manifest("the `subsecond` component could not be parsed");
        while (reader.next_is_digit()) reader.skip();
    }
    int offset_minutes = 0;
    if (reader.next_is('Z') || reader.next_is('z')) {
        reader.skip();
    } else {
        // The sign has to be looked at before literal() consumes it.
        const bool negative = reader.next_is('-');
        QUARNEL_EXPECT(reader.literal("+-", "an offset"));
        QUARNEL_READ(offset_hour, reader.digits(2, "offset hour", 0, 23));
        QUARNEL_EXPECT(reader.literal(":", "\":\""));
        QUARNEL_READ(offset_minute, reader.digits(2, "offset minute", 0, 59));
        // Minutes that local time is ahead of UTC: "+05:30" gives 330, "-05:30" gives -330.
        offset_minutes = (negative ? -1 : 1) * (offset_hour * 60 + offset_minute);
    }
    if (!reader.at_end()) return bad_manifest("unexpected trailing characters");
    // A leap second can only be the last second of a UTC day.
    const int utc_minute = ((hour * 60 + minute - offset_minutes) % 1440 + 1440) % 1440;
    // 1439 is 23:59 in UTC. For 01:59:60+02:00 the sum is 119 - 120 = -1, which the double modulo
    // wraps to 1439, so it passes; 12:00:60Z gives 720 and fails.
    if (second == 60 && utc_minute != 1439) return bad_manifest("the `second` component is out of range");
    return {};
}

#undef QUARNEL_READ
#undef QUARNEL_EXPECT

// Gives for instance "invalid type: number, expected a string for `notes`", with the JSON
// library's own name for the type found.
std::string invalid_type(const json& value, std::string_view expected, std::string_view field) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected) +
           " for `" + std::string(field) + "`";
}

// A member that may be absent or null; present, it must be a string.
Result<std::optional<std::string>> optional_string(const json& object, const char* field) {
    const auto found = object.find(field);
    // Absent and null both come back as a success holding no value; callers that require the
    // member must test the inner optional as well.
    if (found == object.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return bad_manifest(invalid_type(*found, "a string", field));
    return std::optional<std::string>{found->get<std::string>()};
}

// Parses only for the verdict and drops the result; the manifest stores addresses as text, and
// decide() parses the chosen one again.
Status check_absolute_url(const std::string& text) {
    auto parsed = links::parse(text);
    if (!parsed) return std::move(parsed).take_error();
    return {};
}

// Takes `version`, or `name` when `version` is absent. A `version` that is present but null or of
// another type is an error and doesn't fall back to `name`.
Result<semver::Version> read_version(const json& object) {
    auto found = object.find("version");
    const char* field = "version";
    if (found == object.end()) {
        found = object.find("name");
        field = "name";
    }
    if (found == object.end()) return bad_manifest("missing field `version`");
    if (!found->is_string()) return bad_manifest(invalid_type(*found, "a string", field));
    std::string_view text = found->get_ref<const std::string&>();
    // Drops every leading "v", so "v1.2.3" and "vv1.2.3" both become "1.2.3". When nothing else is
    // left, find_first_not_of returns npos, which min() turns into the full length, leaving an
    // empty text for the parser.
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    return semver::parse(text);
}

// Both members are required and the address must parse. The key comes from the server, so it is
// shortened before it goes into error texts.
Result<ManifestPlatform> read_platform(const std::string& key, const json& value) {
    const std::string where = "platforms." + text::bounded(key);
    if (!value.is_object()) return bad_manifest(invalid_type(value, "an object", where));
    auto url = optional_string(value, "url");
    if (!url) return std::move(url).take_error();
    if (!*url) return bad_manifest("missing field `url` in `" + where + "`");
    auto signature = optional_string(value, "signature");
    if (!signature) return std::move(signature).take_error();
    if (!*signature) return bad_manifest("missing field `signature` in `" + where + "`");
    if (auto valid = check_absolute_url(**url); !valid) return std::move(valid).take_error();
    return ManifestPlatform{std::move(**url), std::move(**signature)};
}

// Reads every entry, not just the one for this system: a single malformed platform fails the whole
// manifest.
Status read_platforms(const json& object, UpdateManifest& manifest) {
    const auto found = object.find("platforms");
    if (found == object.end() || found->is_null()) return {};
    if (!found->is_object()) return bad_manifest(invalid_type(*found, "an object", "platforms"));
    // Set even for an empty object, which therefore counts as the static form and later fails in
    // choose_platform rather than being read as a single download.
    manifest.has_platforms = true;
    for (const auto& [key, value] : found->items()) {
        auto platform = read_platform(key, value);
        if (!platform) return std::move(platform).take_error();
        manifest.platforms.emplace(key, std::move(*platform));
    }
    return {};
}

// The dynamic form: the endpoint chose already; url and signature are required.
Status read_download(const json& object, UpdateManifest& manifest) {
    auto url = optional_string(object, "url");
    if (!url) return std::move(url).take_error();
    if (!*url) return bad_manifest(field_not_set_text("url"));
    if (auto valid = check_absolute_url(**url); !valid) return std::move(valid).take_error();
    auto signature = optional_string(object, "signature");
    if (!signature) return std::move(signature).take_error();
    if (!*signature) return bad_manifest(field_not_set_text("signature"));
    manifest.url = std::move(*url);
    manifest.signature = std::move(*signature);
    return {};
}

// Checks the members in a fixed order, version first, and returns the first error, so a manifest
// is either complete or not returned at all.
Result<UpdateManifest> read_manifest(const JsonDocument& document) {
    const json& value = *document;
    if (!value.is_object()) return bad_manifest(invalid_type(value, "an object", "the update manifest"));
    auto version = read_version(value);
    if (!version) return std::move(version).take_error();
    UpdateManifest manifest;
    manifest.version = std::move(*version);
    // Keeps the document beside the fields read from it, so members this reader doesn't know
    // remain available to users of the update.
    manifest.raw = document;
    auto notes = optional_string(value, "notes");
    if (!notes) return std::move(notes).take_error();
    manifest.notes = std::move(*notes);
    auto pub_date = optional_string(value, "pub_date");
    if (!pub_date) return std::move(pub_date).take_error();
    if (*pub_date) {
        if (auto valid = check_rfc3339_date_time(**pub_date); !valid) {
            return bad_manifest("invalid value for `pub_date`: " + valid.error());
        }
        manifest.pub_date = std::move(*pub_date);
    }
    if (auto platforms = read_platforms(value, manifest); !platforms) return std::move(platforms).take_error();
    // The top-level `url` and `signature` are required only without `platforms`; a manifest with
    // platforms may carry them, but they are not read.
    if (!manifest.has_platforms) {
        if (auto download = read_download(value, manifest); !download) return std::move(download).take_error();
    }
    return manifest;
}

}  // namespace

Status check_rfc3339_date_time(std::string_view text) {
    DateTimeReader reader{text};
    return check_date_time(reader);
}

// Used both when reading a manifest and in choose_platform, so both report a missing member in the
// same words.
std::string field_not_set_text(std::string_view field) {
    return "the `" + std::string(field) + "` field was not set on the updater response";
}

// Turns exceptions into errors at this one boundary. bad_alloc has to be caught first because it
// is a std::exception too, and a shortage of memory here is not the server's fault.
Result<UpdateManifest> parse_manifest(JsonDocument document) {
    if (!document) return bad_manifest("no update manifest");
    try {
        return read_manifest(document);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to read the update manifest");
    } catch (const std::exception& error) {
        return bad_manifest(error.what());
    }
}

}  // namespace quarnel::update_client
