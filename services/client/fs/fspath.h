#pragma once
// FS paths: local paths made from what a server or a caller sent, always below their root.
// Always with "/", always below their root. A relative path is refused when it is empty, absolute
// (a leading separator or a drive), holds an empty part, a "." or ".." part, or a character outside
// the safe set (letters, digits and " ._-+()@,~=#&[]!'").
#include <QString>

namespace fspath {
bool isSafePart(const QString& part, QString* error = nullptr);
// root + "/" + the parts of `relative` joined with "/"; empty with the reason when refused.
QString confined(const QString& root, const QString& relative, QString* error = nullptr);
// "\" to "/", one trailing "/" removed (not from "/" itself).
QString localForm(const QString& path);
} // namespace fspath
