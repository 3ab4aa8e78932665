#pragma once
// TLogger: the small logging interface every object reaches through vyrn().
// The logging library implements it and plugs itself in at start-up (setLogProvider); until then,
// and in programs without it, loggers do nothing.
#include "core/reflection/typeinfo.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <type_traits>

class TObject;

enum class TLevel { xNormal = 0, xError = 1, xWarn = 2, xinfo = 3 };
inline constexpr TLevel xNormal = TLevel::xNormal;
inline constexpr TLevel xError = TLevel::xError;
inline constexpr TLevel xWarn = TLevel::xWarn;
inline constexpr TLevel xinfo = TLevel::xinfo;
ZR_ENUM(TLevel, xNormal, xError, xWarn, xinfo)

// A log value is a QVariant: an invalid QVariant is "empty", a QVariant holding std::nullptr_t
// is "null", a QVariantList is an array (a list of lists: two dimensions).
QVariant logNull();

// Any loggable value as a log value.
inline QVariant logValue(const QVariant& v)
{
    return v;
}
inline QVariant logValue(const QString& v)
{
    return v;
}
inline QVariant logValue(const char* v)
{
    return QString::fromUtf8(v);
}
template<class T> QVariant logValue(const T& v)
{
    return QVariant::fromValue(v);
}

class TLogger {
public:
    virtual ~TLogger();
    virtual bool getenabled() = 0;
    // Switches the logger's whole class: code below the logging library (the JSON engine's log
    // switch) turns its loggers off through vyrnFor(name).setenabled(false). Loggers that
    // cannot be switched ignore it.
    virtual void setenabled(bool v) {}
    virtual void Send(const QVariant& v, TLevel l = xNormal) = 0;
    virtual void Send(const QString& name, const QVariant& v, TLevel l = xNormal) = 0;
    virtual void Send(const QVariant& v, const TObject* obj, TLevel l = xNormal) = 0;
    virtual void Send(const QString& name, const QStringList& strings) = 0;
    virtual void SendBig(const QVariant& v, const TObject* obj) = 0;
    virtual void error(const QVariant& v, TLevel l = xError) = 0;
    virtual void error(const QVariant& v, const TObject* obj, TLevel l = xError) = 0;
    virtual void error(const QString& name, const QVariant& v, TLevel l = xError) = 0;
    virtual void warn(const QVariant& v, TLevel l) = 0;
    virtual void warn(const QVariant& v, const TObject* obj, TLevel l) = 0;
    virtual void warn(const QString& name, const QVariant& v, TLevel l) = 0;
    virtual void info(const QVariant& v) = 0;

    // The object forms for any value and any reflected object. Without them a call such as
    // Send(QStringLiteral("saved"), this) is ambiguous: QVariant declares a (deleted)
    // constructor from every pointer, so Send(name, value) competes.
    template<class V, class O>
    requires std::is_base_of_v<TObject, O>
    void Send(const V& v, const O* obj, TLevel l = xNormal) { Send(logValue(v), static_cast<const TObject*>(obj), l); }
    template<class V, class O>
    requires std::is_base_of_v<TObject, O>
    void error(const V& v, const O* obj, TLevel l = xError) { error(logValue(v), static_cast<const TObject*>(obj), l); }
    template<class V, class O>
    requires std::is_base_of_v<TObject, O>
    void warn(const V& v, const O* obj, TLevel l) { warn(logValue(v), static_cast<const TObject*>(obj), l); }
};

class TLogProvider {
public:
    virtual ~TLogProvider();
    virtual TLogger& loggerFor(const TObject& o) = 0;
    virtual TLogger& loggerFor(const QString& className) = 0;
    // The master logger, which belongs to no class; nullptr when the provider has none.
    virtual TLogger* masterLogger() { return nullptr; }
};

// Installs the logging library (nullptr: back to the silent logger).
void setLogProvider(TLogProvider* p);
TLogProvider* logProvider();

// The logger of a class name, for code that has no object at hand.
TLogger& vyrnFor(const QString& className);
