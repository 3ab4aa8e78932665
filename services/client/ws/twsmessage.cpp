#include "services/client/ws/twsmessage.h"

#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "core/persistence/xj.h"

#include <QJsonDocument>
#include <QJsonObject>

ZR_REGISTER(twsMessage, "x.ws")
{
    c.prop("guid", &twsMessage::guid);
    c.prop("Kind", &twsMessage::Kind);
    c.prop("fn", &twsMessage::fn);
    c.prop("data", &twsMessage::data);
    c.prop("DataString", &twsMessage::DataString);
    c.prop("MsgGuid", &twsMessage::MsgGuid);
    c.prop("ReplyGuid", &twsMessage::ReplyGuid);
}

QString twsMessage::timeId()
{
    return QString::number(nowTDateTime().value, 'g', 15);
}

void twsMessage::create()
{
    inherited::create();
    MsgGuid = timeId();
}

std::unique_ptr<twsMessage> twsMessage::newMsg(const QString& akind)
{
    std::unique_ptr<twsMessage> m(newObject<twsMessage>());
    m->Kind = akind;
    return m;
}

std::unique_ptr<twsMessage> twsMessage::newMsg(const QString& akind, const QString& afn, TObject* aData,
                                               const QString& aDataString)
{
    std::unique_ptr<twsMessage> m = newMsg(akind);
    m->fn = afn;
    m->data = aData;
    m->DataString = aDataString;
    return m;
}

std::unique_ptr<twsMessage> twsMessage::newText(const QString& atext, TObject* adata)
{
    return newMsg(QStringLiteral("mktext"), QString(), adata, atext);
}

std::unique_ptr<twsMessage> twsMessage::newFN(const QString& afn, TObject* adata, const QString& aDataString)
{
    return newMsg(QStringLiteral("mkfn"), afn, adata, aDataString);
}

std::unique_ptr<twsMessage> twsMessage::fromJson(const QString& aFromJson, QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return std::unique_ptr<twsMessage>();
    };
    // The facade fills what it can and skips members of the wrong type; a frame from a peer is
    // first checked as a whole, so a bad one changes nothing at all.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(aFromJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(
            QStringLiteral("Frame is not JSON: %1 at %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        return refuse(QStringLiteral("Frame is not a JSON object"));
    const QJsonObject o = doc.object();
    const ClassInfo& cls = staticClass();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const PropInfo* p = cls.property(it.key());
        if (!p)
            continue; // members the message does not have are ignored
        const bool isData = p->kind() == TypeKind::Class;
        if (isData ? !(it->isNull() || it->isString()) : !it->isString())
            return refuse(QStringLiteral("Frame member \"%1\" has the wrong type").arg(it.key()));
    }
    std::unique_ptr<twsMessage> m(newObject<twsMessage>());
    if (!o.isEmpty() && !xjtoObject(aFromJson, m.get(), true))
        return refuse(QStringLiteral("Frame could not be read"));
    m->data = nullptr;
    return m;
}

QString twsMessage::GetJson()
{
    return xj(this, true);
}
