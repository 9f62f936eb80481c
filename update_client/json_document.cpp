// Reading JSON from the network into a value whose depth is bounded while
// it is built, and taking it apart without allocating: nlohmann's own
// destructor moves the children of a value into a new vector, which can
// fail exactly when memory is short.
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::update_client {
namespace {

using json = nlohmann::json;

// Empties every container from the leaves up, so that each value is
// destroyed while empty. Recursion depth is the value's depth, which the
// reader bounds.
void dismantle(json& value) noexcept {
    if (auto* items = value.get_ptr<json::array_t*>()) {
        while (!items->empty()) {
            dismantle(items->back());
            items->pop_back();
        }
    } else if (auto* members = value.get_ptr<json::object_t*>()) {
        while (!members->empty()) {
            const auto last = std::prev(members->end());
            dismantle(last->second);
            members->erase(last);
        }
    }
}

struct DismantlingDelete {
    void operator()(json* value) const noexcept {
        dismantle(*value);
        delete value;
    }
};

// Builds the value as the parser reports it. A container deeper than the
// limit stops the parse before it is made.
class LimitedBuilder final : public json::json_sax_t {
public:
    LimitedBuilder(json& root, std::string_view subject, std::size_t max_depth)
        : root_(root), subject_(subject), max_depth_(max_depth) {
        open_.reserve(max_depth);
    }

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool value) override { return put(json(value)); }
    bool number_integer(number_integer_t value) override { return put(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
    bool string(string_t& value) override { return put(json(std::move(value))); }
    bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        json& slot = (*open_.back())[name];
        // A repeated member replaces the earlier one, taken apart first.
        dismantle(slot);
        slot = nullptr;
        member_ = &slot;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // The parser's message quotes the token it last read, which a peer
        // may have made megabytes long.
        error_ = text::bounded(error.what(), 2 * text::quoted_characters);
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json&& container) {
        if (open_.size() >= max_depth_) {
            error_ = std::string(subject_) + " is nested deeper than the limit of " + std::to_string(max_depth_) +
                     " levels";
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::string_view subject_;
    std::size_t max_depth_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    std::optional<std::string> error_;
};

}  // namespace

Result<JsonDocument> read_json_document(std::string_view text, std::string_view subject, std::size_t max_depth) {
    try {
        std::unique_ptr<json, DismantlingDelete> root(new json());
        LimitedBuilder builder(*root, subject, max_depth);
        const bool complete = json::sax_parse(text, &builder);
        // A body that is no JSON, or too deep, is the server's fault.
        if (!complete) {
            return fail(ErrorKind::server, builder.error().value_or(std::string(subject) + " could not be read"));
        }
        return JsonDocument(root.release(), DismantlingDelete{});
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to read " + std::string(subject));
    }
}

}  // namespace quarnel::update_client
