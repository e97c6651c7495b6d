/*
 * Turns an exception caught while answering a request into an HTTP status and answer text.
 * AnswerToFailure rethrows the exception being handled and sorts it by type: an ApiError keeps its
 * own status, an SqlError goes to FromSqlError, an AnswerTooLarge goes to TooLarge, and any other
 * std::exception gets 500. The two helpers only build an ErrorResponse and share no state.
 */
#include "server/api/api_error.h"

#include "server/api/json_writer.h"
#include "server/store/database.h"

namespace server {
namespace {

constexpr std::string_view kDiskFullText =
    "На диске сервера нет места: изменения не сохранены. Сообщите администратору.";

// SQLite's extended result codes keep their primary code in the low 8 bits, so masking makes every
// variant share its primary case; SQLITE_CONSTRAINT_UNIQUE (2067) & 0xFF is 19, which is
// SQLITE_CONSTRAINT, and gives 409.
ApiResponse FromSqlError(const SqlError& error) {
    switch (error.Code() & 0xFF) {
        case SQLITE_FULL:  // the transaction is rolled back: nothing of it is stored
            return ErrorResponse(507, kDiskFullText);
        case SQLITE_CONSTRAINT:
            return ErrorResponse(409, error.what());
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorResponse(408, error.what());
        case SQLITE_NOMEM:
            return ErrorResponse(400, std::string(error.what()) +
                                          ": the statement needs more memory than the server "
                                          "allows");
        case SQLITE_INTERRUPT:
            return ErrorResponse(400, std::string(error.what()) + ": statement time limit reached");
        case SQLITE_ERROR:
        case SQLITE_AUTH:
        case SQLITE_RANGE:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:
            return ErrorResponse(400, error.what());
        default:
            return ErrorResponse(500, error.what());
    }
}

// The size case prints the limit in whole mebibytes: 67108864 >> 20 gives "64 MB"; any other
// reason for the refusal is answered as a temporary 503.
ApiResponse TooLarge(const AnswerTooLarge& error, size_t maxAnswerBytes) {
    if (error.why == AnswerTooLarge::Why::Size)
        return ErrorResponse(400, "Bad Request: the answer would pass the server's limit of " +
                                      std::to_string(maxAnswerBytes >> 20) +
                                      " MB; ask for fewer rows or columns");
    return ErrorResponse(503,
                         "Service Unavailable: answers on their way to this account, or to all "
                         "clients, hold all the memory the server gives them; try again in a "
                         "moment");
}

}  // namespace

// The bare throw rethrows the exception currently being handled, and handlers are tried in order,
// so std::exception is last and the specific types go first; an exception of no std::exception
// type leaves this function.
ApiResponse AnswerToFailure(size_t maxAnswerBytes) {
    try {
        throw;
    } catch (const ApiError& error) {
        return ErrorResponse(error.status, error.what());
    } catch (const SqlError& error) {
        return FromSqlError(error);
    } catch (const AnswerTooLarge& error) {
        return TooLarge(error, maxAnswerBytes);
    } catch (const std::exception& error) {
        return ErrorResponse(500, error.what());
    }
}

}  // namespace server
