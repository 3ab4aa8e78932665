/*
 * Helpers shared by the test peers: flushed line output, a uniform refusal message with exit code
 * 2, bounded integer parsing, and the options every peer declares alike.
 */
#include "tools/common/peerio.h"

#include <QCoreApplication>

void say(const QByteArray& line, FILE* to)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    // main() returns this directly, so every refused start exits with 2.
    return 2;
}

std::optional<int> parseInt(const QString& text, int min, int max)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // `ok` covers empty text, non-digits and overflow, and the range check covers the rest.
    if (!ok || n < min || n > max)
        return std::nullopt;
    return n;
}

QCommandLineOption portOption()
{
    return QCommandLineOption(QStringLiteral("port"), QStringLiteral("TCP port; 0 takes a free one."),
                              QStringLiteral("n"), QStringLiteral("0"));
}

QCommandLineOption bindOption()
{
    return QCommandLineOption(QStringLiteral("bind"), QStringLiteral("Loopback address to listen on."),
                              QStringLiteral("address"), QStringLiteral("127.0.0.1"));
}

// With no value name this option is a plain flag, read with isSet().
QCommandLineOption quitOnEofOption()
{
    return QCommandLineOption(QStringLiteral("quit-on-eof"),
                              QStringLiteral("End when stdin ends (tests: the peer dies with its test)."));
}
