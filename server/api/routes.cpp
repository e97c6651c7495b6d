// The API's routes: which part of the API answers a request, by its path and method.
#include <string>
#include <vector>

#include "orm/protocol.h"
#include "server/api/patient_history.h"
#include "server/api/snils_check.h"
#include "server/api/worker.h"

namespace server {

Routed Api::Route(Worker& worker, const ApiRequest& request, std::string_view path,
                  std::string_view query) {
    // Runs before anything else for every request, including refused ones.
    worker.BeginRequest();
    std::vector<std::string> segments;
    // Each segment is URL-decoded only after the split, so an encoded slash stays inside its
    // segment.
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        segments.push_back(orm::UrlDecode(path.substr(start, slash - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A trailing slash gives one empty segment, which is dropped: "api/Patients/12/" routes like
    // "api/Patients/12".
    if (!segments.empty() && segments.back().empty()) segments.pop_back();
    if (segments.empty() || !orm::EqualsNoCase(segments[0], model_->Root()))
        return ErrorResponse(404, "Not Found");
    // The timestamp and auth routes are answered before any signature is checked.
    if (segments.size() >= 2 && orm::EqualsNoCase(segments[1], "timestamp")) {
        ApiResponse response = Ok(std::to_string(orm::TimeLogNowUtc()));
        response.contentType = "text/plain; charset=UTF-8";
        return response;
    }
    if (segments.size() == 2 && orm::EqualsNoCase(segments[1], "auth"))
        return Auth(worker, request, query);

    SessionInfo session;
    size_t signedLength = 0;
    // Every other route needs a valid signature over the target. signedLength is how many of its
    // bytes that signature covers.
    if (sessions_.Verify(request.target, session, signedLength) != SessionStore::Check::Ok)
        return ErrorResponse(403, "Authentication Failed: Invalid signature (0)");
    // Only the signed part of the query counts.
    const size_t queryStart = path.size() + 1;
    const std::vector<QueryParam> params = ParseQuery(
        signedLength > queryStart ? request.target.substr(queryStart, signedLength - queryStart)
                                  : std::string_view());
    const std::string_view method = request.method;
    if (segments.size() == 1) {
        if (method != "GET")
            return ErrorResponse(400, "Only one read-only SELECT statement is accepted");
        // The sql parameter is used only when the body is blank, and only for the Admin group or
        // rights carrying kSqlInUrl. Otherwise the body is the statement.
        if (const std::string* sql = FindParam(params, "sql"); sql && Trim(request.body).empty()) {
            if (!session.isAdmin && !(session.rights.flags & AccessRights::kSqlInUrl))
                return ErrorResponse(405, "Method Not Allowed: SQL in the URL");
            return DeferredSelect{session, *sql};
        }
        return DeferredSelect{session, std::string(request.body)};
    }
    // Answered with a fixed count of zero.
    if (orm::EqualsNoCase(segments[1], "CacheFlush")) return Ok("{\"count\":0}");
    if (segments.size() == 2 && orm::EqualsNoCase(segments[1], kSnilsCheckRoute))
        return snilsChecks_->Answer(worker.Db(), request, session, integrity_.Damaged());
    const int table = model_->TableIndex(segments[1]);
    if (table < 0) return ErrorResponse(400, "Unknown table " + segments[1]);
    if (segments.size() == 2) {
        if (method == "GET") return worker.List(session, table, params);
        if (method == "POST") return worker.Add(request, session, table);
        if (method == "DELETE")
            return ErrorResponse(403, "Forbidden: delete by condition is not served");
        return ErrorResponse(400, "Bad Request");
    }
    int64_t id = 0;
    // Four segments with a numeric ID select the patients' history method or a BLOB field, which
    // BlobField resolves by name.
    if (segments.size() == 4 && ParseId(segments[2], id))
        return table == context_.tables.patients && orm::EqualsNoCase(segments[3], kHistoryMethod)
                   ? PatientHistory(worker.Db(), request, session, table, id)
                   : worker.BlobField(session, request, table, id, segments[3]);
    if (segments.size() != 3 || !ParseId(segments[2], id)) return ErrorResponse(400, "Bad Request");
    // A single-record GET goes through Reader(session), whereas writes go through the worker.
    if (method == "GET") return Reader(session).Retrieve(request, session, table, id);
    if (method == "PUT") return worker.Update(request, session, table, id);
    if (method == "DELETE") return worker.Delete(request, session, table, id);
    return ErrorResponse(400, "Bad Request");
}

}  // namespace server
