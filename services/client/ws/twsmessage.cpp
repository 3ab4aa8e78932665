/*
 * Implements the side-channel message. create gives each message a time-based MsgGuid. The
 * factories fill Kind, fn, data and DataString. GetJson serialises through the facade. fromJson
 * checks a frame member by member against the registered properties before the facade reads it.
 */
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
    // The current time value printed with 15 significant digits.
    return QString::number(nowTDateTime().value, 'g', 15);
}

void twsMessage::create()
{
    inherited::create();
    // A frame read by fromJson overwrites this when it carries its own MsgGuid.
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
    // The text goes into DataString, and fn stays empty.
    return newMsg(QStringLiteral("mktext"), QString(), adata, atext);
}

std::unique_ptr<twsMessage> twsMessage::newFN(const QString& afn, TObject* adata, const QString& aDataString)
{
    return newMsg(QStringLiteral("mkfn"), afn, adata, aDataString);
}

std::unique_ptr<twsMessage> twsMessage::fromJson(const QString& aFromJson, QString* error, BadMember bad,
                                                 QStringList* skipped)
{
    // Every refusal returns null and, when asked, reports why.
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return std::unique_ptr<twsMessage>();
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(aFromJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(
            QStringLiteral("Frame is not JSON: %1 at %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!doc.isObject())
        return refuse(QStringLiteral("Frame is not a JSON object"));
    // Only the members the message can take are handed to the facade, which would otherwise
    // fill what it can of the rest. "data" is never filled from a frame.
    const QJsonObject o = doc.object();
    const ClassInfo& cls = staticClass();
    QJsonObject readable;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const PropInfo* p = cls.property(it.key());
        // Unknown keys are dropped silently and are not listed in `skipped`.
        if (!p)
            continue; // members the message does not have are ignored
        const bool isData = p->kind() == TypeKind::Class;
        // Strings go to non-class members. A class member (data) given null or a string is dropped
        // without complaint. Anything else is the wrong type: {"Kind":5} or {"data":{}} is refused
        // or skipped, depending on `bad`.
        if (it->isString() && !isData) {
            readable.insert(it.key(), *it);
        } else if (!(isData && (it->isNull() || it->isString()))) {
            if (bad == BadMember::Refuse)
                return refuse(QStringLiteral("Frame member \"%1\" has the wrong type").arg(it.key()));
            if (skipped)
                *skipped << it.key();
        }
    }
    std::unique_ptr<twsMessage> m(newObject<twsMessage>());
    // With nothing readable, the message keeps its defaults and its fresh MsgGuid.
    if (!readable.isEmpty() &&
        !xjtoObject(QString::fromUtf8(QJsonDocument(readable).toJson(QJsonDocument::Compact)), m.get(), true))
        return refuse(QStringLiteral("Frame could not be read"));
    // Clears data after the facade read, so a parsed message never carries an object.
    m->data = nullptr;
    return m;
}

QString twsMessage::GetJson()
{
    return xj(this, true);
}
