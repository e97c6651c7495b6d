// Login and logout: the proof of a password, the login slow-down and the session a login
// opens.
#include <charconv>
#include <string>

#include "orm/json.h"
#include "orm/protocol.h"
#include "server/api/read_scope.h"
#include "server/api/worker.h"
#include "velorum/version.h"

namespace server {
namespace {

constexpr std::string_view kServerName = "velorum-server";
constexpr std::string_view kServerVersion = velorum::kVersion;
// What an unknown name is checked against: a hash no password gives.
constexpr std::string_view kUnknownUserHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Only A to Z change; every other byte, including those of multibyte UTF-8, passes through as it
// is.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

// What the login slow-down counts failures against: the row reached, however its name or
// number was spelt, or the name when none is.
std::string ThrottleKey(const std::optional<Account>& account, const std::string& userName) {
    // The prefix keeps the two kinds of key apart: account 7 gives "#7" whatever name reached it,
    // and an unknown "Bob" gives "?bob". Unknown names are cut to 64 bytes, so a long name cannot
    // make a long key.
    std::string key(1, account ? '#' : '?');
    key += account ? std::to_string(account->info.userId) : LowerAscii(userName.substr(0, 64));
    return key;
}

}  // namespace

// Routing is by which parameters are present. With no user name the answer is 400. With Session or
// SessionHex, even empty, it is a logout. With no password, or a client nonce of 32 bytes or
// fewer, it is step one and returns the server nonce. Only the rest try a password.
ApiResponse Api::Auth(Worker& worker, const ApiRequest& request, std::string_view query) {
    const AuthParameters auth = ReadAuthParameters(query);
    if (auth.userName.empty()) return ErrorResponse(400, "Bad Request: no user name");
    if (auth.session || auth.sessionHex) return Logout(request, auth);
    if (auth.password.empty() || auth.clientNonce.size() <= 32)
        return Ok("{\"result\":\"" + sessions_.Nonce() + "\"}");
    return Login(worker, request, auth);
}

ApiResponse Api::Logout(const ApiRequest& request, const AuthParameters& auth) {
    SessionInfo session;
    size_t signedLength = 0;
    uint32_t id = 0;
    const bool parsed =
        auth.session
            ? std::from_chars(auth.session->data(), auth.session->data() + auth.session->size(), id)
                      .ec == std::errc()
            : orm::ParseHex8(*auth.sessionHex, id);
    // Verify always runs first. A bad signature, an unparsable id, a different session id, or a
    // failed removal under this user name all get the same 403, so the answer does not show which
    // check failed.
    if (sessions_.Verify(request.target, session, signedLength) != SessionStore::Check::Ok ||
        !parsed || session.id != id || !sessions_.Remove(id, auth.userName))
        return ErrorResponse(403, "Authentication Failed: Invalid signature (0)");
    return Ok();
}

std::optional<Account> Worker::FindAccount(const std::string& userName) {
    constexpr std::string_view kUserColumns =
        "SELECT u.ID, u.LogonName, u.DisplayName, u.PasswordHashHexa, g.ID, g.Ident, "
        "g.SessionTimeout, g.AccessRights FROM AuthUser u JOIN AuthGroup g ON g.ID = "
        "u.GroupRights ";
    // As framework servers do, a numeric name is tried as an ID first.
    Statement* user = nullptr;
    int64_t numericId = 0;
    // When a numeric name finds no row by ID, it is looked up again as a logon name.
    if (ParseId(userName, numericId)) {
        user = &Cached(std::string(kUserColumns) + "WHERE u.ID=?");
        user->Bind(1, numericId);
        if (!user->Step()) user = nullptr;
    }
    if (!user) {
        user = &Cached(std::string(kUserColumns) + "WHERE u.LogonName=?");
        user->Bind(1, userName);
        if (!user->Step()) {
            user->Reset();
            return std::nullopt;
        }
    }
    Account account;
    // The column indexes follow the order of kUserColumns; changing that SELECT means changing
    // these reads.
    account.info.userId = user->Int(0);
    account.info.logonName = user->Text(1);
    account.display = user->Text(2);
    account.hash = user->Text(3);
    account.info.groupId = user->Int(4);
    account.group = user->Text(5);
    account.info.isAdmin = orm::EqualsNoCase(account.group, "Admin");
    account.timeoutMinutes = static_cast<int>(user->Int(6));
    account.info.rights = AccessRights::Parse(user->Text(7));
    // Reset after reading lets the cached statement be bound and run again by the next lookup.
    user->Reset();
    return account;
}

int64_t Worker::OrganisationOf(const std::string& logonName) {
    // With several MO rows for one login, the lowest ID wins; a login with none gives 0.
    Statement& mo = Cached("SELECT ID FROM MO WHERE Login=? ORDER BY ID LIMIT 1");
    mo.Bind(1, logonName);
    const int64_t id = mo.Step() ? mo.Int(0) : 0;
    mo.Reset();
    return id;
}

ApiResponse Api::Login(Worker& worker, const ApiRequest& request, const AuthParameters& auth) {
    const auto tooMany = [] {
        return ErrorResponse(403,
                             "Authentication Failed: too many failed attempts, try again later");
    };
    // The address is checked before any lookup, so a blocked address causes no database read.
    if (throttle_.AddressWait(request.peer) > Clock::duration::zero()) return tooMany();
    std::optional<Account> account = worker.FindAccount(auth.userName);
    const std::string key = ThrottleKey(account, auth.userName);
    // This check comes only after the lookup, because the key depends on whether an account was
    // found.
    if (throttle_.Wait(key, request.peer) > Clock::duration::zero()) return tooMany();
    // An unknown name costs the same work as a known one and gets the same answer, so that
    // names cannot be listed.
    const bool proven = account ? ProofMatches(auth, account->info.logonName, account->hash)
                                : ProofMatches(auth, auth.userName, kUnknownUserHash);
    if (!account || !proven) {
        // Both an unknown name and a wrong password count as a failure under the same key kind
        // that the wait above checked.
        throttle_.Failed(key, request.peer);
        return ErrorResponse(403, "Authentication Failed: Invalid password (3)");
    }
    throttle_.Succeeded(key);
    // Looked up only now: work done for known names alone would tell them apart by time.
    account->info.moId = worker.OrganisationOf(account->info.logonName);
    account->info.readScope = ReadScopeOf(account->group, account->info.moId);
    return Welcome(std::move(*account));
}

bool Api::ProofMatches(const AuthParameters& auth, std::string_view logonName,
                       std::string_view hash) const {
    bool proven = false;
    // Both nonces are tried: the current one and the one for `previous`. The comparison is placed
    // before `|| proven` so that it runs both times, and the work does not depend on the first
    // result.
    for (bool previous : {false, true}) {
        const std::string expected = orm::LoginProof(model_->Root(), sessions_.Nonce(previous),
                                                     auth.clientNonce, logonName, hash);
        proven = orm::EqualsNoCase(expected, auth.password) || proven;
    }
    // A proof must also be exactly 64 characters, and an account with an empty hash can never log
    // in.
    return proven && auth.password.size() == 64 && !hash.empty();
}

ApiResponse Api::Welcome(Account account) {
    // The ids and name are copied before account.info is moved into the session store, because the
    // body is built afterwards. The timeout written is the one the store returns, not the
    // account's own.
    const int64_t logonId = account.info.userId, groupId = account.info.groupId;
    const std::string logonName = account.info.logonName;
    const SessionStore::Created created =
        sessions_.Create(std::move(account.info), account.hash, account.timeoutMinutes);
    std::string body = "{\"result\":";
    orm::AppendJsonString(body, created.sessionKey);
    body += ",\"logonid\":" + std::to_string(logonId) + ",\"logonname\":";
    orm::AppendJsonString(body, logonName);
    body += ",\"logondisplay\":";
    orm::AppendJsonString(body, account.display);
    body += ",\"logongroup\":" + std::to_string(groupId) +
            ",\"timeout\":" + std::to_string(created.timeoutMinutes) + ",\"server\":\"" +
            std::string(kServerName) + "\",\"version\":\"" + std::string(kServerVersion) + "\"}";
    return Ok(std::move(body));
}

}  // namespace server
