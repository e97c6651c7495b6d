#pragma once
// What one call to the server gave: its value, or why it failed. A caller hands the outcome
// on as one value and never asks the connection afterwards what became of its last call.
#include <string>
#include <utility>
#include <variant>

namespace orm {

// Why a call failed.
struct Failure {
    int status = 0;          // the HTTP status; 0 when no answer came
    std::string serverText;  // the server's own errorText, when its answer carried one
    std::string tlsText;     // why the secure connection failed, for the user's eyes
    std::string text;        // the whole reason, for the maintainer's eyes
};

// The value of a call that succeeded but has nothing to give back.
struct Done {};

template <class T>
class Outcome {
public:
    Outcome(T value) : state_(std::move(value)) {}
    Outcome(Failure failure) : state_(std::move(failure)) {}

    bool Ok() const { return state_.index() == 0; }
    explicit operator bool() const { return Ok(); }
    T& Value() { return std::get<0>(state_); }
    const T& Value() const { return std::get<0>(state_); }
    const orm::Failure& Error() const { return std::get<1>(state_); }

private:
    std::variant<T, orm::Failure> state_;
};

}  // namespace orm
