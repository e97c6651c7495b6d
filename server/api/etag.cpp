#include "server/api/etag.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "orm/protocol.h"

namespace server {
namespace {

constexpr size_t kTagBytes = 16;  // 128 bits of the hash

// SHA-256 with the algorithm and a context kept for each thread: looking the algorithm up and
// making a context for every tag would cost more than hashing the record.
class Sha256 {
public:
    Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {}
    ~Sha256() {
        EVP_MD_CTX_free(context_);
        EVP_MD_free(md_);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Throws std::runtime_error when OpenSSL fails (out of memory, say).
    std::array<unsigned char, EVP_MAX_MD_SIZE> Digest(std::string_view data) {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (!md_ || !context_ || !EVP_DigestInit_ex2(context_, md_, nullptr) ||
            !EVP_DigestUpdate(context_, data.data(), data.size()) ||
            !EVP_DigestFinal_ex(context_, digest.data(), &length))
            throw std::runtime_error("cannot compute the record's entity tag");
        return digest;
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* context_;
};

std::string HexTag(const std::array<unsigned char, EVP_MAX_MD_SIZE>& bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string tag(1, '"');
    for (size_t i = 0; i < kTagBytes; ++i) {
        tag += kDigits[bytes[i] >> 4];
        tag += kDigits[bytes[i] & 0xF];
    }
    tag += '"';
    return tag;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The length of the entity tag that `text` starts with; 0 when it starts with none.
size_t TagLength(std::string_view text) {
    const size_t open = text.starts_with("W/") ? 2 : 0;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos || !orm::IsEntityTag(text.substr(0, close + 1))) return 0;
    return close + 1;
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string EntityTag(std::string_view recordJson) {
    thread_local Sha256 sha256;
    return HexTag(sha256.Digest(recordJson));
}

bool IfMatch::Matches(std::string_view currentTag) const {
    if (any) return true;
    for (const std::string& tag : tags)
        if (tag == currentTag && !tag.starts_with("W/")) return true;
    return false;
}

std::optional<IfMatch> ParseIfMatch(std::string_view value) {
    if (value.size() > kMaxIfMatchBytes) return std::nullopt;
    IfMatch parsed;
    if (TrimSpace(value) == "*") {
        parsed.any = true;
        return parsed;
    }
    // A comma-separated list; empty elements are allowed, as in every HTTP list. A tag may
    // hold commas itself, so the list is read tag by tag.
    for (std::string_view rest = value;;) {
        while (!rest.empty() && (IsSpace(rest.front()) || rest.front() == ','))
            rest.remove_prefix(1);
        if (rest.empty()) break;
        const size_t length = TagLength(rest);
        if (length == 0) return std::nullopt;
        parsed.tags.emplace_back(rest.substr(0, length));
        rest = TrimSpace(rest.substr(length));
        if (!rest.empty() && rest.front() != ',') return std::nullopt;
    }
    if (parsed.tags.empty()) return std::nullopt;
    return parsed;
}

}  // namespace server
