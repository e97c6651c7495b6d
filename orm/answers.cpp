/*
 * Reads the server's small answers for the client. Each JSON reader goes through ObjectAnswer,
 * which turns any body that is not a UTF-8-valid JSON object into null. It also uses JsonText,
 * which gives an empty string for a missing or non-string member, so callers test only for
 * emptiness. ServerClockOffset instead reads plain decimal text.
 */
#include "orm/answers.h"

#include <charconv>

#include "orm/json_document.h"
#include "orm/protocol.h"

namespace orm {
namespace {

std::string JsonText(const rapidjson::Value& object, const char* member) {
    const auto it = object.FindMember(member);
    // A missing member and a non-string member both give an empty string.
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    // The length is passed explicitly, so an escaped NUL inside the string is kept.
    return {it->value.GetString(), it->value.GetStringLength()};
}

// The answer as a JSON object in valid UTF-8; null when it is anything else.
rapidjson::Document ObjectAnswer(std::string_view body) {
    rapidjson::Document doc;
    // The validation flag makes invalid UTF-8 a parse failure, so it reaches callers as null.
    if (!ParseAnswer<rapidjson::kParseValidateEncodingFlag>(body, doc) || !doc.IsObject())
        doc.SetNull();
    return doc;
}

// The id before the "+" of a session key; 0 when the key has no such form.
uint32_t SessionIdOf(std::string_view key) {
    const size_t plus = key.find('+');
    if (plus == std::string_view::npos) return 0;
    uint32_t id = 0;
    // "42+abc" gives 42. "+abc", "4x+abc" or a number too large for uint32_t give 0, and so does
    // "0+abc", which ReadSessionAnswer then refuses.
    const auto [end, error] = std::from_chars(key.data(), key.data() + plus, id);
    return error == std::errc() && end == key.data() + plus ? id : 0;
}

std::string_view TrimSpace(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string LoginNonce(std::string_view body) {
    const rapidjson::Document answer = ObjectAnswer(body);
    return answer.IsObject() ? JsonText(answer, "result") : std::string();
}

std::optional<SessionAnswer> ReadSessionAnswer(std::string_view body, std::string& why) {
    const rapidjson::Document answer = ObjectAnswer(body);
    if (!answer.IsObject()) {
        why = "сервер прислал непонятный ответ на вход";
        return std::nullopt;
    }
    // Any "algo" member refuses the answer, whatever its value.
    if (answer.HasMember("algo")) {
        why = "сервер требует подпись запросов алгоритмом, которого клиент не знает";
        return std::nullopt;
    }
    SessionAnswer session;
    session.key = JsonText(answer, "result");
    session.id = SessionIdOf(session.key);
    if (session.id == 0) {
        why = "сервер прислал непонятный ключ сеанса";
        return std::nullopt;
    }
    const auto timeout = answer.FindMember("timeout");
    // Only a positive int is taken; anything else leaves 0, meaning not announced.
    if (timeout != answer.MemberEnd() && timeout->value.IsInt() && timeout->value.GetInt() > 0)
        session.timeoutMinutes = timeout->value.GetInt();
    session.logonName = JsonText(answer, "logonname");
    return session;
}

std::string ErrorText(std::string_view body) {
    const rapidjson::Document error = ObjectAnswer(body);
    return error.IsObject() ? JsonText(error, "errorText") : std::string();
}

// rfind at position 0 is a prefix test: "Forbidden: …" is true, "Not Forbidden" is false.
bool IsAccessRefusal(std::string_view body) { return ErrorText(body).rfind("Forbidden", 0) == 0; }

std::optional<double> ServerClockOffset(std::string_view body, std::time_t now) {
    // from_chars neither skips whitespace nor accepts "+", so the body is trimmed first. Any other
    // text around the number fails the end check.
    const std::string_view text = TrimSpace(body);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    std::tm server{};
    if (error != std::errc() || end != text.data() + text.size() ||
        !DecodeTimeLog(value, server.tm_year, server.tm_mon, server.tm_mday, server.tm_hour,
                       server.tm_min, server.tm_sec)) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0, and timegm reads the fields as UTC.
    server.tm_year -= 1900;
    server.tm_mon -= 1;
    return std::difftime(timegm(&server), now);
}

}  // namespace orm
