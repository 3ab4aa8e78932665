#pragma once
// Log fixture: what the log front end's tests share.
// A transport that keeps what it was given, a recorder of notices, one initialised log module per
// test program (in a private base folder), and a fixture that plugs a fresh capturing transport in
// for each test.
#include "logging/transport/logconnection.h"
#include "logging/transport/logtransport.h"
#include "logging/frontend/notice.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "tests/logging/loggingenvironment.h"
#include "tests/support/testhome.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
// Qt is not built for ThreadSanitizer: when the last reference to a shared text is dropped
// inside libQt6Core, the checker cannot see the reference count's ordering there.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so\n";
}
#endif

class CapturingTransport : public TLogTransport {
public:
    QList<TLogRecord> records() const
    {
        std::lock_guard lock(m_lock);
        return m_records;
    }
    QStringList texts() const
    {
        QStringList r;
        for (const TLogRecord& rec : records())
            r << rec.MessageText;
        return r;
    }
    std::shared_ptr<TLogConnection> lastConnection() const
    {
        std::lock_guard lock(m_lock);
        return m_connection;
    }
    int connectionsMade() const
    {
        std::lock_guard lock(m_lock);
        return m_made;
    }

protected:
    void deliver(TLogConnection&, const TLogRecord& r) override
    {
        std::lock_guard lock(m_lock);
        m_records << r;
    }
    std::shared_ptr<TLogConnection> newConnection() override
    {
        auto c = TLogTransport::newConnection();
        std::lock_guard lock(m_lock);
        m_connection = c;
        ++m_made;
        return c;
    }

private:
    mutable std::mutex m_lock;
    QList<TLogRecord> m_records;
    std::shared_ptr<TLogConnection> m_connection;
    int m_made = 0;
};

class NoticeRecorder {
public:
    NoticeRecorder()
    {
        setNoticeHandler([this](const QString& t) {
            std::lock_guard lock(m_lock);
            m_texts << t;
        });
    }
    ~NoticeRecorder() { setNoticeHandler(TNoticeHandler()); }
    QStringList texts() const
    {
        std::lock_guard lock(m_lock);
        return m_texts;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_texts;
};

inline ::testing::Environment* const g_loggingEnvironment = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogTransport(&transport);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        // Each test starts without the class events an earlier one left (its probes are gone).
        transport.setOnLoggerCreate(TLoggerCreateEvent());
        transport.setOnSend(TLogSendEvent());
        setLogTransport(nullptr);
        QLocale::setDefault(QLocale::c());
    }

    // A per-class logger no other test has touched.
    static tlogtest& freshLogger(const QString& base = QStringLiteral("tFresh"))
    {
        static int n = 0;
        return vyrnCFG(base + QString::number(++n));
    }

    CapturingTransport transport;
    NoticeRecorder notices;
};
