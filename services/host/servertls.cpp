/*
 * Loads a PEM certificate chain and private key into a copy of Qt's default TLS configuration for
 * server listeners. Any failure leaves the result empty and the reason in `why`.
 */
#include "services/host/servertls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

std::optional<QSslConfiguration> serverTlsFromFiles(const QString& certFile, const QString& keyFile, QString* why)
{
    QFile cert(certFile);
    QFile key(keyFile);
    // An empty path and a file that cannot be opened give the same reason.
    if (certFile.isEmpty() || keyFile.isEmpty() || !cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("certificate or key file not readable");
        return std::nullopt;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(cert.readAll(), QSsl::Pem);
    const QByteArray keyPem = key.readAll();
    // The key is tried as elliptic-curve first, then as RSA; any other key type stays null and is
    // refused.
    QSslKey privateKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (privateKey.isNull())
        privateKey = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty() || privateKey.isNull()) {
        *why = QStringLiteral("no certificate or no private key in the files");
        return std::nullopt;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(chain);
    c.setPrivateKey(privateKey);
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}
