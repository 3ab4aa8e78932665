/*
 * Returns short texts unchanged and cuts longer ones, appending their full length.
 */
#include "core/boundedtext.h"

QString boundedText(const QString& text, qsizetype maxChars)
{
    const qsizetype keep = qMax<qsizetype>(0, maxChars);
    if (text.size() <= keep)
        return text;
    qsizetype cut = keep;
    // Stepping back one place keeps a surrogate pair whole instead of halving it.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("… (%1 characters)").arg(text.size());
}
