/*
 * Gives an operation's per-object record reflection access and two JSON views. MetaJson writes the
 * item's own properties through the persistence engine and reads such text back into the item.
 * niceJson re-indents the stored json text.
 */
#include "core/persistence/txjitem.h"

#include "core/reflection/reflect.h"

#include <QBuffer>
#include <QJsonDocument>

ZR_REGISTER(tXJItem, "x.json")
{
    c.prop("classname", &tXJItem::classname);
    c.prop("IsComp", &tXJItem::IsComp);
    c.prop("json", &tXJItem::json);
    c.prop("name", &tXJItem::name);
    c.prop("ownerName", &tXJItem::ownerName);
    c.prop("ParentName", &tXJItem::ParentName);
    c.prop("ParseLog", &tXJItem::ParseLog);
    c.prop("MetaJson", &tXJItem::getMetaJson, &tXJItem::setMetaJson).isPublic();
    c.prop("niceJson", &tXJItem::getniceJson).isPublic();
}

QString tXJItem::getMetaJson() const
{
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    XPersistence p;
    // Mode 1 is xjEx, so the two listed paths are left out. Logging, excluded-only logging and
    // event logging are off, and exComps is on.
    p.ZQSaveSettingsToStream(const_cast<tXJItem*>(this), 1,
                             {QStringLiteral("root.json"), QStringLiteral("root.ParseLog")}, false, false, false, true,
                             buf);
    return QString::fromUtf8(data);
}

void tXJItem::setMetaJson(const QString& text)
{
    QByteArray data = text.toUtf8();
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    XPersistence::LoadSettingsFromStream(this, buf);
}

QString tXJItem::getniceJson() const
{
    return QString::fromUtf8(QJsonDocument::fromJson(json.toUtf8()).toJson(QJsonDocument::Indented));
}
