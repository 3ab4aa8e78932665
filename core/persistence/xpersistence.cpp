/*
 * Chooses which published properties a save or load handles, and drives the save side of
 * XPersistence. An XPropertySelection, owned by the writer or the reader, answers once per
 * property. In mode 0 it compares the bare name with the exclusion set; in modes 1 and 2 it
 * compares the dotted path through CheckProp, with list-element segments cut by ChopIndex and, in
 * mode 2, prefix entries tried by CheckWild. selectProperties connects the selection's check log
 * to logtext and sets the mode and lists, and ZQSaveSettingsToStream then runs an XWriter with it.
 * Static helpers test classes and types by name and convert colours to and from "#RRGGBB".
 */
#include "core/persistence/xpersistence.h"

#include "core/exceptiontext.h"
#include "core/files/atomicfile.h"
#include "core/logger.h"
#include "core/reflection/object.h"
#include "core/reflection/secrets.h"
#include "core/persistence/xwriter.h"

#include <QBuffer>

#include <algorithm>

// ---- Property selection ----------------------------------------------------------------------

namespace {
// Each entry is folded with toCaseFolded, and callers fold the probe the same way, so
// "Root.Font.SIZE" and "root.font.size" meet.
QSet<QString> foldedSet(const QStringList& list)
{
    QSet<QString> s;
    if (list.isEmpty())
        return s; // the selection is set for every object loaded: no table for nothing
    s.reserve(list.size());
    for (const QString& x : list)
        s.insert(x.toCaseFolded());
    return s;
}
} // namespace

XPropertySelection::XPropertySelection(Side side) : doPropList(side == Side::Writer), m_side(side)
{}

TLogger& XPropertySelection::logger() const
{
    return vyrnFor(m_side == Side::Writer ? QStringLiteral("XWriter") : QStringLiteral("XReader"));
}

void XPropertySelection::log(const QString& line) const
{
    if (!logging())
        return;
    onlog(line);
    if (++m_logged == kMaxLogLines)
        onlog(QStringLiteral("(the check log ends here: it keeps %1 lines)").arg(kMaxLogLines));
}

void XPropertySelection::setMode(int m)
{
    m_mode = m;
    switch (m) {
    case 0:
        log(QStringLiteral("MODE 0 (default)"));
        break;
    case 1:
        log(QStringLiteral("MODE 1 (ZQ Ex Mode)"));
        break;
    case 2:
        log(QStringLiteral("MODE 2 (ZQ Inc Mode)"));
        break;
    default:
        break;
    }
}

void XPropertySelection::setExcludeComponents(bool on)
{
    m_excludeComponents = on;
    log(on ? QStringLiteral("Exclude Components TRUE") : QStringLiteral("Exclude Components FALSE"));
}

void XPropertySelection::setExcludeEvents(bool on)
{
    m_excludeEvents = on;
    log(on ? QStringLiteral("Exclude Events TRUE") : QStringLiteral("Exclude Events FALSE"));
}

// The list is kept as given for buildWildIncs, and a folded set is kept for exact matches. The set
// holds entries as written, star included.
void XPropertySelection::setExProps(const QStringList& paths)
{
    m_exProps = paths;
    m_exSet = foldedSet(paths);
}

void XPropertySelection::setIncProps(const QStringList& paths)
{
    m_incProps = paths;
    m_incSet = foldedSet(paths);
}

void XPropertySelection::setExcludeProperties(const QStringList& names)
{
    m_excludeProperties = names;
    m_excludeSet = foldedSet(names);
}

// Rebuilt from scratch on each call, so it always follows the current lists. Each entry of the
// mode's list that ends in "*" loses the star ("root.Font.*" becomes "root.Font.") and goes in by
// binary search in case-insensitive order. A prefix equal to one already present apart from case
// is dropped. Lower-case copies are kept for CheckWild. Within CheckProp, only mode 2 consults
// them.
void XPropertySelection::buildWildIncs()
{
    m_wildIncs.clear();
    m_wildLower.clear();
    if (m_mode != 1 && m_mode != 2)
        return;
    const QStringList& source = m_mode == 1 ? m_exProps : m_incProps;
    for (const QString& entry : source) {
        if (!entry.endsWith(u'*'))
            continue;
        const QString prefix = entry.left(entry.size() - 1);
        auto it =
            std::lower_bound(m_wildIncs.begin(), m_wildIncs.end(), prefix,
                             [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        if (it != m_wildIncs.end() && it->compare(prefix, Qt::CaseInsensitive) == 0)
            continue;
        m_wildIncs.insert(it, prefix);
    }
    for (const QString& w : m_wildIncs)
        m_wildLower << w.toLower();
    logger().Send(m_side == Side::Writer ? QStringLiteral("Wildincs") : QStringLiteral("WildIncs"), m_wildIncs);
}

// Mode 0 compares only the property's bare name, case-folded, and does not look at excludeEvents.
// An empty set handles everything, and any mode other than 1 or 2 takes this path.
bool XPropertySelection::handles(const QString& fullName, const QString& objName, const PropInfo& p, TObject* owner)
{
    if (m_mode == 1 || m_mode == 2)
        return CheckProp(fullName, objName, p, owner);
    return m_excludeSet.isEmpty() || !m_excludeSet.contains(p.name.toCaseFolded());
}

// Path and prefixes are both lower-case, so "Root.FONT.Size" matches the entry "root.font.*". On
// the writer side, a path containing "xmonitor" sends each prefix tried to the logger.
bool XPropertySelection::CheckWild(const QString& path) const
{
    const QString lower = path.toLower();
    const bool traced = m_side == Side::Writer && lower.contains(QLatin1String("xmonitor"));
    for (const QString& prefix : m_wildLower) {
        if (traced)
            logger().Send(QStringLiteral("WILD:") + path, QVariant(prefix));
        if (lower.startsWith(prefix))
            return true;
    }
    return false;
}

// A segment counts only if it is "Item" followed by one or more digits and nothing else, so
// "Item", "Items" and "Item3a" stay. "root.Items.Item3.Name" finds "Item3" at 11..16 and returns
// "root.Items" plus ".Name". A leading "Item3.Name" gives "Name", a lone "Item3" gives an empty
// string, and a path with no such segment comes back unchanged.
QString XPropertySelection::ChopIndex(const QString& path)
{
    // The first segment that is "Item" followed by digits only marks the list element.
    const QChar* d = path.constData();
    const qsizetype n = path.size();
    qsizetype start = 0;
    while (start <= n) {
        qsizetype end = start;
        while (end < n && d[end] != u'.')
            ++end;
        const qsizetype len = end - start;
        if (len > 4 && d[start] == u'I' && d[start + 1] == u't' && d[start + 2] == u'e' && d[start + 3] == u'm') {
            qsizetype k = start + 4;
            while (k < end && d[k].unicode() >= '0' && d[k].unicode() <= '9')
                ++k;
            if (k == end) {
                if (start == 0)
                    return end < n ? path.mid(end + 1) : QString();
                QString r;
                r.reserve(n - len - 1);
                // start - 1 keeps the text before the dot that precedes the segment, and d + end
                // begins at the dot after it, so one separator survives. "root.Items.Item3" gives
                // "root.Items".
                r.append(d, start - 1).append(d + end, n - end);
                return r;
            }
        }
        start = end + 1;
    }
    return path;
}

bool XPropertySelection::CheckProp(const QString& fullName, const QString& objName, const PropInfo& p, TObject* owner)
{
    // Mode 1 with nothing excluded, no check log and no path list (every load of a whole
    // object): the answer needs no path text, and none is made for each property.
    if (m_mode == 1 && m_exSet.isEmpty() && !doPropList && !logging())
        return !(m_excludeEvents && p.kind() == TypeKind::Method);
    try {
        QString full;
        full.reserve(fullName.size() + 1 + p.name.size());
        // The full path is the member path plus the property name: "root.Font" and "Size" give
        // "root.Font.Size". This uncut form is what propList receives.
        full.append(fullName).append(u'.').append(p.name);
        if (m_side == Side::Reader && logging())
            log(QStringLiteral("PROPP: ") + full);
        const bool isEvent = p.kind() == TypeKind::Method;
        QString compared = full;
        QString exclusion;
        bool handled = true;
        if (m_excludeEvents && isEvent) {
            handled = false;
            exclusion = QStringLiteral("   '{EXCLUDED}: exEvents ") + full + QStringLiteral("',");
        } else {
            // The compared path matters only to a list entry and to the check log.
            const bool compares = m_mode == 2 || (m_mode == 1 && !m_exSet.isEmpty()) || logging();
            // Only properties inside a list element (objName set) are cut. One entry such as
            // "root.Items.Name" then covers every element, instead of needing
            // "root.Items.Item1.Name", "root.Items.Item2.Name" and so on.
            if (compares && !objName.isEmpty())
                compared = ChopIndex(full);
            if (m_mode == 1) {
                handled = m_exSet.isEmpty() || !m_exSet.contains(compared.toCaseFolded());
                if (!handled)
                    exclusion = QStringLiteral("   '{EXCLUDED}: ISin ExProps ") + compared + QStringLiteral("',");
            } else if (m_mode == 2) {
                // Only exact listed paths or paths starting with a prefix entry are handled. With
                // an empty list and no prefixes, nothing is.
                handled = m_incSet.contains(compared.toCaseFolded()) || CheckWild(compared);
                if (!handled)
                    exclusion = QStringLiteral("   '{EXCLUDED}: NOTin IncProps ") + compared + QStringLiteral("',");
            }
        }
        if (handled && doPropList)
            propList.append({full, owner});

        // Skips the entry for an event left out by exEvents unless logEvents is set, and for a
        // handled property when logOnlyExcluded is set. Each entry begins with an empty separator
        // line.
        if (logging() && !(isEvent && !handled && m_excludeEvents && !logEvents) && !(logOnlyExcluded && handled)) {
            log(QString());
            if (m_side == Side::Writer)
                log(QStringLiteral("PFN TO CHECK: ") + compared);
            log(QStringLiteral("Full Name: \"") + full + u'"');
            if (!exclusion.isEmpty())
                log(exclusion);
            log((m_side == Side::Writer ? QStringLiteral("   Writer ffullname: ")
                                        : QStringLiteral("   Reader ffullname: ")) +
                fullName);
            log(QStringLiteral("   pname: ") + p.name);
            if (!objName.isEmpty())
                log(QStringLiteral("   **CHOPPEDLSIT: ") + compared);
        }
        return handled;
    } catch (const std::exception&) {
        const QString msg = currentExceptionText();
        logger().error(QStringLiteral("CheckProp"), msg);
        log(QStringLiteral("   ERROR - ") + msg);
        return false; // a property whose check failed is left out
    }
}

// ---- XPersistence ----------------------------------------------------------------------------

void XPersistence::dolog(const QString& line)
{
    if (elog)
        logtext << line;
}

void XPersistence::selectProperties(XPropertySelection& sel, int amode, const XExcludePropertyListArray& aProps,
                                    bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps)
{
    // The switches, the count reset and the sink come first because setMode, setExcludeComponents
    // and setExcludeEvents each write a check-log line. Set later, those lines would be lost or
    // miscounted.
    sel.elog = aDoLog;
    sel.restartLog();
    sel.onlog = [this](const QString& line) { dolog(line); };
    sel.logEvents = adoEv;
    sel.logOnlyExcluded = adoLogOnlyEx;

    sel.setMode(amode);
    sel.setExcludeComponents(aExComps);
    // Events are always excluded here; adoEv only decides whether their exclusion is logged.
    sel.setExcludeEvents(true);
    // aProps goes only to the list of the chosen mode, and mode 0 ignores it.
    if (amode == 1)
        sel.setExProps(aProps);
    else if (amode == 2)
        sel.setIncProps(aProps);
}

QStringList XPersistence::ZQSaveSettingsToStream(TObject* AObject, int amode, const XExcludePropertyListArray& aProps,
                                                 bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps,
                                                 QIODevice& AStream)
{
    proplist.clear();
    logtext.clear();
    elog = aDoLog;

    XWriter w(&AStream);
    XPropertySelection& sel = w.selection();
    selectProperties(sel, amode, aProps, aDoLog, adoLogOnlyEx, adoEv, aExComps);

    w.applySettings(settings);
    w.Write(AObject); // on failure the writer drops its partial text: the stream stays as it was
    w.FlushOrThrow();

    proplist = sel.propList;
    return logtext;
}

void XPersistence::SaveSettingsToStream(TObject* obj, QIODevice& stream)
{
    XPersistence p;
    p.ZQSaveSettingsToStream(obj, 0, {}, false, false, false, false, stream);
}

bool XPersistence::SaveSettingsToFile(TObject* obj, const QString& fileName)
{
    // The whole text is built in memory first. If writing the object throws, the exception leaves
    // before the file is touched.
    QByteArray data;
    {
        QBuffer buf(&data);
        buf.open(QIODevice::WriteOnly);
        SaveSettingsToStream(obj, buf);
    }
    // A file that holds a secret is its owner's alone from its first byte on.
    AtomicFile::Options options;
    options.ownerOnly = holdsSecrets(obj);
    QString why;
    if (!AtomicFile::writeWhole(fileName, data, options, &why)) {
        vyrnFor(QStringLiteral("XPersistence")).error(QStringLiteral("SaveSettingsToFile"), why);
        return false;
    }
    return true;
}

QString XPersistence::GetEnumName(const PropInfo& p, qint64 value)
{
    return p.type && p.type->enumInfo ? p.type->enumInfo->nameOf(value) : QString();
}

void XPersistence::GetEnumValues(QStringList& list, const PropInfo& p)
{
    if (p.type && p.type->enumInfo && (p.kind() == TypeKind::Enumeration || p.kind() == TypeKind::Set))
        list << p.type->enumInfo->names();
}

bool XPersistence::IsAssignableProperty(const TObject* obj, const PropInfo& p, bool excludeComponents)
{
    // Non-object properties are never assignable. An unset object property is assignable; a set
    // one is assignable only when components are excluded and its value is a component.
    if (p.kind() != TypeKind::Class)
        return false;
    const TObject* value = p.get(obj).toObject();
    if (!value)
        return true;
    return excludeComponents && IsComponent(&value->classInfo());
}

bool XPersistence::IsColor(QStringView t)
{
    return t == QLatin1String("TAlphaColor") || t == QLatin1String("TColor") || t == QLatin1String("TGraphicsColor");
}

bool XPersistence::IsStrokeKind(QStringView t)
{
    return t == QLatin1String("XGraphicsStrokeKind");
}
bool XPersistence::IsFillKind(QStringView t)
{
    return t == QLatin1String("XGraphicsFillKind");
}
bool XPersistence::IsDate(QStringView t)
{
    return t == QLatin1String("TDate");
}
bool XPersistence::IsDateTime(QStringView t)
{
    return t == QLatin1String("TDateTime");
}
bool XPersistence::IsTime(QStringView t)
{
    return t == QLatin1String("TTime");
}

bool XPersistence::IsDescendingClass(const ClassInfo* c, const QStringList& names)
{
    for (; c; c = c->parent())
        if (names.contains(c->name()))
            return true;
    return false;
}

namespace {
bool anyAncestor(const ClassInfo* c, const std::function<bool(const QString&)>& test)
{
    for (; c; c = c->parent())
        if (test(c->name()))
            return true;
    return false;
}
} // namespace

// Matches when the class or an ancestor is named "TList<...>" or "TObjectList<...>". If
// elementWord is given, the name must also contain it in any case: "TList<Double>" matches
// "Double" or "double", but not "Integer".
bool XPersistence::IsGenericList(const ClassInfo* c, QStringView elementWord)
{
    return anyAncestor(c, [elementWord](const QString& n) {
        return (n.startsWith(QLatin1String("TList<")) || n.startsWith(QLatin1String("TObjectList<"))) &&
            (elementWord.isEmpty() || n.contains(elementWord, Qt::CaseInsensitive));
    });
}

bool XPersistence::IsGenericDictionary(const ClassInfo* c)
{
    return anyAncestor(c, [](const QString& n) {
        return n.startsWith(QLatin1String("TDictionary<")) || n.startsWith(QLatin1String("TObjectDictionary<"));
    });
}

bool XPersistence::IsCollection(const ClassInfo* c)
{
    return c && c->inheritsFrom(u"TCollection");
}
bool XPersistence::IsComponent(const ClassInfo* c)
{
    return c && (c->inheritsFrom(u"TComponent") || c->inheritsFrom(u"XCustomComponent"));
}
bool XPersistence::IsControl(const ClassInfo* c)
{
    return c && c->inheritsFrom(u"TControl");
}
bool XPersistence::IsList(const ClassInfo* c)
{
    return c && c->inheritsFrom(u"TList");
}
bool XPersistence::IsBitmap(const ClassInfo* c)
{
    return IsDescendingClass(c, {QStringLiteral("TBitmap"), QStringLiteral("TPicture"), QStringLiteral("XBitmap")});
}
bool XPersistence::IsStrings(const ClassInfo* c)
{
    return c && c->inheritsFrom(u"TStrings");
}
bool XPersistence::IsFont(const ClassInfo* c)
{
    return c && c->inheritsFrom(u"TFont");
}

QString XPersistence::ComponentName(const TObject* o)
{
    if (!o || !IsComponent(&o->classInfo()))
        return QString();
    const PropInfo* p = o->classInfo().property(u"Name");
    return p ? p->get(o).toString() : QString();
}

// Red, green and blue each become two upper-case hex digits, and alpha is dropped: 0xFF123456
// gives "#123456", and 0x00ABCDEF gives "#ABCDEF".
QString XPersistence::ColorToHTMLEx(quint32 color)
{
    static const char hex[] = "0123456789ABCDEF";
    QString s(7, u'#');
    const quint8 parts[3] = {GetColorRed(color), GetColorGreen(color), GetColorBlue(color)};
    for (int i = 0; i < 3; ++i) {
        s[1 + 2 * i] = QLatin1Char(hex[parts[i] >> 4]);
        s[2 + 2 * i] = QLatin1Char(hex[parts[i] & 15]);
    }
    return s;
}

quint32 XPersistence::HTMLToColorEx(const QString& text, bool* ok)
{
    // Digits and A-F as usual; a-f too (hand-edited files use them). Any other character makes
    // the text no colour (the original's arithmetic on it overflowed).
    bool good = true;
    auto hexVal = [&](QChar ch) -> int {
        const int c = ch.unicode();
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        good = false;
        return 0;
    };
    // A pair whose second character lies past the end reads as 0: "#FF80" gives blue 0, and "#FFF"
    // gives green and blue 0.
    auto pair = [&](int at) -> int {
        if (at + 1 >= text.size())
            return 0;
        return hexVal(text[at]) * 16 + hexVal(text[at + 1]);
    };
    const int r = pair(1), g = pair(3), b = pair(5);
    if (ok)
        *ok = good;
    // "#FF8000" gives 255, 128 and 0, that is 0xFF8000, and alpha makes it 0xFFFF8000. A bad digit
    // returns 0, which differs from black, 0xFF000000.
    return good ? quint32(r * 65536 + g * 256 + b) | 0xFF000000u : 0u;
}
