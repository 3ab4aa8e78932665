/*
 * Keeps an ordered handler list without duplicates and calls every handler on Notify, logging a
 * std::exception from one and going on with the rest.
 */
#include "core/reflection/notify.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/object.h"
#include "core/reflection/reflect.h"

#include <exception>

ZR_REGISTER(txNotify, "x.notify")
{}

void txNotify::Add(const txNotifyEvent& aProc)
{
    // Handlers are equal when code and bound object match, so the same method of the same object
    // is kept once.
    if (!aProc.assigned() || Subs.contains(aProc))
        return;
    Subs.append(aProc);
}

void txNotify::Remove(const txNotifyEvent& aProc)
{
    if (!aProc.assigned())
        return;
    Subs.removeOne(aProc);
}

void txNotify::Notify(TObject* aOwner) const
{
    TObject* sender = aOwner ? aOwner : Owner;
    const QList<txNotifyEvent> snapshot = Subs; // handlers may change Subs
    for (const txNotifyEvent& h : snapshot) {
        try {
            h(sender);
        } catch (const std::exception&) {
            vyrn().error(QStringLiteral("txnotify.notify"), currentExceptionText());
        }
    }
}
