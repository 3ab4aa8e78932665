/*
 * Turns log calls into single readable text lines on a stdio stream. loggerFor hands out one
 * Logger per class name, made on first request and kept in the map while the TextLog lives. Each
 * Logger forwards every call to write with its class name, level, optional name, value and
 * optional object. write builds the line outside the lock and holds the mutex only to write and
 * flush, so lines from different threads never interleave.
 */
#include "tools/xdhost/textlog.h"

#include "core/reflection/object.h"
#include "logging/frontend/varianttostr.h"
#include "logging/transport/cloudlog.h"

#include <QDateTime>

namespace {
// Texts from peers and settings stay short in a record.
constexpr int MaxPart = 400;

// A 500-character text becomes its first 400 characters plus "...", 403 in all; 400 or fewer pass
// unchanged.
QString cut(const QString& s)
{
    return s.size() > MaxPart ? s.left(MaxPart) + QStringLiteral("...") : s;
}

// Every name is five characters wide so the class column lines up; any other level prints as
// blanks.
const char* levelName(TLevel l)
{
    switch (l) {
    case TLevel::xError:
        return "ERROR";
    case TLevel::xWarn:
        return "WARN ";
    case TLevel::xinfo:
        return "INFO ";
    default:
        return "     ";
    }
}
} // namespace

class TextLog::Logger final : public TLogger {
public:
    Logger(TextLog& log, QString className) : m_log(log), m_class(std::move(className)) {}
    bool getenabled() override { return true; }
    void Send(const QVariant& v, TLevel l) override { m_log.write(m_class, l, {}, v, nullptr); }
    void Send(const QString& n, const QVariant& v, TLevel l) override { m_log.write(m_class, l, n, v, nullptr); }
    void Send(const QVariant& v, const TObject* o, TLevel l) override { m_log.write(m_class, l, {}, v, o); }
    // String lists have no level of their own and go out as xNormal, which prints as blanks.
    void Send(const QString& n, const QStringList& s) override { m_log.write(m_class, xNormal, n, s, nullptr); }
    void SendBig(const QVariant& v, const TObject* o) override { m_log.write(m_class, xNormal, {}, v, o); }
    void error(const QVariant& v, TLevel l) override { m_log.write(m_class, l, {}, v, nullptr); }
    void error(const QVariant& v, const TObject* o, TLevel l) override { m_log.write(m_class, l, {}, v, o); }
    void error(const QString& n, const QVariant& v, TLevel l) override { m_log.write(m_class, l, n, v, nullptr); }
    void warn(const QVariant& v, TLevel l) override { m_log.write(m_class, l, {}, v, nullptr); }
    void warn(const QVariant& v, const TObject* o, TLevel l) override { m_log.write(m_class, l, {}, v, o); }
    void warn(const QString& n, const QVariant& v, TLevel l) override { m_log.write(m_class, l, n, v, nullptr); }
    void info(const QVariant& v) override { m_log.write(m_class, xinfo, {}, v, nullptr); }

private:
    TextLog& m_log;
    const QString m_class;
};

TextLog::TextLog(std::FILE* out, bool owned) : m_out(out), m_owned(owned)
{}

TextLog::~TextLog()
{
    // A stream passed unowned, such as stderr, is left open.
    if (m_owned)
        std::fclose(m_out);
}

TLogger& TextLog::loggerFor(const TObject& o)
{
    return loggerFor(o.ClassName());
}

TLogger& TextLog::loggerFor(const QString& className)
{
    std::lock_guard g(m_lock);
    // operator[] inserts an empty pointer for a new name; the lock keeps two threads from both
    // filling it. Map nodes never move, so returned references stay valid.
    std::unique_ptr<Logger>& l = m_loggers[className];
    if (!l)
        l = std::make_unique<Logger>(*this, className);
    return *l;
}

void TextLog::write(const QString& className, TLevel level, const QString& name, const QVariant& value,
                    const TObject* object)
{
    QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') +
        QLatin1String(levelName(level)) + QLatin1Char(' ') + className + QLatin1Char(' ');
    if (!name.isEmpty())
        line += cut(name) + QStringLiteral(" = ");
    line += cut(VariantToStr(value));
    if (object)
        line += QLatin1Char(' ') + cut(CloudLog::ObjectToJson(object, TMemberVisibility::mvPublished, 2));
    // Line breaks inside any part become spaces, so one record is always one line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard g(m_lock);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    // Flushing after each line puts it in the file at once, even if the program stops abruptly.
    std::fflush(m_out);
}
