/*
 * Runs the checks a downloaded file must pass, in the order verifyDownload applies them: the size
 * from QFileInfo, a streamed SHA-256 compared as lower-case hexadecimal text, then the ELF
 * header's class, byte order, type and machine against the same fields read once from
 * /proc/self/exe. readElfKind reads only the first EI_NIDENT + 4 bytes of a file. The digest
 * helpers signal failure with an empty byte array.
 */
#include "app/update/updateverify.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <elf.h>

namespace {
struct ElfKind {
    bool valid = false;
    unsigned char cls = 0;
    unsigned char data = 0;
    quint16 type = 0;
    quint16 machine = 0;
};

ElfKind readElfKind(const QString& path)
{
    ElfKind k;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return k;
    // e_type and e_machine follow the identification bytes in both classes.
    const QByteArray head = f.read(EI_NIDENT + 4);
    // A file shorter than 20 bytes or without the ELF magic returns with valid still false.
    if (head.size() < EI_NIDENT + 4 || !head.startsWith(QByteArray(ELFMAG, SELFMAG)))
        return k;
    k.cls = uchar(head[EI_CLASS]);
    k.data = uchar(head[EI_DATA]);
    auto half = [&](int at) {
        const quint16 a = uchar(head[at]), b = uchar(head[at + 1]);
        // For example, bytes 0x12 then 0x34 read as 0x1234 in a big-endian file and 0x3412
        // otherwise.
        return k.data == ELFDATA2MSB ? quint16(a << 8 | b) : quint16(b << 8 | a);
    };
    k.type = half(EI_NIDENT);
    k.machine = half(EI_NIDENT + 2);
    // Only the "none" values are refused here; any other class or byte order is left for the
    // comparison with the running program.
    k.valid = k.cls != ELFCLASSNONE && k.data != ELFDATANONE;
    return k;
}
} // namespace

QByteArray fileSha256(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) {
        if (error)
            *error = f.errorString();
        return QByteArray();
    }
    // A successful read always gives 64 lower-case characters, the same form publishedSha256
    // returns.
    return hash.result().toHex();
}

QByteArray publishedSha256(const QString& text)
{
    // The digits must be followed by white space or the end, so a run of 65 digits does not match.
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9A-Fa-f]{64})(\\s|$)"));
    const QRegularExpressionMatch m = form.match(text);
    return m.hasMatch() ? m.captured(1).toLower().toLatin1() : QByteArray();
}

QString checkExecutableKind(const QString& path)
{
    // Read once per process; if it cannot be read, own.valid is false and every file is refused
    // below.
    static const ElfKind own = readElfKind(QStringLiteral("/proc/self/exe"));
    const ElfKind k = readElfKind(path);
    if (!k.valid)
        return QStringLiteral("not an ELF file");
    if (k.type != ET_EXEC && k.type != ET_DYN)
        return QStringLiteral("not an ELF executable");
    if (!own.valid || k.cls != own.cls || k.data != own.data || k.machine != own.machine)
        return QStringLiteral("an ELF executable for another kind of machine");
    return QString();
}

QString verifyDownload(const QString& path, qint64 listedSize, const QByteArray& sha256Hex)
{
    const qint64 size = QFileInfo(path).size();
    // The cheap check comes first, so a truncated download is never hashed.
    if (size != listedSize)
        return QStringLiteral("the download has %1 bytes, the listing says %2").arg(size).arg(listedSize);
    QString why;
    const QByteArray digest = fileSha256(path, &why);
    if (digest.isEmpty())
        return QStringLiteral("the download cannot be read: ") + why;
    // A plain byte comparison: sha256Hex must already be lower case, as publishedSha256 makes it.
    if (digest != sha256Hex)
        return QStringLiteral("the download's SHA-256 differs from the published digest");
    const QString kind = checkExecutableKind(path);
    if (!kind.isEmpty())
        return QStringLiteral("the download is ") + kind;
    return QString();
}
