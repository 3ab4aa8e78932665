#pragma once
// TextLog: a log provider that writes each record as one readable line.
// The lines go to a file or to standard error, for trying the host by hand.
#include "core/logger.h"

#include <QString>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

class TextLog : public TLogProvider {
public:
    // Writes to `out`, which stays open while the log is installed; closed at the end when owned.
    TextLog(std::FILE* out, bool owned);
    ~TextLog() override;
    TextLog(const TextLog&) = delete;
    TextLog& operator=(const TextLog&) = delete;

    TLogger& loggerFor(const TObject& o) override;
    TLogger& loggerFor(const QString& className) override;

    // "<time> <level> <class> <name> = <value> <object>", cut to a few hundred characters per
    // part; an object as its published members with secret ones hidden.
    void write(const QString& className, TLevel level, const QString& name, const QVariant& value,
               const TObject* object);

private:
    class Logger;
    std::FILE* m_out;
    bool m_owned;
    std::mutex m_lock;
    std::map<QString, std::unique_ptr<Logger>> m_loggers;
};
