#pragma once
// Serializer options: exclusion lists, switches, level, exceptions and honoured property attributes.
#include "core/reflection/strings.h"
#include "core/reflection/typeinfo.h"

#include <QStringList>

#include <stdexcept>

enum class TSerializeLevel { slPublicProperty, slPublishedProperty };
ZR_ENUM(TSerializeLevel, slPublicProperty, slPublishedProperty)

class EJsonSerializeError : public std::runtime_error {
public:
    explicit EJsonSerializeError(const QString& m) : std::runtime_error(m.toStdString()) {}
};
class EJsonDeserializeError : public std::runtime_error {
public:
    explicit EJsonDeserializeError(const QString& m) : std::runtime_error(m.toStdString()) {}
};
class EJsonSerializerError : public std::runtime_error {
public:
    explicit EJsonSerializerError(const QString& m) : std::runtime_error(m.toStdString()) {}
};

// Property attributes, given with PropBuilder::attr(): the property is never written; a comment
// member goes before it; it is written and read under another name.
namespace serialattr {
QString notSerializable(); // "TNotSerializableProperty"
QString comment(const QString& text); // "TCommentProperty=<text>"
QString customName(const QString& name); // "TCustomNameProperty=<name>"
} // namespace serialattr

// A list of names that is kept sorted, ignores an entry already present and is searched
// without regard to case.
class SerialNameList {
public:
    SerialNameList() = default;
    SerialNameList(std::initializer_list<const char*> names);
    void add(const QString& name);
    void remove(const QString& name);
    bool contains(QStringView name) const;
    const QStringList& names() const { return m_names; }
    void setNames(const QStringList& names);

private:
    static quint64 lengthBit(qsizetype n) { return quint64(1) << qMin<qsizetype>(n, 63); }
    void noteLengths();

    QStringList m_names;
    // One bit per length of a name held (63: that long or longer): the writer asks for every
    // property, and most names are of a length no listed name has.
    quint64 m_lengths = 0;
};

class tSerializeroptions : public TPersistent {
    ZR_OBJECT(tSerializeroptions, TPersistent)
public:
    void create() override;

    SerialNameList ExClasses;
    SerialNameList ExProps;
    SerialNameList ExRecs;
    SerialNameList ExFields;
    bool Unique = true;
    bool IncErrors = false;
    bool IncEx = false;
    bool LogErrors = false;
    bool LogInfo = false;
    bool LevelPublic = false;
    QStringList Log;
    QString JS;
    TObject* aObject = nullptr;

    void d(const QString& s) { Log << s; }
    void ExAll();
    void ExAllR();
    void IncP(const QString& apropname) { ExProps.remove(apropname); }
    bool isAlllowed(const QString& apropname) const;

    // The lists as the reflection reads and writes them.
    QStringList getExClasses() const { return ExClasses.names(); }
    void setExClasses(const QStringList& v) { ExClasses.setNames(v); }
    QStringList getExProps() const { return ExProps.names(); }
    void setExProps(const QStringList& v) { ExProps.setNames(v); }
    QStringList getExRecs() const { return ExRecs.names(); }
    void setExRecs(const QStringList& v) { ExRecs.setNames(v); }
    QStringList getExFields() const { return ExFields.names(); }
    void setExFields(const QStringList& v) { ExFields.setNames(v); }
};
