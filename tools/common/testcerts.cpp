/*
 * Builds a throwaway PKI with OpenSSL at run time: three P-256 keys, a self-signed CA, a second
 * unrelated self-signed CA, and a server certificate signed by the first CA. makeCert() builds and
 * signs each certificate, with addExt() adding its X.509v3 extensions, and pemOf() turns
 * certificates and keys into PEM bytes. makeTestCertsIn() writes the CA PEMs to files for a client
 * to trust, and serverTls() loads the server pair into a Qt TLS configuration. The unique_ptr
 * aliases free keys, certificates and BIOs on each return path.
 */
#include "tools/common/testcerts.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

QString sslError(const char* step)
{
    char text[256] = {};
    // Only the earliest queued OpenSSL error is reported, truncated to fit the 256-byte buffer.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(step), QString::fromLatin1(text));
}

bool addExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is set so extensions that refer to it, such as the authority key identifier, can
    // read its key; for a self-signed certificate it is the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so the local extension is freed whether or not adding it
    // succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `cn`, signed by issuerKey (issuer == nullptr: self-signed).
Cert makeCert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuerKey, bool ca)
{
    Cert cert(X509_new());
    if (!cert)
        return {};
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago, to allow for a clock slightly behind, until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zelvo test fixture"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // For a self-signed certificate the issuer name is its own subject and issuerKey is its own
    // key.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // Every certificate gets a hash-based subject key identifier; the server's authority key
    // identifier later points at the CA's.
    bool ok = addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (ca) {
        ok = ok && addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        ok = ok && addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // A client matches the host it dialled against these names: IPv4 and IPv6 loopback and
        // localhost.
        ok = ok && addExt(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
        ok = ok && addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // A failed extension or signature yields an empty Cert, which the caller treats as failure.
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return {};
    return cert;
}

QByteArray pemOf(X509* cert)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns this memory, so the bytes are copied into the QByteArray before the BIO is
    // freed on return.
    return QByteArray(data, int(n));
}

QByteArray pemOf(EVP_PKEY* key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // The private key is written unencrypted: no cipher and no passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(n));
}
} // namespace

bool makeTestCerts(TestCerts* out, QString* error)
{
    const Key caKey(EVP_EC_gen("P-256"));
    const Key otherKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !otherKey || !serverKey) {
        *error = sslError("key generation");
        return false;
    }
    const Cert ca = makeCert(caKey.get(), "Zelvo Test CA", 1, nullptr, caKey.get(), true);
    // It has the same subject name and serial as the real CA but its own key, so a client trusting
    // only it cannot verify the server certificate.
    const Cert other = makeCert(otherKey.get(), "Zelvo Test CA", 1, nullptr, otherKey.get(), true);
    if (!ca || !other) {
        *error = sslError("CA certificate");
        return false;
    }
    // Serial 2 keeps the server certificate apart from the CA's serial 1 under the same issuer.
    const Cert server = makeCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get(), false);
    if (!server) {
        *error = sslError("server certificate");
        return false;
    }
    // `out` is filled only after every step has succeeded, so a failure leaves it as it was.
    out->caPem = pemOf(ca.get());
    out->otherCaPem = pemOf(other.get());
    out->serverCertPem = pemOf(server.get());
    out->serverKeyPem = pemOf(serverKey.get());
    return true;
}

QSslConfiguration serverTls(const TestCerts& certs)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certs.serverCertPem, QSsl::Pem));
    tls.setPrivateKey(QSslKey(certs.serverKeyPem, QSsl::Ec, QSsl::Pem));
    // No client certificate is requested or checked.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

bool writePem(const QString& path, const QByteArray& pem)
{
    QFile f(path);
    // A short write counts as failure; Truncate drops any longer earlier content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(pem) == pem.size();
}

bool makeTestCertsIn(const QString& dir, bool otherToo, TestCerts* out, QString* error)
{
    if (!makeTestCerts(out, error))
        return false;
    out->caFile = QDir(dir).filePath(QStringLiteral("ca.pem"));
    if (!writePem(out->caFile, out->caPem)) {
        *error = QStringLiteral("cannot write ") + out->caFile;
        return false;
    }
    // Without otherToo, no other-ca.pem is written and otherCaFile keeps its previous value.
    if (!otherToo)
        return true;
    out->otherCaFile = QDir(dir).filePath(QStringLiteral("other-ca.pem"));
    if (!writePem(out->otherCaFile, out->otherCaPem)) {
        *error = QStringLiteral("cannot write ") + out->otherCaFile;
        return false;
    }
    return true;
}
