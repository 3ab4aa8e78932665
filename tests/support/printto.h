#pragma once
// PrintTo for QString and QStringList: readable texts in GoogleTest failure messages.
#include <QString>
#include <QStringList>

#include <ostream>

// In Qt's namespace (empty in this build) so argument-dependent lookup finds them.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE
