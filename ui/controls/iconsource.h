#pragma once
// IconSource: pictures of the window's icon set, by icon name ("up-svg", "downg-svg").
// The icon cache is meant to serve them (setProvider); until it does, and for any name it does not
// have, the program's own pictures compiled in from assets/icons stand in.
#include <QByteArray>
#include <QString>

#include <functional>

namespace IconSource {
// SVG text of the named icon; empty when the provider does not have it.
using Provider = std::function<QByteArray(const QString& name)>;

// An empty provider leaves only the compiled-in pictures. UI thread only.
void setProvider(Provider provider);
// The icon's SVG text: from the provider, else the compiled-in picture ("up-svg" is
// ":/zelvo/icons/up.svg"), else empty.
QByteArray svg(const QString& name);
} // namespace IconSource
