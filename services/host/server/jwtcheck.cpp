/*
 * Checks and makes HS256 JSON Web Tokens with Qt's HMAC, base64url and JSON classes. checkBearer
 * runs an Authorization value through a fixed order of tests: the scheme, three decodable parts,
 * JSON objects, the "alg" header, the signature, then "nbf" and "exp". The first test that fails
 * gives the verdict. signHS256 builds tokens in the same shape, so a token it signs with a secret
 * passes that secret's check.
 */
#include "services/host/server/jwtcheck.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>

#include <cmath>

namespace {
constexpr auto B64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// HMAC-SHA256 keyed with the secret's UTF-8 bytes gives 32 bytes, so a signature of any other
// length fails in sameBytes before its loop.
QByteArray mac(const QByteArray& signingInput, const QString& secret)
{
    return QMessageAuthenticationCode::hash(signingInput, secret.toUtf8(), QCryptographicHash::Sha256);
}

// Constant time, so a caller cannot find a signature byte by byte.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Collects every byte difference with OR: the result is nonzero once any byte differs, and the
    // loop runs the full length either way.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool decodePart(const QByteArray& part, QByteArray* out)
{
    // A character outside the base64url alphabet makes the part malformed instead of being
    // skipped.
    const auto r =
        QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return false;
    *out = *r;
    return true;
}

bool jsonObject(const QByteArray& text, QJsonObject* out)
{
    QJsonParseError pe;
    const QJsonDocument d = QJsonDocument::fromJson(text, &pe);
    // A JSON array or scalar parses without error but is still refused, since header and claims
    // must be objects.
    if (pe.error != QJsonParseError::NoError || !d.isObject())
        return false;
    *out = d.object();
    return true;
}
} // namespace

QString ServerJWTSecret()
{
    // An EC P-256 key text of our own, cut inside "y" as the host's secret has always been.
    return QStringLiteral(
        "{\"kty\":\"EC\",\"d\":\"AJof82pSWsSpl-5QJ_RXKY_r2jqUP5RH4FjzmrQz_YM\",\"crv\":\"P-256\","
        "\"x\":\"wKdDkBj8lj-h-_onNIEq-8i9ulJZmdxzcDVVYoZpbfo\",\"y\":\"n3zwyGFirJXaSI5cNNoCmgqlJtqgBVaOxNZZwJfkt6");
}

QString secretFingerprint(const QString& secret)
{
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).left(4).toHex());
}

TokenVerdict checkBearer(const QByteArray& authorization, const TokenRules& rules, qint64 nowSecs)
{
    // The value is trimmed first, so "Bearer " with nothing after it becomes "Bearer", six bytes,
    // and is Malformed rather than Missing.
    const QByteArray value = authorization.trimmed();
    if (value.isEmpty())
        return rules.allowAnon ? TokenVerdict::Accepted : TokenVerdict::Missing;
    // The scheme's name is case-insensitive (RFC 9110, 11.1).
    if (value.size() < 7 || QByteArrayView(value).first(7).compare("bearer ", Qt::CaseInsensitive) != 0)
        return TokenVerdict::Malformed;
    const QByteArray token = value.mid(7).trimmed();
    const QList<QByteArray> parts = token.split('.');
    // An empty third part is not refused here, but it can never equal the 32-byte MAC later.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return TokenVerdict::Malformed;
    QByteArray headerText, claimsText, signature;
    QJsonObject header, claims;
    if (!decodePart(parts[0], &headerText) || !decodePart(parts[1], &claimsText) || !decodePart(parts[2], &signature) ||
        !jsonObject(headerText, &header) || !jsonObject(claimsText, &claims))
        return TokenVerdict::Malformed;
    // Only the algorithm the host signs with: "none" and the public-key ones would let a caller
    // choose how its own token is checked.
    if (header.value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return TokenVerdict::Algorithm;
    // The signature covers the first two parts exactly as received, not re-encoded JSON, and it is
    // checked before any claim is read.
    if (!sameBytes(signature, mac(parts[0] + '.' + parts[1], rules.secret)))
        return TokenVerdict::Signature;
    const QJsonValue nbf = claims.value(QStringLiteral("nbf"));
    if (!nbf.isUndefined()) {
        if (!nbf.isDouble() || !std::isfinite(nbf.toDouble()))
            return TokenVerdict::Malformed;
        // A start time equal to nowSecs passes, and allowExpired does not waive this test.
        if (nbf.toDouble() > static_cast<double>(nowSecs))
            return TokenVerdict::NotYetValid;
    }
    const QJsonValue exp = claims.value(QStringLiteral("exp"));
    if (!exp.isUndefined()) {
        if (!exp.isDouble() || !std::isfinite(exp.toDouble()))
            return TokenVerdict::Malformed;
        // Unlike nbf, equality already counts: with nowSecs 100 and exp 100 the verdict is Expired
        // unless allowExpired is set. A non-numeric exp is Malformed even when expired tokens are
        // allowed.
        if (exp.toDouble() <= static_cast<double>(nowSecs) && !rules.allowExpired)
            return TokenVerdict::Expired;
    }
    return TokenVerdict::Accepted;
}

QByteArray signHS256(const QByteArray& claimsJson, const QString& secret)
{
    // The header is fixed text, and claimsJson is encoded as given without any check, so it must
    // already be a JSON object for checkBearer to accept the token.
    const QByteArray input =
        QByteArray("{\"alg\":\"HS256\",\"typ\":\"JWT\"}").toBase64(B64) + '.' + claimsJson.toBase64(B64);
    return input + '.' + mac(input, secret).toBase64(B64);
}
