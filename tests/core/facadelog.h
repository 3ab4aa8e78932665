/*
 * Holds one Logger per class name, made on first request and owned by a map, plus a separate
 * MASTER logger; every Logger appends into its owner's record and switch lists under the owner's
 * single mutex. Tests read copies of those lists through records() and the filtering helpers built
 * on it. The destructor resets the provider to null, and the loggers die with the FacadeLog, so
 * references from loggerFor are valid only while it lives.
 */
#pragma once
// A log provider for the persistence tests: every record as one line, with the logger it went
// to, the level and the object it carried; loggers can be switched per class as the log
// library's can, and a switched-off logger drops its records. Installed for its lifetime.
#include "core/logger.h"
#include "core/object.h"

#include <QHash>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

class FacadeLog final : public TLogProvider {
public:
    struct Record {
        QString logger; // class name, or "MASTER"
        TLevel level = xNormal;
        QString text;   // "value", "name = value"
        const TObject* object = nullptr;
    };

    FacadeLog() { setLogProvider(this); }
    ~FacadeLog() override { setLogProvider(nullptr); }

    // Routes by ClassName, so an object's records and its class name's share one logger.
    TLogger& loggerFor(const TObject& o) override { return loggerFor(o.ClassName()); }
    TLogger& loggerFor(const QString& className) override
    {
        // operator[] inserts an empty pointer for a new name, filled just below; references stay
        // valid because the map never moves the pointed-to Logger.
        std::lock_guard g(m_lock);
        auto& l = m_loggers[className];
        if (!l)
            l = std::make_unique<Logger>(*this, className);
        return *l;
    }
    // m_master is not in the map, so loggerFor("MASTER") makes a second, separate logger whose
    // records carry the same name.
    TLogger* masterLogger() override { return &m_master; }

    // Returns a copy so the helpers below can loop without holding the lock.
    std::vector<Record> records() const
    {
        std::lock_guard g(m_lock);
        return m_records;
    }
    QStringList lines() const
    {
        QStringList r;
        for (const Record& rec : records())
            r << rec.text;
        return r;
    }
    QStringList linesOf(const QString& logger) const
    {
        QStringList r;
        for (const Record& rec : records())
            if (rec.logger == logger)
                r << rec.text;
        return r;
    }
    QStringList errors() const
    {
        QStringList r;
        for (const Record& rec : records())
            if (rec.level == xError)
                r << rec.text;
        return r;
    }
    // Matches a whole line exactly, not a part of one.
    bool has(const QString& line) const { return lines().contains(line); }
    // Loggers and their on/off states survive; only the collected records and switches go.
    void clear()
    {
        std::lock_guard g(m_lock);
        m_records.clear();
        m_switches.clear();
    }
    // Every setenabled call, in order: "class=on" or "class=off".
    QStringList switches() const
    {
        std::lock_guard g(m_lock);
        return m_switches;
    }
    // Asking about an unknown class creates its logger, which starts on.
    bool enabled(const QString& className)
    {
        return loggerFor(className).getenabled();
    }

private:
    class Logger final : public TLogger {
    public:
        Logger(FacadeLog& log, QString name) : m_log(log), m_name(std::move(name)) {}
        bool getenabled() override { return m_on; }
        void setenabled(bool v) override
        {
            // The flag is atomic and set outside the lock; only the switch list needs the owner's
            // mutex.
            m_on = v;
            std::lock_guard g(m_log.m_lock);
            m_log.m_switches << m_name + (v ? QStringLiteral("=on") : QStringLiteral("=off"));
        }
        void Send(const QVariant& v, TLevel l) override { add(l, text(v), nullptr); }
        void Send(const QString& name, const QVariant& v, TLevel l) override
        {
            add(l, name + QStringLiteral(" = ") + text(v), nullptr);
        }
        void Send(const QVariant& v, const TObject* obj, TLevel l) override { add(l, text(v), obj); }
        // A named string list is always recorded at xinfo, whatever the caller meant.
        void Send(const QString& name, const QStringList& strings) override
        {
            add(xinfo, name + QStringLiteral(" = ") + strings.join(u'|'), nullptr);
        }
        void SendBig(const QVariant& v, const TObject* obj) override { add(xinfo, text(v), obj); }
        // error and warn only forward with the level given, so errors() picks records by their
        // xError level, not by which method sent them.
        void error(const QVariant& v, TLevel l) override { Send(v, l); }
        void error(const QVariant& v, const TObject* obj, TLevel l) override { Send(v, obj, l); }
        void error(const QString& name, const QVariant& v, TLevel l) override { Send(name, v, l); }
        void warn(const QVariant& v, TLevel l) override { Send(v, l); }
        void warn(const QVariant& v, const TObject* obj, TLevel l) override { Send(v, obj, l); }
        void warn(const QString& name, const QVariant& v, TLevel l) override { Send(name, v, l); }
        void info(const QVariant& v) override { Send(v, xinfo); }

    private:
        // A string list becomes its items joined by '|', e.g. {"a","b"} gives "a|b"; anything else
        // is QVariant::toString.
        static QString text(const QVariant& v)
        {
            if (v.metaType().id() == QMetaType::QStringList)
                return v.toStringList().join(u'|');
            return v.toString();
        }
        void add(TLevel l, const QString& text, const TObject* obj)
        {
            // A switched-off logger drops the record before taking the lock, leaving no trace of
            // it.
            if (!m_on)
                return;
            std::lock_guard g(m_log.m_lock);
            m_log.m_records.push_back({m_name, l, text, obj});
        }

        FacadeLog& m_log;
        QString m_name;
        std::atomic<bool> m_on{true};
    };

    mutable std::mutex m_lock;
    std::vector<Record> m_records;
    QStringList m_switches;
    std::map<QString, std::unique_ptr<Logger>> m_loggers;
    Logger m_master{*this, QStringLiteral("MASTER")};
};

// Lets gtest print QString failures as quoted UTF-8 text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
