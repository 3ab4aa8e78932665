/*
 * Tests the checks an update download must pass and the build-number block carried in executables.
 * publishedSha256 pulls a digest out of published checksum text, and checkExecutableKind accepts
 * only an ELF executable for this machine. verifyDownload reports the first check that fails, size
 * before digest. readVersionBlock and parseVersionBlock find the build number in a program file.
 * Most tests are table-driven, with SCOPED_TRACE naming the failing row.
 */
#include "app/update/buildinfo.h"
#include "tests/support/peers/peerprocess.h"
#include "app/update/updateverify.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <elf.h>
#include <vector>

TEST(UpdateVerify, PublishedDigestIsTheFirstWordOf64HexDigits)
{
    // Sixty-four hex digits is the length of a SHA-256 digest written in hexadecimal; a run of 'a'
    // keeps the expected value easy to read.
    const QByteArray hex(64, 'a');
    struct Case {
        const char* name;
        QString text;
        QByteArray digest;
    };
    // The digest must be the first word of the text and exactly 64 hex digits, and it comes back
    // in lower case. A word of 63 or 65 digits, a non-hex word or empty text gives an empty array.
    const std::vector<Case> cases = {
        {"sha256sum line", QString::fromLatin1(hex) + QStringLiteral("  zelvo-remote\n"), hex},
        {"digest alone", QString::fromLatin1(hex), hex},
        {"upper case is read in lower case", QString::fromLatin1(hex).toUpper() + u'\n', hex},
        {"leading blank line", u'\n' + QString::fromLatin1(hex), hex},
        {"one digit short", QString::fromLatin1(hex.left(63)) + QStringLiteral("  x"), QByteArray()},
        {"one digit too many", QString::fromLatin1(hex) + QStringLiteral("b  x"), QByteArray()},
        {"not hexadecimal", QString(64, u'g'), QByteArray()},
        {"empty", QString(), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publishedSha256(c.text), c.digest);
    }
}

TEST(UpdateVerify, OnlyAnElfExecutableOfThisMachinesKindPasses)
{
    QTemporaryDir dir;
    // Only the first 4096 bytes are kept; the ELF header lies at the very start of the file, well
    // inside them.
    const QByteArray own = readFile(QStringLiteral("/proc/self/exe")).left(4096);
    ASSERT_TRUE(own.startsWith(ELFMAG));
    // Copies the header and writes a 16-bit value over two of its bytes, low byte first. For
    // example, ET_REL is 1, so b[at] becomes 1 and b[at + 1] becomes 0.
    auto patched = [&](int at, quint16 value) {
        QByteArray b = own;
        // This machine's byte order, which the test runs on.
        b[at] = char(value & 0xff);
        b[at + 1] = char(value >> 8);
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        QString error;
    };
    // e_type sits right after the identification bytes at offset EI_NIDENT, and e_machine follows
    // at EI_NIDENT + 2. Each patched row changes one field of this program's real header, so only
    // that field can make it fail. The bare magic fails as too short to be an ELF file.
    const std::vector<Case> cases = {
        {"this program's own header", own, QString()},
        {"a shell script", "#!/bin/sh\nexit 0\n", QStringLiteral("not an ELF file")},
        {"empty", QByteArray(), QStringLiteral("not an ELF file")},
        {"ELF magic alone", QByteArray(ELFMAG), QStringLiteral("not an ELF file")},
        {"an object file", patched(EI_NIDENT, ET_REL), QStringLiteral("not an ELF executable")},
        {"another machine", patched(EI_NIDENT + 2, EM_S390),
         QStringLiteral("an ELF executable for another kind of machine")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own file, named after the row, in a temporary directory that is
        // removed when the test ends.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, c.bytes));
        EXPECT_EQ(checkExecutableKind(path), c.error);
    }
}

TEST(UpdateVerify, DownloadChecksNameTheFirstThatFails)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dl"));
    const QByteArray exe = readFile(QStringLiteral("/bin/true"));
    ASSERT_TRUE(writeFile(path, exe));
    // toHex gives lower-case digits, the same form fileSha256 is expected to return.
    const QByteArray digest = QCryptographicHash::hash(exe, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(fileSha256(path), digest);
    EXPECT_EQ(verifyDownload(path, exe.size(), digest), QString());
    // A wrong size with the right digest yields only the size message, because size is checked
    // first.
    EXPECT_EQ(verifyDownload(path, exe.size() + 1, digest),
              QStringLiteral("the download has %1 bytes, the listing says %2").arg(exe.size()).arg(exe.size() + 1));
    EXPECT_EQ(verifyDownload(path, exe.size(), QByteArray(64, '0')),
              QStringLiteral("the download's SHA-256 differs from the published digest"));
}

// Two builds of the same sources differ in their build number, which each carries in its file.
TEST(BuildInfo, EachExecutableCarriesItsOwnBuildNumber)
{
    // thisBuild describes the block compiled into the running test program itself.
    const VersionBlock own = thisBuild();
    ASSERT_TRUE(own.available);
    EXPECT_EQ(own.text(), QStringLiteral("%1.%2.%3.%4").arg(own.major).arg(own.minor).arg(own.release).arg(own.build));
    // Reading the running program's file through /proc/self/exe must find the same block that
    // thisBuild reports.
    const VersionBlock inFile = readVersionBlock(QStringLiteral("/proc/self/exe"));
    EXPECT_EQ(inFile.text(), own.text()) << "the reader finds the block in this program's file";

    // The other builds live in the tools directory, so without it only the checks above run.
    if (PeerProcess::programPath().isEmpty())
        GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
    const VersionBlock program = readVersionBlock(PeerProcess::programPath());
    // The "next" build is expected to match the program in major, minor and release, and to differ
    // only by a build number one higher.
    const VersionBlock next = readVersionBlock(PeerProcess::programPath(QStringLiteral("zelvo-remote-next")));
    ASSERT_TRUE(program.available);
    ASSERT_TRUE(next.available);
    EXPECT_EQ(program.text(), own.text());
    EXPECT_EQ(next.build, program.build + 1);
    EXPECT_EQ(QStringLiteral("%1.%2.%3").arg(next.major).arg(next.minor).arg(next.release),
              QStringLiteral("%1.%2.%3").arg(program.major).arg(program.minor).arg(program.release));
    // A system program has no block, so available stays false rather than yielding a made-up
    // version.
    EXPECT_FALSE(readVersionBlock(QStringLiteral("/bin/true")).available);
}

TEST(BuildInfo, BlockTextIsReadOnlyInItsFullForm)
{
    // Put together at run time: a whole block in this file's text would be found in the test
    // program's own file.
    const QByteArray m = QByteArray("ZELVO-VERSION") + "-BLOCK:";
    struct Case {
        const char* name;
        QByteArray data;
        QString text;
    };
    // A valid block is the marker, four dot-separated numbers, a semicolon, a debug flag of 0 or
    // 1, and a closing semicolon. Version parts may have up to five digits and the build up to
    // nine. A marker without valid text after it is passed over, and the search goes on. Explicit
    // lengths keep the embedded zero bytes that a C string would end at.
    const std::vector<Case> cases = {
        {"well formed", QByteArray("xx\0", 3) + m + QByteArray("1.2.3.45;0;\0yy", 14), QStringLiteral("1.2.3.45")},
        {"the marker alone comes first", m + QByteArray("\0..", 3) + m + "0.1.0.7;1;", QStringLiteral("0.1.0.7")},
        {"missing build number", m + "1.2.3;0;", QString()},
        {"the longest numbers", m + "12345.0.99999.123456789;1;", QStringLiteral("12345.0.99999.123456789")},
        {"a version number of six digits", m + "123456.2.3.4;0;", QString()},
        {"a build number of ten digits", m + "1.2.3.1234567890;0;", QString()},
        {"a debug flag that is neither 0 nor 1", m + "1.2.3.4;2;", QString()},
        {"the debug flag not closed", m + "1.2.3.4;1", QString()},
        {"a sign before a number", m + "1.-2.3.4;0;", QString()},
        {"nothing", "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseVersionBlock(c.data).text(), c.text);
    }
}
