#pragma once
#include "core/logger.h"
#include "core/object.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <mutex>
#include <ostream>

// A log provider that keeps every record as one line of text, so a test can see what was
// logged: "Send(v)" as the value's text, "Send(name, v)" as "name = v", errors and warnings
// with an "error: " or "warn: " prefix. Installed for its lifetime.
class CaptureLog final : public TLogProvider {
public:
    CaptureLog() { setLogProvider(this); }
    ~CaptureLog() override { setLogProvider(nullptr); }

    TLogger& loggerFor(const TObject& o) override;
    TLogger& loggerFor(const QString& className) override;

    QStringList lines() const
    {
        std::lock_guard g(m_lock);
        return m_lines;
    }
    bool has(const QString& line) const { return lines().contains(line); }
    int countStartingWith(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

    void add(TLevel l, const QString& text)
    {
        const char* prefix = l == xError ? "error: " : l == xWarn ? "warn: " : "";
        std::lock_guard g(m_lock);
        m_lines << QString::fromLatin1(prefix) + text;
    }

private:
    class Logger;
    mutable std::mutex m_lock;
    QStringList m_lines;
    QHash<QString, std::shared_ptr<Logger>> m_loggers;
};

class CaptureLog::Logger final : public TLogger {
public:
    explicit Logger(CaptureLog& log) : m_log(log) {}
    bool getenabled() override { return true; }
    void Send(const QVariant& v, TLevel l) override { m_log.add(l, v.toString()); }
    void Send(const QString& name, const QVariant& v, TLevel l) override
    {
        m_log.add(l, name + QStringLiteral(" = ") + v.toString());
    }
    void Send(const QVariant& v, const TObject*, TLevel l) override { Send(v, l); }
    void Send(const QString& name, const QStringList& strings) override
    {
        m_log.add(xinfo, name + QStringLiteral(" = ") + strings.join(u','));
    }
    void SendBig(const QVariant& v, const TObject*) override { Send(v, xinfo); }
    void error(const QVariant& v, TLevel l) override { Send(v, l); }
    void error(const QVariant& v, const TObject*, TLevel l) override { Send(v, l); }
    void error(const QString& name, const QVariant& v, TLevel l) override { Send(name, v, l); }
    void warn(const QVariant& v, TLevel l) override { Send(v, l); }
    void warn(const QVariant& v, const TObject*, TLevel l) override { Send(v, l); }
    void warn(const QString& name, const QVariant& v, TLevel l) override { Send(name, v, l); }
    void info(const QVariant& v) override { Send(v, xinfo); }

private:
    CaptureLog& m_log;
};

inline TLogger& CaptureLog::loggerFor(const TObject& o)
{
    return loggerFor(o.ClassName());
}

inline TLogger& CaptureLog::loggerFor(const QString& className)
{
    std::lock_guard g(m_lock);
    auto& l = m_loggers[className];
    if (!l)
        l = std::make_shared<Logger>(*this);
    return *l;
}

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
