// Compressed answers: which coding a request's Accept-Encoding asks for, the compression
// within the answer memory, and against a real velorum-server the compressed list beside a
// client that asks for nothing and gets the answer exactly as before.
#include <zlib.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "server/api/compression.h"
#include "tests/server/fixture.h"

namespace servertest {
namespace {

using server::ChooseCoding;
using server::ContentCoding;

// Both formats, told apart by their headers; "<…>" when the text is no whole stream.
std::string Inflate(const std::string& compressed) {
    // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its own allocator.
    z_stream stream{};
    // A window of 15 + 32 lets zlib detect either a gzip or a zlib header, so one helper checks
    // both codings.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return "<inflateInit2 failed>";
    // zlib's next_in is not const, but inflate only reads its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[1 << 16];
    int result = Z_OK;
    // Each pass fills up to 64 KiB and appends what was produced; Z_STREAM_END or any error ends
    // the loop.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    // A stream is whole only if its end was reached and no input is left over; a truncated or
    // padded body gets the placeholder text, which never equals a JSON body.
    return result == Z_STREAM_END && stream.avail_in == 0 ? out : "<not a whole stream>";
}

TEST(AcceptEncodingTest, ChoosesTheHeaviestOfferedCodingAndGzipOnATie) {
    // "br, " is repeated until the header exceeds kMaxAcceptEncodingBytes, then gzip is added, so
    // gzip would be chosen if the length limit did not refuse the whole header.
    std::string longHeader;
    while (longHeader.size() <= server::kMaxAcceptEncodingBytes) longHeader += "br, ";
    longHeader += "gzip";
    // The cases pin the rules: the highest weight wins and gzip wins ties and the star; identity's
    // own weight can beat a lighter coding; a repeated name keeps its lower weight; an entry with
    // another parameter or an invalid weight is dropped, while the other entries still count.
    const struct Case {
        const char* name;
        std::optional<std::string> header;
        ContentCoding expected;
    } cases[] = {
        {"no header", std::nullopt, ContentCoding::Identity},
        {"empty", "", ContentCoding::Identity},
        {"gzip", "gzip", ContentCoding::Gzip},
        {"deflate", "deflate", ContentCoding::Deflate},
        {"libcurl's", "gzip, deflate", ContentCoding::Gzip},
        {"tie, deflate first", "deflate, gzip", ContentCoding::Gzip},
        {"letter case", "GZip", ContentCoding::Gzip},
        {"old name", "x-gzip", ContentCoding::Gzip},
        {"heavier deflate", "gzip;q=0.5, deflate", ContentCoding::Deflate},
        {"spaces round the weight", "gzip ; q=0.5 ,deflate\t;\tq=0.6", ContentCoding::Deflate},
        {"capital Q", "gzip;Q=0.9, deflate;q=0.8", ContentCoding::Gzip},
        {"weight zero", "gzip;q=0", ContentCoding::Identity},
        {"weight zero point zero", "gzip;q=0.000, deflate;q=0.0", ContentCoding::Identity},
        {"one thousandth", "gzip;q=0.001", ContentCoding::Gzip},
        {"weight one point zero", "deflate;q=1.000", ContentCoding::Deflate},
        {"only br", "br", ContentCoding::Identity},
        {"only identity", "identity", ContentCoding::Identity},
        {"br preferred, gzip offered", "br;q=1, gzip;q=0.1", ContentCoding::Gzip},
        {"star", "*", ContentCoding::Gzip},
        {"star refused", "*;q=0", ContentCoding::Identity},
        {"star refused, deflate named", "*;q=0, deflate", ContentCoding::Deflate},
        {"gzip refused, star", "gzip;q=0, *", ContentCoding::Deflate},
        {"identity heavier", "gzip;q=0.5, identity", ContentCoding::Identity},
        {"identity as heavy", "gzip, identity", ContentCoding::Gzip},
        {"named twice, lower weight stands", "gzip, gzip;q=0", ContentCoding::Identity},
        {"weight over one", "gzip;q=1.5", ContentCoding::Identity},
        {"weight 2", "gzip;q=2", ContentCoding::Identity},
        {"four decimals", "gzip;q=0.5555", ContentCoding::Identity},
        {"weight without digits", "gzip;q=", ContentCoding::Identity},
        {"weight with a sign", "gzip;q=-1", ContentCoding::Identity},
        {"weight in words", "gzip;q=high, deflate;q=0.1", ContentCoding::Deflate},
        {"trailing dot", "gzip;q=1.", ContentCoding::Gzip},
        {"another parameter", "gzip;level=9", ContentCoding::Identity},
        {"weight, then another parameter", "gzip;q=1;x=2", ContentCoding::Identity},
        {"no weight after the semicolon", "gzip;", ContentCoding::Gzip},
        {"prefix of a name", "gzipx, deflatey", ContentCoding::Identity},
        {"commas only", ",,, ,", ContentCoding::Identity},
        {"copies joined", "br,gzip", ContentCoding::Gzip},
        {"too long", longHeader, ContentCoding::Identity},
        {"NUL inside", std::string("gz\0ip", 5), ContentCoding::Identity},
        {"bytes over 127", "\xff\xfe, gzip", ContentCoding::Gzip},
    };
    for (const Case& c : cases) {
        // The view points into c.header's string, which outlives the call.
        const std::optional<std::string_view> header =
            c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(ChooseCoding(header), c.expected) << c.name;
    }
}

// Random headers from the letters that matter: whatever the text, a coding is chosen only
// when the text names it or the star.
TEST(AcceptEncodingTest, RandomHeadersChooseOnlyWhatTheyName) {
    // The alphabet holds pieces of both names, the star, separators, weights, quotes and capitals,
    // so random text sometimes forms valid entries.
    const std::string letters = "gzipdeflatxbr*;q=0.15 ,\t\"GZIPQ";
    // A fixed seed makes every run draw the same 20000 headers.
    std::mt19937 random(21);
    for (int round = 0; round < 20000; ++round) {
        // Each header is 0 to 39 characters long.
        std::string header(random() % 40, ' ');
        for (char& c : header) c = letters[random() % letters.size()];
        const ContentCoding coding = ChooseCoding(header);
        std::string lower = header;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool star = header.find('*') != std::string::npos;
        const char* named = coding == ContentCoding::Gzip      ? "gzip"
                            : coding == ContentCoding::Deflate ? "deflate"
                                                               : nullptr;
        // The check goes one way only: a chosen coding must be named, ignoring case, or covered by
        // a star; a named coding need not be chosen.
        EXPECT_TRUE(!named || star || lower.find(named) != std::string::npos) << header;
    }
}

// Builds a list-shaped JSON answer whose surnames repeat every 97 rows so that it compresses well;
// two rows give {"fieldCount":2,"values":["ID","Fam",0,"ИВАНОВ0",1,"ИВАНОВ1"],"rowCount":2}.
std::string ListLikeBody(size_t rows) {
    std::string body = "{\"fieldCount\":2,\"values\":[\"ID\",\"Fam\"";
    for (size_t i = 0; i < rows; ++i) {
        body += ',';
        body += std::to_string(i);
        body += ",\"ИВАНОВ";
        body += std::to_string(i % 97);
        body += '"';
    }
    return body + "],\"rowCount\":" + std::to_string(rows) + "}";
}

TEST(CompressTest, ShrinksLongAnswersWithinTheirChargeAndKeepsShortOnes) {
    // Both limits are 1 GiB, far above these bodies, so memory never refuses here.
    server::AnswerMemory memory(size_t{1} << 30, size_t{1} << 30);
    for (const ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Deflate}) {
        std::string body = ListLikeBody(20000);
        const std::string plain = body;
        server::AnswerCharge charge(memory, 1);
        // The plain body is charged first, as a real answer would be before compression.
        ASSERT_TRUE(charge.Cover(body.capacity()));
        ASSERT_TRUE(server::Compress(body, coding, charge));
        EXPECT_LT(body.size(), plain.size() / 4);
        // Afterwards the charge equals the compressed body's capacity alone.
        EXPECT_EQ(charge.Bytes(), body.capacity());  // the plain body is gone
        EXPECT_TRUE(Inflate(body) == plain);
    }
    // One byte under kMinCompressedBytes, so Compress must refuse and leave the text as it was.
    std::string shortBody(server::kMinCompressedBytes - 1, 'a');
    server::AnswerCharge charge;
    EXPECT_FALSE(server::Compress(shortBody, ContentCoding::Gzip, charge));
    EXPECT_EQ(shortBody, std::string(server::kMinCompressedBytes - 1, 'a'));
    std::string body = ListLikeBody(100);
    // Identity never compresses, however long the body.
    EXPECT_FALSE(server::Compress(body, ContentCoding::Identity, charge));
}

// While both exist, the plain and the compressed body count: an account without room for
// both gets its answer plain, and its charge as it was.
TEST(CompressTest, WithoutRoomForBothBodiesTheAnswerGoesPlain) {
    std::string body = ListLikeBody(20000);
    const std::string plain = body;
    // After the plain body is covered only 1024 bytes remain, less than the compressed copy of a
    // 20000-row body needs.
    server::AnswerMemory memory(size_t{1} << 30, body.capacity() + 1024);
    server::AnswerCharge charge(memory, 7);
    ASSERT_TRUE(charge.Cover(body.capacity()));
    EXPECT_FALSE(server::Compress(body, ContentCoding::Gzip, charge));
    EXPECT_EQ(body, plain);
    EXPECT_EQ(charge.Bytes(), body.capacity());
    // A second charge on the same account can still take those 1024 bytes, so the failed attempt
    // holds nothing any more.
    server::AnswerCharge other(memory, 7);
    EXPECT_TRUE(other.Cover(1024));  // nothing of the attempt is held any more
}

// Random bytes do not shrink: they go plain rather than longer.
TEST(CompressTest, IncompressibleAnswersGoPlain) {
    std::mt19937 random(7);
    std::string body(64 * 1024, '\0');
    // 64 KiB of generator output truncated to bytes: noise that deflate cannot shrink.
    for (char& c : body) c = static_cast<char>(random());
    const std::string plain = body;
    server::AnswerCharge charge;
    EXPECT_FALSE(server::Compress(body, ContentCoding::Deflate, charge));
    EXPECT_EQ(body, plain);
}

// Organisation 1 with 300 more patients: its list is long enough to be compressed.
class CompressedAnswersTest : public ::testing::Test {
protected:
    // One server, with its register and accounts, serves every test of the suite.
    static void SetUpTestSuite() {
        std::vector<std::string> fixture = kSmallRegister;
        // The recursive CTE inserts patients 100 to 399, 300 rows named ФАМИЛИЯ100 onward, all in
        // organisation 1.
        fixture.push_back(
            "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 399) "
            "INSERT INTO Patients (ID, SS, Fam, Im, Ot, Sex, Dr, MO, Uchet, Reason, DS, "
            "Uchet_vzat, Uchet_snat, Input) SELECT i, '', 'ФАМИЛИЯ' || i, 'ИМЯ', 'ОТЧЕСТВО', "
            "'М', '1970-01-01', 1, 1, 0, 1, '2001-02-03', '', '2024-01-02T10:11:12' FROM n");
        server = std::make_unique<ServerProcess>(Options(false, false, fixture));
        // Accounts are added before Start, while the register is still offline.
        for (const Account& account : kAccounts)
            ASSERT_TRUE(server->AddUser(account.logon, account.password, account.group));
        server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        // Each test logs in anew as ДЕМО; a null session means the login failed, hence the ASSERT.
        demo = LoggedIn(*server, "ДЕМО");
        ASSERT_TRUE(demo);
    }
    HttpResponse List(const std::vector<std::string>& headers = {}) {
        return demo->Call("GET", "root", kList, headers);
    }
    static constexpr const char* kList =
        "select p.id, ss, fam, im, ot, dr, sex, code, uchet_vzat, Date(uchet_snat) from patients "
        "p inner join diagnose d on p.ds = d.id where MO = 1 order by fam ASC, im ASC, ot ASC";
    static inline std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Session> demo;
};

TEST_F(CompressedAnswersTest, ListsComeCompressedWhenAskedFor) {
    const HttpResponse plain = List();
    ASSERT_EQ(plain.status, 200) << plain.body;
    // Guards the checks below: an answer under the threshold would never be compressed.
    ASSERT_GT(plain.body.size(), server::kMinCompressedBytes);
    const struct Case {
        const char* header;
        const char* coding;
    } cases[] = {{"Accept-Encoding: gzip, deflate", "gzip"},
                 {"Accept-Encoding: deflate", "deflate"},
                 {"Accept-Encoding: br;q=1, *;q=0.5", "gzip"}};
    for (const Case& c : cases) {
        const HttpResponse compressed = List({c.header});
        ASSERT_EQ(compressed.status, 200) << c.header;
        EXPECT_EQ(compressed.Header("Content-Encoding"), c.coding) << c.header;
        // Vary tells caches that the body depends on Accept-Encoding.
        EXPECT_EQ(compressed.Header("Vary"), "Accept-Encoding") << c.header;
        // The list must shrink to under a third of its plain size.
        EXPECT_LT(compressed.body.size(), plain.body.size() / 3) << c.header;
        EXPECT_TRUE(Inflate(compressed.body) == plain.body) << c.header;
    }
    // Copies of the header count as one list.
    const HttpResponse joined = List({"Accept-Encoding: br", "Accept-Encoding: deflate"});
    EXPECT_EQ(joined.Header("Content-Encoding"), "deflate");
}

// A short answer is sent as it is, but still says that the coding depends on the request;
// the tag is that of the record, whatever the request asked.
TEST_F(CompressedAnswersTest, ShortAnswersGoPlainWithTheSameTag) {
    const HttpResponse plain = demo->Call("GET", "root/Patients/1");
    // A single record is under the threshold, so it stays plain even when gzip is asked for.
    const HttpResponse asked = demo->Call("GET", "root/Patients/1", "", {"Accept-Encoding: gzip"});
    ASSERT_EQ(asked.status, 200);
    EXPECT_EQ(asked.body, plain.body);
    EXPECT_EQ(asked.Header("Content-Encoding"), "");
    EXPECT_EQ(asked.Header("Vary"), "Accept-Encoding");
    EXPECT_FALSE(plain.Header("ETag").empty());
    // The tag is the same in both answers, so it depends on the record and not on the coding.
    EXPECT_EQ(asked.Header("ETag"), plain.Header("ETag"));
}

// A framework client asks for no coding: it reads the same status, headers and bytes as
// before compression existed, and so does any request whose codings the server does not offer.
TEST_F(CompressedAnswersTest, ClientsThatAskForNoOfferedCodingGetThePlainAnswer) {
    HttpResponse plain = List();
    ASSERT_EQ(plain.status, 200);
    // Date may differ by a second between two answers, so it is left out of the comparison.
    plain.headers.erase("date");
    // Without Accept-Encoding no Vary header is sent at all.
    EXPECT_EQ(plain.Header("Vary"), "");
    EXPECT_EQ(plain.Header("Content-Encoding"), "");
    // The loop stops only past kMaxAcceptEncodingBytes + 20 in total; with the 17 bytes of
    // "Accept-Encoding: " the value is at least 4 bytes over the limit.
    std::string tooLong = "Accept-Encoding: ";
    while (tooLong.size() <= server::kMaxAcceptEncodingBytes + 20) tooLong += "br, ";
    tooLong += "gzip";
    // Each header names no offered coding, refuses every coding, carries an invalid weight or is
    // too long.
    for (const std::string& header :
         {std::string("Accept-Encoding: br"), std::string("Accept-Encoding: identity"),
          std::string("Accept-Encoding: gzip;q=0"), std::string("Accept-Encoding: gzip;q=zero"),
          std::string("Accept-Encoding: *;q=0"), std::string("Accept-Encoding: compress"),
          tooLong}) {
        HttpResponse answer = List({header});
        answer.headers.erase("date");
        EXPECT_EQ(answer.status, plain.status) << header.substr(0, 40);
        // Comparing the whole header maps also requires Vary to stay absent, exactly as for a
        // request without the header.
        EXPECT_EQ(answer.headers, plain.headers) << header.substr(0, 40);
        EXPECT_TRUE(answer.body == plain.body) << header.substr(0, 40);
    }
}

}  // namespace
}  // namespace servertest
