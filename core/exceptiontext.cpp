/*
 * Rethrows the captured exception to read what() from a std::exception, or falls back to a fixed
 * text.
 */
#include "core/exceptiontext.h"

QString exceptionText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}
