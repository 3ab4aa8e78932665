/*
 * Tests checkBearer's verdicts on Authorization header values, first called directly with a fixed
 * clock and then through a running tXDServer over HTTP. bearer builds one header value for each
 * Token case, and answered gives the expected accept-or-refuse outcome for that token under the
 * anonymous and expired switches. Both table tests walk AllTokens under all four switch
 * combinations. The host test also sends logging to a RecordingLog for as long as the host lives,
 * then scans every recorded call for a slice of the built-in secret.
 */
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/host/server/jwtcheck.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Base64url without '=' padding, the encoding of each segment in a compact JWT.
constexpr auto B64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray withHeader(const QByteArray& header, const QByteArray& claims, const QString& secret)
{
    // Signed as HS256 would be, whatever the header claims: only the header may give it away.
    const QByteArray good = signHS256(claims, secret);
    // signHS256 yields header.payload.signature; index 1 is the encoded payload and index 2 the
    // signature.
    const QList<QByteArray> parts = good.split('.');
    // Only the first segment is swapped, so "h.p.s" becomes "<header in base64url>.p.s" with the
    // payload and signature untouched.
    return header.toBase64(B64) + '.' + parts[1] + '.' + parts[2];
}

// Each case is one kind of Authorization header value; Missing stands for sending no header at
// all.
enum class Token { Good, SchemeInCapitals, BadSignature, AlgNone, RS256, Expired, NotYetValid, Missing, Malformed };

QByteArray bearer(Token t, const QString& secret, qint64 now)
{
    // Claims valid for 600 seconds after now, shared by every case that is meant to be in date.
    const QByteArray live = "{\"sub\":\"u\",\"exp\":" + QByteArray::number(now + 600) + '}';
    switch (t) {
    case Token::Good:
        return "Bearer " + signHS256(live, secret);
    case Token::SchemeInCapitals:
        return "BEARER " + signHS256(live, secret);
    case Token::BadSignature:
        return "Bearer " + signHS256(live, secret + QLatin1Char('x'));
    // The third segment is empty: the value ends in a bare dot with no signature after it.
    case Token::AlgNone: {
        const QByteArray unsigned_ =
            QByteArray(R"({"alg":"none","typ":"JWT"})").toBase64(B64) + '.' + live.toBase64(B64) + '.';
        return "Bearer " + unsigned_;
    }
    case Token::RS256:
        return "Bearer " + withHeader(R"({"alg":"RS256","typ":"JWT"})", live, secret);
    case Token::Expired:
        // Expiry 600 seconds before now, well past any tolerance of a second or two.
        return "Bearer " + signHS256("{\"sub\":\"u\",\"exp\":" + QByteArray::number(now - 600) + '}', secret);
    // Not valid until 600 seconds from now, then good for a further 600 seconds, so only nbf can
    // cause a refusal.
    case Token::NotYetValid:
        return "Bearer " +
            signHS256("{\"sub\":\"u\",\"nbf\":" + QByteArray::number(now + 600) +
                          ",\"exp\":" + QByteArray::number(now + 1200) + '}',
                      secret);
    // An empty value tells the host test to leave the header out.
    case Token::Missing:
        return {};
    // Only two dot-separated segments, where a JWT has three.
    case Token::Malformed:
        return "Bearer not.a-token";
    }
    return {};
}

const char* tokenName(Token t)
{
    switch (t) {
    case Token::Good:
        return "good";
    case Token::SchemeInCapitals:
        return "scheme in capitals";
    case Token::NotYetValid:
        return "not valid before a later time";
    case Token::BadSignature:
        return "bad signature";
    case Token::AlgNone:
        return "alg none";
    case Token::RS256:
        return "RS256 header";
    case Token::Expired:
        return "expired";
    case Token::Missing:
        return "missing";
    case Token::Malformed:
        return "malformed";
    }
    return "";
}

// Expected outcome of each token under the two switches; true means accepted, or HTTP 200 from the
// host.
bool answered(Token t, bool allowAnon, bool allowExpired)
{
    switch (t) {
    case Token::Good:
    case Token::SchemeInCapitals:
        return true;
    // An out-of-date token passes only when expired tokens are allowed.
    case Token::Expired:
        return allowExpired;
    case Token::Missing:
        return allowAnon;
    default:
        return false; // a token that is presented and fails is refused, switches or not
    }
}

// Every Token case, in the order both table tests walk them.
const std::vector<Token> AllTokens {Token::Good,     Token::SchemeInCapitals, Token::BadSignature, Token::AlgNone,
                                    Token::RS256,    Token::Expired,          Token::NotYetValid,  Token::Missing,
                                    Token::Malformed};

TEST(JwtCheck, VerdictTable)
{
    const QString secret = QStringLiteral("test-secret");
    // A fixed clock keeps the 600-second margins in bearer exact and the verdicts independent of
    // when the test runs.
    const qint64 now = 1'800'000'000;
    for (bool anon : {false, true})
        for (bool expired : {false, true})
            for (Token t : AllTokens) {
                SCOPED_TRACE(std::string(tokenName(t)) + (anon ? " anon" : "") + (expired ? " expired-ok" : ""));
                // 2 anonymous × 2 expired × 9 tokens gives 36 checks, each labelled through
                // SCOPED_TRACE.
                const TokenVerdict v = checkBearer(bearer(t, secret, now), TokenRules {secret, anon, expired}, now);
                EXPECT_EQ(v == TokenVerdict::Accepted, answered(t, anon, expired));
            }
    // With both switches on, the refusals must still carry their own verdicts, not just fail to be
    // Accepted.
    EXPECT_EQ(checkBearer(bearer(Token::AlgNone, secret, now), TokenRules {secret, true, true}, now),
              TokenVerdict::Algorithm);
    // A header with another scheme counts as malformed, not as missing, so the anonymous switch
    // does not let it through.
    EXPECT_EQ(checkBearer("Basic dTpw", TokenRules {secret, true, true}, now), TokenVerdict::Malformed);
    // The not-yet-valid token stays refused even with both switches on.
    EXPECT_EQ(checkBearer(bearer(Token::NotYetValid, secret, now), TokenRules {secret, true, true}, now),
              TokenVerdict::NotYetValid);
    // Valid from this very second on.
    EXPECT_EQ(checkBearer("Bearer " + signHS256("{\"nbf\":" + QByteArray::number(now) + '}', secret),
                          TokenRules {secret, false, false}, now),
              TokenVerdict::Accepted);
}

TEST(JwtCheck, TheBuiltInSecretKeepsItsForm)
{
    const QString s = ServerJWTSecret();
    // Pins the built-in secret's length and its opening, and checks that it does not end with a
    // closing brace.
    EXPECT_EQ(s.size(), 173);
    EXPECT_TRUE(s.startsWith(QStringLiteral("{\"kty\":\"EC\",\"d\":\"")));
    EXPECT_FALSE(s.endsWith(QLatin1Char('}')));
}

// The same table against the running host, whose secret must not reach its log.
TEST(JwtHost, TokenTableAgainstTheHost)
{
    TestHome home;
    RecordingLog log;
    // The old provider is restored only after the inner scope, so messages logged while the host
    // shuts down are recorded too.
    TLogProvider* old = logProvider();
    setLogProvider(&log);
    {
        std::unique_ptr<tXDServer> host(newObject<tXDServer>());
        // Port 0 makes the host listen on a free port, which listeningPort reports.
        host->port = 0;
        host->EnableJWT = true;
        host->addService(iXServiceContract(),
                         [] { return std::unique_ptr<txInterfacedObject>(newObject<txInterfacedObject>()); });
        // Tokens are signed with the host's own default secret, which must equal ServerJWTSecret.
        const QString secret = host->JWTSecret;
        ASSERT_EQ(secret, ServerJWTSecret());
        // The host checks tokens against the real clock, so the test must use it too; the
        // 600-second margins absorb any drift.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (bool anon : {false, true})
            for (bool expired : {false, true}) {
                // The switches are set before each start, and the host is stopped again at the end
                // of each round.
                host->JWTAllowAnon = anon;
                host->JWTAllowExpired = expired;
                ASSERT_TRUE(host->start());
                for (Token t : AllTokens) {
                    SCOPED_TRACE(std::string(tokenName(t)) + (anon ? " anon" : "") + (expired ? " expired-ok" : ""));
                    HttpRequest r;
                    r.url = QStringLiteral("http://127.0.0.1:%1/XService/HasWS").arg(host->listeningPort());
                    const QByteArray auth = bearer(t, secret, now);
                    if (!auth.isEmpty())
                        r.headers << HttpHeader {"Authorization", auth};
                    const HttpResponse a = httpTransfer(r);
                    ASSERT_TRUE(a.ok()) << a.error.toStdString();
                    EXPECT_EQ(a.status, answered(t, anon, expired) ? 200 : 401);
                    // The CORS header must be present on refusals (401) as well as on answers
                    // (200).
                    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
                }
                host->setActive(false);
            }
    }
    setLogProvider(old);
    const QString secret = ServerJWTSecret();
    int lines = 0;
    for (const LogCall& c : log.calls()) {
        ++lines;
        // A 30-character slice from inside the secret must appear in no recorded value or message
        // name.
        EXPECT_FALSE(c.value.toString().contains(secret.mid(20, 30))) << c.name.toStdString();
        EXPECT_FALSE(c.name.contains(secret.mid(20, 30)));
    }
    // Proves the scan actually looked at log output, so it cannot pass on an empty log.
    EXPECT_GT(lines, 0);
}
} // namespace
