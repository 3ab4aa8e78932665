#pragma once
// FacadeLog: a log provider for the persistence tests, every record as one line.
// Every record as one line, with the logger it went to, the level and the object it carried;
// loggers can be switched per class as the log library's can, and a switched-off logger drops its
// records. Installed for its lifetime.
#include "tests/support/printto.h"
#include "tests/support/recordinglog.h"

#include <QStringList>

#include <vector>

class FacadeLog final : public RecordingLog {
public:
    struct Record {
        QString logger; // class name, or "MASTER"
        TLevel level = xNormal;
        QString text; // "value", "name = value"
        const TObject* object = nullptr;
    };

    FacadeLog() : RecordingLog(Switches::Obeyed) { setLogProvider(this); }
    ~FacadeLog() override { setLogProvider(nullptr); }

    TLogger* masterLogger() override { return &loggerFor(QStringLiteral("MASTER")); }

    std::vector<Record> records() const
    {
        std::vector<Record> r;
        for (const LogCall& c : calls())
            r.push_back({c.logger, c.level, c.named ? c.name + QStringLiteral(" = ") + text(c.value) : text(c.value),
                         c.object});
        return r;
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
    bool has(const QString& line) const { return lines().contains(line); }
    bool enabled(const QString& className) { return loggerFor(className).getenabled(); }

private:
    static QString text(const QVariant& v)
    {
        if (v.metaType().id() == QMetaType::QStringList)
            return v.toStringList().join(u'|');
        return v.toString();
    }
};
