/*
 * tAJO strips "$field-meta" members out of parsed JSON and acts on them, inner values first. Each
 * scalar meta member is recorded in the TAJInfo of the outermost value. A dtype member has its
 * field rewritten by the named converter, and an order member moves its field to the given
 * position. Finally every member with a meta name is removed. joInfo keeps one record per value
 * address under a lock, and ArraytoList builds a held object keyed by a chosen member.
 */
#include "core/serializer/tajo.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/serializer/tajc.h"

#include <utility>
#include <vector>

ZR_REGISTER(tAJO, "x.json.ajo")
{
    c.prop("AutoDates", &tAJO::AutoDates);
    c.prop("fmtDates", &tAJO::fmtDates);
    c.prop("timeAgoDates", &tAJO::timeAgoDates);
}

tAJO& aJ()
{
    static tAJO* shared = newObject<tAJO>();
    return *shared;
}

TAJInfo& tAJO::joInfo(JsonNode& jv)
{
    std::lock_guard g(m_lock);
    // Keyed by the node's address: a record is made on first use and refers to the caller's value
    // rather than holding it.
    std::unique_ptr<TAJInfo>& info = infoList[&jv];
    if (!info) {
        info.reset(newObject<TAJInfo>());
        info->jv = &jv;
    }
    return *info;
}

std::unique_ptr<TAJInfo> tAJO::joInfo(const QString& aJson)
{
    JsonNode v;
    QString error;
    // Bad JSON is logged and gives nullptr; a good value is moved into the record, which then owns
    // it.
    if (!JsonNode::parse(aJson, &v, &error)) {
        vyrn().error(QStringLiteral("joinfo"), error, xError);
        return nullptr;
    }
    std::unique_ptr<TAJInfo> info(newObject<TAJInfo>());
    info->holdValue(std::move(v));
    return info;
}

void tAJO::parse(JsonNode& jv, bool noinfo)
{
    if (jv.isArray())
        parseArray(jv, jv, noinfo);
    else if (jv.isObject())
        parseObject(jv, jv, noinfo);
}

void tAJO::parseArray(JsonNode& Origjv, JsonNode& ja, bool noinfo)
{
    // Elements are always parsed with noinfo false, so noinfo only spares the meta members of a
    // top-level object.
    for (int i = 0; i < ja.count(); ++i)
        if (ja.item(i).isObject())
            parseObject(Origjv, ja.item(i), false);
}

void tAJO::parseObject(JsonNode& Origjv, JsonNode& ajo, bool noinfo)
{
    if (!ajo.isObject())
        return;
    // Nested content first; its metadata always goes into the outermost record.
    for (int i = 0; i < ajo.count(); ++i) {
        JsonNode& v = ajo.item(i);
        if (v.isArray())
            parseArray(Origjv, v, false);
        else if (v.isObject())
            parseObject(Origjv, v, false);
    }
    // Empty for a member whose value is an array or object, or whose name is not "$field-meta";
    // otherwise the meta part of the name.
    auto scalarMeta = [&](int i) -> QString {
        const JsonNode& v = ajo.items()[size_t(i)];
        return v.isArray() || v.isObject() ? QString() : isProp(ajo.names()[size_t(i)]);
    };
    for (int i = 0; i < ajo.count(); ++i) {
        const QString meta = scalarMeta(i);
        if (meta.isEmpty())
            continue;
        if (!noinfo)
            joInfo(Origjv).AddProp(propField(ajo.names()[size_t(i)]), meta, ajo.items()[size_t(i)].valueText());
        if (meta == QLatin1String("dtype"))
            ProcessAJC(Origjv, ajo, i);
    }
    // Moving a member shifts the others, so the order members are taken by name up front and
    // each is found again where it is now.
    std::vector<QString> orders;
    for (int i = 0; i < ajo.count(); ++i)
        if (scalarMeta(i) == QLatin1String("order"))
            orders.push_back(ajo.names()[size_t(i)]);
    for (const QString& name : orders) {
        const int at = ajo.indexOfMember(name);
        if (at >= 0)
            ProcessOrder(Origjv, ajo, at);
    }
    // Walking backwards keeps the indices below i valid; every member with a meta name goes, even
    // one whose value is an array or object.
    for (int i = ajo.count() - 1; i >= 0; --i)
        if (!isProp(ajo.names()[size_t(i)]).isEmpty())
            ajo.takeAt(i);
}

void tAJO::ProcessAJC(JsonNode& Origjv, JsonNode& ajo, int apair)
{
    const QString field = propField(ajo.names()[size_t(apair)]);
    // An unknown converter name leaves the object as it is.
    tAJC* converter = GetAJC(ajo.items()[size_t(apair)].valueText());
    if (!converter)
        return;
    for (int i = 0; i < ajo.count(); ++i) {
        // Member names are lowercased and stripped of quotes before they are compared with the
        // field.
        QString name = ajo.names()[size_t(i)].toLower();
        name.remove(u'"');
        if (name == field)
            ajo.item(i) = converter->Convert(ajo.items()[size_t(i)]);
    }
}

void tAJO::ProcessOrder(JsonNode& Origjv, JsonNode& ajo, int apair)
{
    const QString field = propField(ajo.names()[size_t(apair)]);
    const int target = ajo.indexOfMember(field);
    if (target < 0)
        return;
    const QString text = ajo.items()[size_t(apair)].valueText();
    bool ok = false;
    const int position = text.toInt(&ok);
    if (!ok)
        throw EAJOError(QStringLiteral("'%1' is not a valid order position for %2").arg(text, field).toStdString());
    // With members a, b and "$a-order" set to 1, others is 2: a is taken out, leaving b and
    // "$a-order", and is put back at 1, giving b, a, "$a-order".
    const int others = ajo.count() - 1;
    // A bad or out-of-range position raises EAJOError, which parseObject does not catch, so it
    // leaves parse.
    if (position < 0 || position > others)
        throw EAJOError(QStringLiteral("Order position %1 for %2 is outside 0..%3")
                            .arg(position)
                            .arg(field)
                            .arg(others)
                            .toStdString());
    QString name = ajo.names()[size_t(target)];
    JsonNode value = ajo.takeAt(target);
    ajo.insertMember(position, std::move(name), std::move(value));
}

QString tAJO::isProp(const QString& s)
{
    // "$name-order" gives "order". The split is at the first dash, so "$a-b-c" gives "b-c", and a
    // name without "$" or without a dash gives empty.
    if (s.isEmpty() || !s.startsWith(u'$'))
        return QString();
    const qsizetype dash = s.indexOf(u'-');
    return dash < 0 ? QString() : s.mid(dash + 1);
}

QString tAJO::propField(const QString& s)
{
    QString t = s;
    t.remove(u'"');
    if (isProp(t).isEmpty())
        return QString();
    return t.mid(1, t.indexOf(u'-') - 1);
}

tAJC* tAJO::GetAJC(const QString& s)
{
    return ajcFind(s);
}

std::unique_ptr<TAJInfo> tAJO::ArraytoList(const QString& j, const QString& namefield)
{
    JsonNode array;
    QString error;
    if (!JsonNode::parse(j, &array, &error))
        throw EAJOError(error.toStdString());
    if (!array.isArray())
        throw EAJOError("not a JSON array");
    std::unique_ptr<TAJInfo> info(newObject<TAJInfo>());
    info->holdValue(JsonNode::object());
    JsonNode& list = *info->jv;
    for (int i = 0; i < array.count(); ++i) {
        JsonNode& element = array.item(i);
        // Elements without the named member are skipped.
        const int at = element.indexOfMember(namefield);
        if (at < 0)
            continue;
        const QString key = element.items()[size_t(at)].valueText();
        element.takeAt(at);
        // The key member is taken out of the element, which is then moved into the list under its
        // value's text; hltop records "$key-hl" as 1 and "$key-order" as 0.
        list.addMember(key, std::move(element));
        info->hltop(key, 0);
    }
    return info;
}
