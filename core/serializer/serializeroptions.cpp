/*
 * Registers the serializer options with the reflection and keeps the name lists the writer tests
 * against. SerialNameList holds its names sorted without regard to case, with no two equal
 * ignoring case. It also keeps a bitmask of their lengths, which add, remove and setNames keep
 * current, so contains can reject most names with one bit test. tSerializeroptions fills the lists
 * with defaults in create, and ExAll, ExAllR and IncP grow or shrink the excluded properties.
 */
#include "core/serializer/serializeroptions.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/serializer/tartti.h"

#include <algorithm>

ZR_REGISTER(tSerializeroptions, "x.json.serializer")
{
    // The lists go through their getters and setters, so a list set by the reflection is sorted,
    // has no duplicates and has its length mask rebuilt.
    c.prop("ExClasses", &tSerializeroptions::getExClasses, &tSerializeroptions::setExClasses);
    c.prop("ExProps", &tSerializeroptions::getExProps, &tSerializeroptions::setExProps);
    c.prop("ExRecs", &tSerializeroptions::getExRecs, &tSerializeroptions::setExRecs);
    c.prop("ExFields", &tSerializeroptions::getExFields, &tSerializeroptions::setExFields);
    c.prop("Unique", &tSerializeroptions::Unique);
    c.prop("IncErrors", &tSerializeroptions::IncErrors);
    c.prop("IncEx", &tSerializeroptions::IncEx);
    c.prop("LogErrors", &tSerializeroptions::LogErrors);
    c.prop("LogInfo", &tSerializeroptions::LogInfo);
    c.prop("LevelPublic", &tSerializeroptions::LevelPublic);
    c.prop("Log", &tSerializeroptions::Log);
    c.prop("JS", &tSerializeroptions::JS);
    c.prop("aObject", &tSerializeroptions::aObject);
}

namespace serialattr {
QString notSerializable()
{
    return QStringLiteral("TNotSerializableProperty");
}
QString comment(const QString& text)
{
    return QStringLiteral("TCommentProperty=") + text;
}
QString customName(const QString& name)
{
    return QStringLiteral("TCustomNameProperty=") + name;
}
} // namespace serialattr

SerialNameList::SerialNameList(std::initializer_list<const char*> names)
{
    for (const char* n : names)
        add(QString::fromUtf8(n));
}

void SerialNameList::add(const QString& name)
{
    // A name equal to one already held, ignoring case, is dropped: adding "Canvas" to a list
    // holding "canvas" changes nothing.
    if (contains(name))
        return;
    auto at = std::lower_bound(m_names.begin(), m_names.end(), name, [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    m_names.insert(at, name);
    // Lengths of 63 and up share bit 63, so a name of 70 units sets that bit.
    m_lengths |= lengthBit(name.size());
}

void SerialNameList::noteLengths()
{
    m_lengths = 0;
    for (const QString& n : m_names)
        m_lengths |= lengthBit(n.size());
}

void SerialNameList::remove(const QString& name)
{
    m_names.removeIf([&](const QString& n) { return n.compare(name, Qt::CaseInsensitive) == 0; });
    // The whole mask is rebuilt because another name may share the length bit of the removed one.
    noteLengths();
}

bool SerialNameList::contains(QStringView name) const
{
    // Case folding maps one code unit to one, so only names of the same length can match; the
    // writer asks this for every property it writes.
    if (!(m_lengths & lengthBit(name.size())))
        return false;
    return std::any_of(m_names.cbegin(), m_names.cend(), [&](const QString& n) {
        return n.size() == name.size() && QStringView(n).compare(name, Qt::CaseInsensitive) == 0;
    });
}

void SerialNameList::setNames(const QStringList& names)
{
    // Clearing first makes the list exactly the given names, sorted and with duplicates ignoring
    // case dropped.
    m_names.clear();
    m_lengths = 0;
    for (const QString& n : names)
        add(n);
}

void tSerializeroptions::create()
{
    inherited::create();
    ExClasses = {"tapplication", "tobservers", "tcanvas", "tcanvasd2d"};
    ExProps = {"beginscenescount", "canvas"};
    ExRecs = {};
    ExFields = {"m", "v"};
    Unique = true;
}

void tSerializeroptions::ExAll()
{
    // Without aObject nothing is added; otherwise each name that GetProps returns for it joins
    // ExProps, with duplicates ignored.
    if (aObject)
        for (const QString& n : aRTTI().GetProps(aObject))
            ExProps.add(n);
}

void tSerializeroptions::ExAllR()
{
    if (aObject)
        for (const QString& n : aRTTI().GetPropsR(aObject))
            ExProps.add(n);
}

bool tSerializeroptions::isAlllowed(const QString& apropname) const
{
    // An excluded name is refused without a message; an allowed one is also reported through
    // vyrn() before true is returned.
    if (ExProps.contains(apropname))
        return false;
    vyrn().Send(QStringLiteral(" allowed"), apropname);
    return true;
}
