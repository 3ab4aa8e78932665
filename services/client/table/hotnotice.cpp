/*
 * Builds and recognises the table service's change notices; only a message with both the "mktext"
 * kind and the HOT fn counts.
 */
#include "services/client/table/hotnotice.h"

#include "services/client/ws/twsmessage.h"

std::unique_ptr<twsMessage> newHotNotice(const QString& atable)
{
    return twsMessage::newMsg(QStringLiteral("mktext"), HotNoticeFn, nullptr, atable);
}

std::optional<QString> hotNoticeTable(const twsMessage* aMsg)
{
    if (!aMsg || aMsg->Kind != QLatin1String("mktext") || aMsg->fn != HotNoticeFn)
        return std::nullopt;
    return aMsg->DataString;
}
