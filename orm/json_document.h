#pragma once
// Reading an answer of the server into a RapidJSON document with bounded nesting. Only the
// orm libraries include it: they alone see RapidJSON.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string_view>

namespace orm {

// The protocol's answers nest two levels at most. RapidJSON reads nesting by recursion, so a
// deeper text is refused at this depth, long before it could exhaust the stack.
inline constexpr unsigned kMaxAnswerDepth = 32;

namespace detail {

// Builds the document through its own handler, counting the open objects and arrays.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& doc) : doc_(doc) {}

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(int64_t i) { return doc_.Int64(i); }
    bool Uint64(uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
        return doc_.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return doc_.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return doc_.Key(str, length, copy);
    }
    bool StartObject() { return Open() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType members) { return Close() && doc_.EndObject(members); }
    bool StartArray() { return Open() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) { return Close() && doc_.EndArray(elements); }

private:
    bool Open() { return ++depth_ <= kMaxAnswerDepth; }
    bool Close() { return depth_-- > 0; }

    rapidjson::Document& doc_;
    unsigned depth_ = 0;
};

}  // namespace detail

// Parses `json` into `doc` with the reader flags `kFlags`. False, with `doc` left null, when
// the text is not one well-formed JSON value within kMaxAnswerDepth.
template <unsigned kFlags = rapidjson::kParseDefaultFlags>
bool ParseAnswer(std::string_view json, rapidjson::Document& doc) {
    bool parsed = false;
    const auto parse = [&](rapidjson::Document& target) {
        rapidjson::MemoryStream stream(json.data(), json.size());
        detail::DepthLimitedHandler handler(target);
        rapidjson::Reader reader;
        parsed = !reader.Parse<kFlags>(stream, handler).IsError();
        return parsed;
    };
    doc.SetNull();
    doc.Populate(parse);
    return parsed;
}

}  // namespace orm
