#pragma once
// LocalZone: puts a time zone in force for the process while it lives (TZ), and puts back the one before.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdlib>
#include <ctime>
#include <optional>

class LocalZone {
public:
    explicit LocalZone(const char* zone)
    {
        if (const char* tz = std::getenv("TZ"))
            m_old = QByteArray(tz);
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // Berlin's clocks skip 02:00-03:00 on 29 March 2026 and show 02:00-03:00 twice on
    // 25 October 2026; true when that zone's data is in force (the tzdata package).
    static bool berlinSkipsItsSpringHour()
    {
        return !QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::LocalTime).isValid();
    }

private:
    std::optional<QByteArray> m_old;
};
