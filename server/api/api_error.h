#pragma once
// A request the API refuses or fails, and the one place where every failure thrown while a
// request is answered becomes the status and text of its answer.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "server/api/api.h"

namespace server {

// A refusal with its status; what() is the text of the answer.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    const int status;
};

// The answer to the exception being handled: an ApiError as it says, SQLite's errors by their
// code, an answer past its bounds by which bound it passed (`maxAnswerBytes` is the size one).
// Call it only inside a catch block; an exception of no known kind is thrown on.
ApiResponse AnswerToFailure(size_t maxAnswerBytes);

// Runs `work`, answering a failure it throws as AnswerToFailure does.
template <class Work>
auto Guarded(size_t maxAnswerBytes, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        return AnswerToFailure(maxAnswerBytes);
    }
}

}  // namespace server
