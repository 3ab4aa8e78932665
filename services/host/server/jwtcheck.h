#pragma once
// JWT check: the host's bearer-token check of HS256 tokens signed with the host's secret.
// HS256 tokens signed with the host's secret, every other algorithm (and "none") refused, with the
// switches for requests without a token and for expired tokens.
#include <QByteArray>
#include <QString>

// The built-in signing secret: the text of an EC P-256 key, used whole as the HMAC key and never
// parsed. A host takes it as the default of its JWTSecret setting.
QString ServerJWTSecret();

// A short fingerprint of a secret for the log (the first bytes of its SHA-256, hex), never the
// secret itself.
QString secretFingerprint(const QString& secret);

enum class TokenVerdict {
    Accepted, // a good token, or no token where that is allowed
    Missing, // no token and anonymous requests are refused
    Malformed, // not three base64url parts of JSON
    Algorithm, // a header whose "alg" is not "HS256"
    Signature, // the signature does not match
    Expired, // "exp" has passed and expired tokens are refused
    NotYetValid, // "nbf" has not come yet (whatever the switches say)
};

struct TokenRules {
    QString secret;
    bool allowAnon = true;
    bool allowExpired = true;
};

// The verdict on a request's "Authorization" header value ("Bearer <token>"); an empty value is
// no token. A token that is presented and fails is refused even where anonymous requests pass.
// `nowSecs` is the current time in seconds since 1970.
TokenVerdict checkBearer(const QByteArray& authorization, const TokenRules& rules, qint64 nowSecs);

// An HS256 token over the given claims (JSON object text), for tests and tools.
QByteArray signHS256(const QByteArray& claimsJson, const QString& secret);
