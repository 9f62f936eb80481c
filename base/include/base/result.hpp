// Result values for operations that can fail: a value or an error. An error
// carries a kind that a program tests and a text for people. Error texts
// travel unchanged from where they arise; only the top of a flow decides
// whether they reach standard error or a dialog.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarnel {

// What went wrong, as far as it tells the user what to do; chosen where the
// error is made. The words for people are chosen from it in one place, by
// whoever shows them.
enum class ErrorKind {
    failed,         // any failure not named below
    network,        // a request could not be made or did not complete
    server,         // a server answered, but not as its protocol asks
    configuration,  // a setting of this copy or of this machine can't be used
    verification,   // what arrived is not what our key signed
    install,        // a verified package could not be put in place
    cancelled,      // the user called the operation off; nothing was changed
};

struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::failed;
    // The answer's status, when a server answered with one that is no success.
    std::optional<long> http_status;
};

inline Error fail(std::string text) { return Error{std::move(text), ErrorKind::failed, std::nullopt}; }
inline Error fail(ErrorKind kind, std::string text) { return Error{std::move(text), kind, std::nullopt}; }
// A server's answer with a status that is no success.
inline Error fail_with_status(long status, std::string text) {
    return Error{std::move(text), ErrorKind::server, status};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return failure().text; }
    ErrorKind error_kind() const { return failure().kind; }
    const Error& failure() const { return std::get<1>(state_); }
    Error take_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return failure().text; }
    ErrorKind error_kind() const { return failure().kind; }
    // A success reads as an empty error, as callers have long relied on.
    const Error& failure() const { return error_ ? *error_ : no_error(); }
    Error take_error() && { return error_ ? *std::move(error_) : Error{}; }

private:
    static const Error& no_error() {
        static const Error none;
        return none;
    }
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace quarnel
