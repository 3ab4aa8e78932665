#pragma once
// XPersistence: the property persistence engine, an object's published properties as JSON and back.
// An object's published properties as one JSON object, recursively, and back. This header holds
// what writing and reading share: the per-call settings, the selection of properties by mode and
// dotted path with its check log, the class and type tests and the colour texts. XWriter
// (xwriter.h) and XReader write and read.
#include "core/reflection/classinfo.h"

#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class TObject;
class TLogger;
class XJSONWriter;
class XJSONReader;

// A list of dotted property paths (root.Font.Size); an entry ending in "*" is a prefix entry.
using XExcludePropertyListArray = QStringList;

// The check log's sink: one line at a time.
using txjLogEvent = std::function<void(const QString& line)>;

// Hooks called for every handled property; clearing the flag means the hook wrote (read) the
// value itself.
using XCustomWritePropertyEvent =
    std::function<void(TObject* obj, const QString& propName, TypeKind kind, XJSONWriter& writer, bool& canWrite)>;
using XCustomReadPropertyEvent =
    std::function<void(TObject* obj, const QString& propName, TypeKind kind, XJSONReader& reader, bool& canRead)>;
using XCustomIsAssignablePropertyEvent = std::function<void(TObject* obj, const QString& propName, bool& isAssignable)>;

// Everything a save or load depends on besides its arguments. The caller fills one per call
// (the defaults are what a fresh call starts with), so concurrent calls never see each other's
// settings.
struct XPersistenceSettings {
    // Member that leads every written object with its class name and that reading requires
    // first; empty: no such member.
    QString ClassTypeVariable = QStringLiteral("$type");
    // Mode 0: property names left out (without regard to case).
    XExcludePropertyListArray FExcludeProperties;
    // Names event handlers by its class's published methods; owns the components that
    // component references name.
    TObject* FRootObject = nullptr;
    // Reference-resolving partner; nothing offers the interfaces it stands for yet.
    TObject* FIOReference = nullptr;
    XCustomWritePropertyEvent FOnCustomWriteProperty;
    XCustomReadPropertyEvent FOnCustomReadProperty;
    // Output meant for a log: secret properties are written as "***" instead of their value.
    bool RedactSecrets = false;
};

// A handled property's path with the object that owns it.
struct XPropListEntry {
    QString path;
    TObject* object = nullptr;
};
using XPropList = QList<XPropListEntry>;

// Which properties a writer or reader handles (modes 0, 1, 2 and their path lists), and the
// check log that explains the choice. The writer and the reader each own one.
class XPropertySelection {
public:
    enum class Side { Writer, Reader };
    explicit XPropertySelection(Side side);

    int mode() const { return m_mode; }
    // Each of the three setters writes its check-log line ("MODE 1 (ZQ Ex Mode)", ...).
    void setMode(int m);
    bool excludeComponents() const { return m_excludeComponents; }
    void setExcludeComponents(bool on);
    bool excludeEvents() const { return m_excludeEvents; }
    void setExcludeEvents(bool on);

    const QStringList& ExProps() const { return m_exProps; }
    void setExProps(const QStringList& paths);
    const QStringList& IncProps() const { return m_incProps; }
    void setIncProps(const QStringList& paths);
    const QStringList& ExcludeProperties() const { return m_excludeProperties; }
    void setExcludeProperties(const QStringList& names);
    // Sorted, case-insensitive, each prefix once.
    const QStringList& WildIncs() const { return m_wildIncs; }

    bool elog = false; // collect the check log
    bool logOnlyExcluded = false; // only properties that are left out
    bool logEvents = false; // also excluded events
    txjLogEvent onlog;
    bool doPropList; // collect handled paths (writer side)
    XPropList propList;

    // The check log of one save or load keeps at most this many lines, then one line that says
    // it ends there: its lines are made per member, so a long document (an answer of a million
    // members) would otherwise cost far more than its own bytes.
    static constexpr int kMaxLogLines = 2000;
    void log(const QString& line) const;
    // Whether check-log lines go anywhere (so callers build them only then); false once the
    // check log is full.
    bool logging() const { return elog && bool(onlog) && m_logged < kMaxLogLines; }
    // The check log's count starts again (each save or load).
    void restartLog() { m_logged = 0; }

    // In modes 1 and 2: the prefix entries of the mode's path list, logged to the side's logger.
    void buildWildIncs();
    // Whether the property `p` of `owner`, written or read at the member path `fullName`
    // (inside an object list: element name `objName`), is handled.
    bool handles(const QString& fullName, const QString& objName, const PropInfo& p, TObject* owner);
    // The path check of modes 1 and 2.
    bool CheckProp(const QString& fullName, const QString& objName, const PropInfo& p, TObject* owner);
    bool CheckWild(const QString& path) const;
    // root.Items.Item3.Name -> root.Items.Name: the first whole Item<digits> segment removed.
    static QString ChopIndex(const QString& path);

private:
    TLogger& logger() const;

    Side m_side;
    mutable int m_logged = 0; // check-log lines of this save or load
    int m_mode = 0;
    bool m_excludeComponents = false;
    bool m_excludeEvents = true;
    QStringList m_exProps, m_incProps, m_excludeProperties, m_wildIncs;
    QSet<QString> m_exSet, m_incSet, m_excludeSet; // case-folded
    QStringList m_wildLower;
};

class XReader;

class XPersistence {
public:
    XPersistenceSettings settings;
    XPropList proplist; // the handled paths of the last save
    bool elog = false; // collect the check log
    QStringList logtext; // the check log

    void dolog(const QString& line);
    // The mode, path list and log switches of one save or load, in the order that writes the
    // check-log lines.
    void selectProperties(XPropertySelection& sel, int amode, const XExcludePropertyListArray& aProps, bool aDoLog,
                          bool adoLogOnlyEx, bool adoEv, bool aExComps);

    // Writes AObject into AStream as JSON and returns the check log (empty unless aDoLog).
    QStringList ZQSaveSettingsToStream(TObject* AObject, int amode, const XExcludePropertyListArray& aProps,
                                       bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps, QIODevice& AStream);
    // Fills AObject from the JSON in AStream (read from its start); returns the check log.
    QStringList ZQLoadSettingsFromStream(TObject* AObject, int amode, const XExcludePropertyListArray& aProps,
                                         bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps, QIODevice& AStream);
    // The same from text in hand (no byte-order mark is dropped from it).
    QStringList ZQLoadSettingsFromText(TObject* AObject, int amode, const XExcludePropertyListArray& aProps,
                                       bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps, const QString& text);

    // Mode 0, no logging, default settings.
    static void SaveSettingsToStream(TObject* obj, QIODevice& stream);
    // Saved into memory first, then the file replaced in one step (readable by its owner only
    // when the object holds a secret); false when the file could not be written.
    static bool SaveSettingsToFile(TObject* obj, const QString& fileName);
    static void LoadSettingsFromStream(TObject* obj, QIODevice& stream);
    static void LoadSettingsFromFile(TObject* obj, const QString& fileName);
    // A new object of the registered class `className`, which must descend from `baseClass`
    // when one is given. The caller owns it.
    static TObject* CreateObject(const QString& className, const ClassInfo* baseClass);

    // Reflection accessors.
    static TypeKind GetPropInfoType(const PropInfo& p) { return p.kind(); }
    static QString GetPropInfoName(const PropInfo& p) { return p.name; }
    static const TypeInfo* GetPropInfoDataTypeInfo(const PropInfo& p) { return p.type; }
    static const ClassInfo* GetPropInfoDataTypeInfoClassType(const PropInfo& p) { return p.propertyClass(); }
    static QString GetPropInfoTypeName(const PropInfo& p) { return p.typeName(); }
    static QString GetEnumName(const PropInfo& p, qint64 value);
    // Appends the names of every value of an enumeration property (or of a set's enumeration).
    static void GetEnumValues(QStringList& list, const PropInfo& p);

    // Property and type tests.
    static bool IsWriteOnly(const PropInfo& p) { return !p.hasGetter(); }
    static bool IsReadOnly(const PropInfo& p) { return !p.hasSetter(); }
    // Object-valued properties only: written and read as a component name rather than nested.
    static bool IsAssignableProperty(const TObject* obj, const PropInfo& p, bool excludeComponents);
    static bool IsColor(QStringView typeName);
    static bool IsStrokeKind(QStringView typeName);
    static bool IsFillKind(QStringView typeName);
    static bool IsDate(QStringView typeName);
    static bool IsDateTime(QStringView typeName);
    static bool IsTime(QStringView typeName);

    // Class tests: the class or one of its ancestors, names compared exactly.
    static bool IsDescendingClass(const ClassInfo* c, const QStringList& names);
    static bool IsGenericList(const ClassInfo* c, QStringView elementWord = {});
    static bool IsGenericDictionary(const ClassInfo* c);
    static bool IsCollection(const ClassInfo* c);
    static bool IsComponent(const ClassInfo* c);
    static bool IsControl(const ClassInfo* c);
    static bool IsList(const ClassInfo* c);
    static bool IsBitmap(const ClassInfo* c);
    static bool IsStrings(const ClassInfo* c);
    static bool IsFont(const ClassInfo* c);

    // A component's name (its published "Name"); empty for anything else.
    static QString ComponentName(const TObject* o);

    // Colours: "#RRGGBB" (alpha dropped) and back (alpha 255).
    static quint8 GetColorRed(quint32 c) { return quint8(c >> 16); }
    static quint8 GetColorGreen(quint32 c) { return quint8(c >> 8); }
    static quint8 GetColorBlue(quint32 c) { return quint8(c); }
    static QString ColorToHTMLEx(quint32 color);
    // "#rrggbb" with alpha 255; a pair cut short counts as 0. A character that is not a
    // hexadecimal digit gives 0 and false in `ok`.
    static quint32 HTMLToColorEx(const QString& text, bool* ok = nullptr);

    // A load in two steps, so that objects loaded one after the other share one reader and
    // one property selection: prepareLoad sets the reader up, loadPrepared fills AObject from
    // the text the reader was last restarted on and returns the check log.
    void prepareLoad(XReader& reader, int amode, const XExcludePropertyListArray& aProps, bool aDoLog,
                     bool adoLogOnlyEx, bool adoEv, bool aExComps);
    QStringList loadPrepared(XReader& reader, TObject* AObject);
};
