#pragma once
// makeTestCerts(): a fresh CA and server certificate for the test peers.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

// A CA and a server certificate it signed, made fresh at start: nothing secret is kept in the
// source tree and every run trusts only its own CA. The server certificate names 127.0.0.1,
// ::1 and localhost. `other` is a second CA that signed nothing, for tests that must be refused.
struct TestCerts {
    QByteArray caPem;
    QByteArray otherCaPem;
    QByteArray serverCertPem;
    QByteArray serverKeyPem;
    QString caFile; // where makeTestCertsIn() wrote caPem
    QString otherCaFile; // and otherCaPem, when asked to
};

// False with the reason in `error` when OpenSSL fails.
bool makeTestCerts(TestCerts* out, QString* error);

// makeTestCerts(), then the CA written into `dir` as ca.pem and, with `otherToo`, the CA that signed
// nothing as other-ca.pem, for the test to trust. False with the reason in `error`.
bool makeTestCertsIn(const QString& dir, bool otherToo, TestCerts* out, QString* error);

// What a peer's TLS servers present: the server certificate and key. Clients are not asked for one.
QSslConfiguration serverTls(const TestCerts& certs);

// Writes a PEM file whole, replacing what was there; false when it cannot.
bool writePem(const QString& path, const QByteArray& pem);
