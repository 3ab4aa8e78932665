#pragma once
// serverTlsFromFiles(): what the host's listeners present over TLS, read from PEM files.
#include <QSslConfiguration>
#include <QString>

#include <optional>

// The certificate (chain) and private key (elliptic-curve or RSA) of two PEM files; callers
// are not asked for a certificate. nullopt, with the reason in `why`, when either cannot be
// read. The reason never quotes the key.
std::optional<QSslConfiguration> serverTlsFromFiles(const QString& certFile, const QString& keyFile, QString* why);
