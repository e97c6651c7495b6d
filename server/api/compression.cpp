#include "server/api/compression.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace server {
namespace {

// Measured on the 100 000-row list (20 MB of JSON): level 1 gives 3.1 MB for 100 ms of CPU,
// 4 gives 2.4 MB for 125 ms, 6 gives 2.4 MB for 240 ms and 9 gives 2.3 MB for 510 ms. The
// server's CPU serves every clinic, so 4: within 3 % of 6's size at half its time.
constexpr int kLevel = 4;
constexpr int kFullWeight = 1000;  // weights in thousandths

// The weights a header gives; nothing for a coding it does not name.
struct Weights {
    std::optional<int> gzip, deflate, identity, any;
};

std::string_view TrimSpace(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool Is(std::string_view token, std::string_view name) {
    return token.size() == name.size() && strncasecmp(token.data(), name.data(), name.size()) == 0;
}

bool AllOf(std::string_view text, char low, char high) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return c >= low && c <= high; });
}

// "0", "0.5", "1.000": the weight in thousandths; nothing when malformed.
std::optional<int> QValue(std::string_view text) {
    if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return {};
    const std::string_view fraction = text.size() > 1 ? text.substr(1) : "";
    if (!fraction.empty() && (fraction[0] != '.' || !AllOf(fraction.substr(1), '0', '9')))
        return {};
    std::string_view digits = fraction.empty() ? "" : fraction.substr(1);
    if (text[0] == '1') return AllOf(digits, '0', '0') ? std::optional(kFullWeight) : std::nullopt;
    int weight = 0;
    for (size_t i = 0; i < 3; ++i) weight = weight * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    return weight;
}

// The weight of one entry's parameters: 1 without any; 0 (unacceptable) for a malformed
// weight or any parameter but the weight.
int EntryWeight(std::string_view parameters) {
    if (TrimSpace(parameters).empty()) return kFullWeight;
    const std::string_view weight = TrimSpace(parameters);
    if (weight.size() < 2 || (weight[0] != 'q' && weight[0] != 'Q') || weight[1] != '=') return 0;
    return QValue(weight.substr(2)).value_or(0);
}

// A coding named twice keeps its lower weight.
void Note(std::optional<int>& slot, int weight) { slot = std::min(slot.value_or(weight), weight); }

Weights ReadWeights(std::string_view header) {
    Weights weights;
    while (!header.empty()) {
        const size_t comma = header.find(',');
        const std::string_view entry = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const size_t semicolon = entry.find(';');
        const std::string_view name = TrimSpace(entry.substr(0, semicolon));
        const int weight = semicolon == std::string_view::npos
                               ? kFullWeight
                               : EntryWeight(entry.substr(semicolon + 1));
        if (Is(name, "gzip") || Is(name, "x-gzip"))
            Note(weights.gzip, weight);
        else if (Is(name, "deflate"))
            Note(weights.deflate, weight);
        else if (Is(name, "identity"))
            Note(weights.identity, weight);
        else if (name == "*")
            Note(weights.any, weight);
    }
    return weights;
}

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// `body` compressed into an output that grows within `charge`, beside the `heldBytes` the
// charge already holds for the plain body; nothing when that fails or would not shrink.
std::optional<std::string> Deflate(std::string_view body, ContentCoding coding,
                                   AnswerCharge& charge, size_t heldBytes) {
    z_stream stream{};
    // HTTP's deflate is the zlib format; gzip has its own header and trailer.
    const int windowBits = coding == ContentCoding::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    const std::unique_ptr<z_stream, DeflateEnd> end(&stream);
    std::string out;
    // Lists shrink to about an eighth: a quarter mostly needs no second allocation.
    size_t room = std::max<size_t>(body.size() / 4, 4096);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    size_t fed = 0;
    for (int result = Z_OK; result != Z_STREAM_END;) {
        if (out.size() == stream.total_out) {  // the output is full
            room = std::min(room, body.size());
            if (out.size() >= body.size() || !charge.Cover(heldBytes + room)) return {};
            out.resize(room);
            room *= 2;
        }
        const size_t unfed = body.size() - fed;
        stream.avail_in = static_cast<uInt>(std::min<size_t>(unfed, UINT_MAX));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
        stream.avail_out =
            static_cast<uInt>(std::min<size_t>(out.size() - stream.total_out, UINT_MAX));
        const uInt offered = stream.avail_in;
        result = deflate(&stream, offered == unfed ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return {};
        fed += offered - stream.avail_in;
    }
    out.resize(stream.total_out);
    out.shrink_to_fit();
    return out;
}

}  // namespace

ContentCoding ChooseCoding(std::optional<std::string_view> acceptEncoding) {
    if (!acceptEncoding || acceptEncoding->size() > kMaxAcceptEncodingBytes)
        return ContentCoding::Identity;
    const Weights weights = ReadWeights(*acceptEncoding);
    const int gzip = weights.gzip.value_or(weights.any.value_or(0));
    const int deflate = weights.deflate.value_or(weights.any.value_or(0));
    // The plain answer is always acceptable to us; only a higher weight prefers it.
    const int identity = weights.identity.value_or(0);
    const int best = std::max(gzip, deflate);
    if (best == 0 || identity > best) return ContentCoding::Identity;
    return gzip >= deflate ? ContentCoding::Gzip : ContentCoding::Deflate;
}

const char* CodingName(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::Gzip:
            return "gzip";
        case ContentCoding::Deflate:
            return "deflate";
        case ContentCoding::Identity:
            break;
    }
    return nullptr;
}

bool Compress(std::string& body, ContentCoding coding, AnswerCharge& charge) {
    if (coding == ContentCoding::Identity || body.size() < kMinCompressedBytes) return false;
    const size_t plainBytes = charge.Bytes();
    std::optional<std::string> compressed = Deflate(body, coding, charge, plainBytes);
    if (compressed) body = std::move(*compressed);
    charge.Shrink(compressed ? body.capacity() : plainBytes);
    return compressed.has_value();
}

}  // namespace server
