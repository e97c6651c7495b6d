// The protocol note's test vectors: real exchanges of both framework generations.
#include <gtest/gtest.h>

#include "orm/protocol.h"

using namespace orm;

namespace {
// The hash of the one password that all the vectors below were computed with.
const std::string kSynopseHash = PasswordHashHexa("synopse");
}

TEST(Protocol, PasswordHashes) {
    EXPECT_EQ(kSynopseHash, "67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd");
    EXPECT_EQ(PasswordHashHexa("Пароль1"),
              "af3fb3079c33db3065b9be461b4e1ecc8d6ea8fcb5586602a46c2f88a2553171");
    // The well-known CRC-32 check value for the text "123456789", printed by Hex8 as eight
    // lower-case hex digits.
    EXPECT_EQ(Hex8(Crc32(0, "123456789")), "cbf43926");
}

TEST(Protocol, LoginProofVectors) {
    struct Case {
        const char *nonce, *clientNonce, *proof;
    };
    // Each case gives a server nonce, a client nonce and the expected proof for user "User" on
    // root. The client nonce is taken as text, so it need not have the same form as the server's.
    const Case cases[] = {
        {"f0e9bd001a88810abc9bb99b963ff3599d91824f95dd2f2cebf8832b2187a895",
         "a1ddb9f41e1887efc820d2ee8b95854aa5a59f1e46a3deb8b16f590799f67e4f",
         "774c536f2f52bbf84211cd68019a11911be4288f3c94925cac81087959129ad9"},
        {"06af3f0b4c01e31c03a55d7b30deb2d42917a417797f7ec751b38537e2ed6af8",
         "06122C08_555898867212e0e3670393213f3524f5",
         "29e322e9d362341864b656a93632caad7a686ba0c3337a11735e567a0a097474"},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
         "918769da78b1348846e40332b6277c7b607fbb9817da784a712b03aff9db1dca"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoginProof("root", c.nonce, c.clientNonce, "User", kSynopseHash), c.proof);
    }
}

TEST(Protocol, SessionKeysAndSignatures) {
    struct Case {
        const char *sessionKey, *privateKey, *ts, *url, *signature;
    };
    // Each case derives the private key from a session key and the password hash, then signs a URL
    // with a time stamp. Session keys come in two lengths, and one key gives different signatures
    // for different URLs and time stamps.
    const Case cases[] = {
        {"447839305+C5AEF4D3C1424586B531E9B7300DA8F81ACF9D21A1AA58194674CF6C3CDE45DE", "cad733d5",
         "00000c89", "root/Patient/103", "efe494cd"},
        {"447839305+C5AEF4D3C1424586B531E9B7300DA8F81ACF9D21A1AA58194674CF6C3CDE45DE", "cad733d5",
         "00000c89", "root", "a8dcf7ef"},
        {"447839305+C5AEF4D3C1424586B531E9B7300DA8F81ACF9D21A1AA58194674CF6C3CDE45DE", "cad733d5",
         "00000c8a", "root/Auth?UserName=User&Session=447839305", "323a1a60"},
        {"1005048+9db5c4e46e3c6701b8af5784fb15960c", "9d318238", "00000ce3", "root/Patient",
         "de9bc9ff"},
        {"1005048+9db5c4e46e3c6701b8af5784fb15960c", "9d318238", "00000ce3",
         "root/auth?userName=User&session=1005048", "efef2665"},
    };
    for (const Case& c : cases) {
        const uint32_t key = SessionPrivateKey(c.sessionKey, kSynopseHash);
        EXPECT_EQ(Hex8(key), c.privateKey);
        EXPECT_EQ(Hex8(UriSignature(key, c.ts, c.url)), c.signature) << c.url;
    }
}

TEST(Protocol, SignUrlAppendsTheParameter) {
    const uint32_t key = SessionPrivateKey("123+ABCDEF0123456789ABCDEF0123456789", kSynopseHash);
    EXPECT_EQ(Hex8(key), "5529d2c4");
    // The parameter is the session id, the time stamp and the signature, eight hex digits each:
    // 123 is 0000007b and 0x1e240 is 0001e240.
    EXPECT_EQ(SignUrl("root/Patient/5", 123, key, 0x1e240),
              "root/Patient/5?session_signature=0000007b0001e24034a87a30");
    EXPECT_EQ(SignUrl("root", 123, key, 0x1e240),
              "root?session_signature=0000007b0001e24037beb236");
    const std::string url = "root/Patient?select=ID%2CName&where=Name%3D%3A%28%27A%27%29%3A";
    // A URL that already has a query gets the parameter after '&', and the signature covers the
    // URL as encoded.
    EXPECT_EQ(SignUrl(url, 123, key, 0x1e240), url + "&session_signature=0000007b0001e240d1acfdc8");
    EXPECT_EQ(UrlEncode("ID,Name"), "ID%2CName");
    EXPECT_EQ(UrlEncode("Name=:('A'):"), "Name%3D%3A%28%27A%27%29%3A");
}

TEST(Protocol, TimeLog) {
    // EncodeTimeLog packs the six fields into one integer, and DecodeTimeLog gives back the same
    // six.
    EXPECT_EQ(EncodeTimeLog(2026, 12, 14, 5, 56, 42), 136010423850u);
    EXPECT_EQ(EncodeTimeLog(2024, 3, 1, 12, 0, 0), 135836778496u);
    int y, mo, d, h, mi, s;
    ASSERT_TRUE(DecodeTimeLog(136010423850u, y, mo, d, h, mi, s));
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2026, 12, 14, 5, 56, 42}));
}

TEST(Protocol, UrlDecode) {
    EXPECT_EQ(UrlDecode("a+b%20c%D0%98"), "a b cИ");
    // '+' becomes a space, while a '%' without two hex digits after it is kept as written.
    EXPECT_EQ(UrlDecode("100%"), "100%");
    EXPECT_EQ(UrlDecode("%zz"), "%zz");
    EXPECT_EQ(UrlDecode(UrlEncode("Иван \"П\" & ):")), "Иван \"П\" & ):");
}
