#pragma once
// Hot notice: the table service's change notice on its WebSocket side channel ("HOT").
// A "mktext" message whose fn is "HOT" and whose DataString names the table that changed. The
// service sends it to every connected peer when a hot table's text changes.
#include <QString>

#include <memory>
#include <optional>

class twsMessage;

inline const QString HotNoticeFn = QStringLiteral("HOT");

std::unique_ptr<twsMessage> newHotNotice(const QString& atable);
// The changed table's name when the message is a change notice; nullopt for any other message.
std::optional<QString> hotNoticeTable(const twsMessage* aMsg);
