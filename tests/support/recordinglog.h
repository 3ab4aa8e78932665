#pragma once
// RecordingLog: a log provider that keeps every call its loggers get, as it was made, so that each
// test can read the records the way it needs (lines of text, errors only, per class). One logger per
// class name. Its loggers follow setenabled only when the log is made switchable, as the log library's
// do; a switched-off logger drops what it gets. Installing it is up to the user.
#include "core/logger.h"
#include "core/reflection/object.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct LogCall {
    QString logger; // the class name asked for
    QString call; // "Send", "SendBig", "error", "warn" or "info"
    QString name; // the name given with the value
    bool named = false; // a name was given (maybe an empty one)
    QVariant value; // as given; the list itself for Send(name, strings)
    bool strings = false; // made through Send(name, strings)
    TLevel level = xinfo; // as given; xinfo for the calls that take none
    const TObject* object = nullptr;
};

class RecordingLog : public TLogProvider {
public:
    enum class Switches { Ignored, Obeyed };
    explicit RecordingLog(Switches switches = Switches::Ignored) : m_obeySwitches(switches == Switches::Obeyed) {}

    TLogger& loggerFor(const TObject& o) override { return loggerFor(o.ClassName()); }
    TLogger& loggerFor(const QString& className) override
    {
        std::lock_guard g(m_lock);
        auto& l = m_loggers[className];
        if (!l)
            l = std::make_unique<Logger>(*this, className);
        return *l;
    }

    std::vector<LogCall> calls() const
    {
        std::lock_guard g(m_lock);
        return m_calls;
    }
    // The texts of the error calls: the value, after its name and `separator` where one was given.
    QStringList errors(const QString& separator = QStringLiteral(" = ")) const
    {
        QStringList r;
        for (const LogCall& c : calls())
            if (c.call == QStringLiteral("error"))
                r << (c.named ? c.name + separator + c.value.toString() : c.value.toString());
        return r;
    }
    // Every setenabled call, in order: "class=on" or "class=off".
    QStringList switches() const
    {
        std::lock_guard g(m_lock);
        return m_switches;
    }
    void clear()
    {
        std::lock_guard g(m_lock);
        m_calls.clear();
        m_switches.clear();
    }

    // Sees every recorded call as it is made, on the logging thread and outside the log's lock,
    // while the object it carries is still alive. Set it before anything logs.
    std::function<void(const LogCall&)> watch;

private:
    class Logger final : public TLogger {
    public:
        Logger(RecordingLog& log, QString name) : m_log(log), m_name(std::move(name)) {}
        bool getenabled() override { return m_on; }
        void setenabled(bool v) override
        {
            if (!m_log.m_obeySwitches)
                return;
            m_on = v;
            std::lock_guard g(m_log.m_lock);
            m_log.m_switches << m_name + (v ? QStringLiteral("=on") : QStringLiteral("=off"));
        }
        void Send(const QVariant& v, TLevel l) override { add({"Send", {}, false, v, false, l, nullptr}); }
        void Send(const QString& n, const QVariant& v, TLevel l) override
        {
            add({"Send", n, true, v, false, l, nullptr});
        }
        void Send(const QVariant& v, const TObject* o, TLevel l) override { add({"Send", {}, false, v, false, l, o}); }
        void Send(const QString& n, const QStringList& s) override { add({"Send", n, true, s, true, xinfo, nullptr}); }
        void SendBig(const QVariant& v, const TObject* o) override { add({"SendBig", {}, false, v, false, xinfo, o}); }
        void error(const QVariant& v, TLevel l) override { add({"error", {}, false, v, false, l, nullptr}); }
        void error(const QVariant& v, const TObject* o, TLevel l) override
        {
            add({"error", {}, false, v, false, l, o});
        }
        void error(const QString& n, const QVariant& v, TLevel l) override
        {
            add({"error", n, true, v, false, l, nullptr});
        }
        void warn(const QVariant& v, TLevel l) override { add({"warn", {}, false, v, false, l, nullptr}); }
        void warn(const QVariant& v, const TObject* o, TLevel l) override { add({"warn", {}, false, v, false, l, o}); }
        void warn(const QString& n, const QVariant& v, TLevel l) override
        {
            add({"warn", n, true, v, false, l, nullptr});
        }
        void info(const QVariant& v) override { add({"info", {}, false, v, false, xinfo, nullptr}); }

    private:
        // The call as made, less the logger's name, which add fills in.
        struct Made {
            const char* call;
            QString name;
            bool named;
            QVariant value;
            bool strings;
            TLevel level;
            const TObject* object;
        };
        void add(const Made& m)
        {
            if (!m_on)
                return;
            const LogCall call {m_name,  QString::fromLatin1(m.call), m.name, m.named, m.value, m.strings, m.level,
                                m.object};
            {
                std::lock_guard g(m_log.m_lock);
                m_log.m_calls.push_back(call);
            }
            if (m_log.watch)
                m_log.watch(call);
        }

        RecordingLog& m_log;
        QString m_name;
        std::atomic<bool> m_on {true};
    };

    const bool m_obeySwitches;
    mutable std::mutex m_lock;
    std::vector<LogCall> m_calls;
    QStringList m_switches;
    std::map<QString, std::unique_ptr<Logger>> m_loggers;
};

// A recording log installed as the log provider for its lifetime.
class InstalledLog final : public RecordingLog {
public:
    InstalledLog() { setLogProvider(this); }
    ~InstalledLog() override { setLogProvider(nullptr); }
    InstalledLog(const InstalledLog&) = delete;
    InstalledLog& operator=(const InstalledLog&) = delete;
};
