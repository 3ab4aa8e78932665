/*
 * Gives each test its own ZELVO_HOME. The constructor points the variable at a fresh temporary
 * folder and records whether it was set before and to what. The destructor puts that state back.
 * The setting writers place JSON files in the CFG folder below that home.
 */
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>

TestHome::TestHome()
{
    // The flag is needed because an empty value and an unset variable differ. It lets the
    // destructor unset the variable only when it was unset to begin with.
    m_hadOld = qEnvironmentVariableIsSet("ZELVO_HOME");
    m_old = qgetenv("ZELVO_HOME");
    qputenv("ZELVO_HOME", m_dir.path().toUtf8());
}

TestHome::~TestHome()
{
    if (::testing::Test::HasFailure()) {
        // This runs before the member m_dir is destroyed, so turning off auto-remove here keeps a
        // failed test's files on disk.
        m_dir.setAutoRemove(false);
        std::fprintf(stderr, "test home kept at %s\n", qPrintable(m_dir.path()));
    }
    if (m_hadOld)
        qputenv("ZELVO_HOME", m_old);
    else
        qunsetenv("ZELVO_HOME");
}

bool TestHome::writeSetting(const QString& fileName, const QByteArray& json) const
{
    if (!QDir().mkpath(file(QStringLiteral("CFG"))))
        return false;
    QFile f(file(QStringLiteral("CFG/") + fileName));
    return f.open(QIODevice::WriteOnly) && f.write(json) == json.size();
}

bool TestHome::writeLoopbackLogHost(int port) const
{
    // Both files must be written for this to succeed. The second one puts the local HTTP listener
    // on loopback with port 0.
    return writeSetting(
               QStringLiteral("(tLogHostCFG).json"),
               QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1,\"service\":\"test\"}").arg(port).toUtf8()) &&
        writeSetting(QStringLiteral("(tLocalHttpCFG).json"), "{\"address\":\"127.0.0.1\",\"port\":0}");
}

bool TestHome::writeLoopbackServices(int port) const
{
    return writeSetting(QStringLiteral("(tServicesCFG).json"),
                        QStringLiteral("{\"fileService\":\"https://127.0.0.1:%1/api\","
                                       "\"iconBase\":\"https://127.0.0.1:%1/icons/\","
                                       "\"tableService\":\"https://127.0.0.1:%1/api\","
                                       "\"dnsService\":\"https://127.0.0.1:%1/api\"}")
                            .arg(port)
                            .toUtf8());
}
