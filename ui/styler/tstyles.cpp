/*
 * Keeps the list of style files in Dir. LoadStyles scans for "*.style" files, skips any path
 * containing "_touch", and makes one tStyleInfo per file, whose description comes from the file
 * name. A case-insensitively sorted list of (description, style) pairs, with each description only
 * once, sits beside the owning vector. Across a rescan, the current style's loaded book and
 * pictures move to the new entry for the same file. A single instance is reached through xStyles.
 */
#include "ui/styler/tstyles.h"

#include "core/io/basefolder.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

ZR_REGISTER(tStyles, "ui")
{
    // The list names and the current style are derived at run time and not stored; Dir and Loaded
    // are stored.
    c.prop("StylesList", &tStyles::StylesListNames).notStored();
    c.prop("Dir", &tStyles::Dir);
    c.prop("CurrentStyle", &tStyles::CurrentStyle).notStored();
    c.prop("Loaded", &tStyles::Loaded);
}

tStyles::tStyles() = default;
tStyles::~tStyles() = default;

void tStyles::create()
{
    StylesList.clear();
    styles.clear();
    Dir = baseFolder() + QStringLiteral("/Styles");
    CurrentStyle = nullptr;
}

void tStyles::LoadStyles()
{
    // With NoSort the order is the directory's, and `styles` keeps that order; only StylesList is
    // sorted.
    const QStringList files = QDir(Dir).entryList({QStringLiteral("*.style")}, QDir::Files, QDir::NoSort);
    tStyleInfo* previous = CurrentStyle;
    const QString remembered = previous ? previous->Filename : QString();
    // The old entries live until the new list is made, so that the style in force can move
    // over to the entry of its file.
    std::vector<std::unique_ptr<tStyleInfo>> old = std::move(styles);
    CurrentStyle = nullptr;
    StylesList.clear();
    styles.clear();
    static const QRegularExpression win(QStringLiteral("_win"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& name : files) {
        const QString path = Dir + u'/' + name;
        // The test is case-sensitive and runs on the whole path, so a Dir whose own path contains
        // "_touch" yields no styles.
        if (path.contains(QLatin1String("_touch")))
            continue;
        auto info = std::unique_ptr<tStyleInfo>(newObject<tStyleInfo>());
        info->Filename = path;
        info->styles = this;
        // For example, "Blue_Win_Dark.style" becomes "Blue_Win_Dark", then "Blue_Dark" with "_win"
        // removed in any case, and finally "Blue Dark".
        QString description = QFileInfo(name).completeBaseName();
        description.remove(win);
        description.replace(u'_', u' ');
        info->Description = description;
        info->Name = description;
        addToList(description, info.get());
        if (!remembered.isEmpty() && info->Filename == remembered && !CurrentStyle) {
            CurrentStyle = info.get();
            // With its book moved out, the old entry's destructor finds no book and leaves the
            // style in force alone. If the remembered file is gone, the old entry keeps its book,
            // and its destructor at return switches the manager back to the platform style.
            info->styleBook = std::move(previous->styleBook);
            info->bmpNormal = previous->bmpNormal;
            info->bmpHot = previous->bmpHot;
            info->bmpDown = previous->bmpDown;
            info->bmpPressed = previous->bmpPressed;
        }
        styles.push_back(std::move(info));
    }
    Loaded = true;
    vyrn().Send(QStringLiteral("LoadStyles"), QVariant(StylesListNames()), xNormal);
}

void tStyles::addToList(const QString& description, tStyleInfo* info)
{
    // Case-insensitive, to match the duplicate test below: "alpha" sorts before "Beta".
    auto less = [](const std::pair<QString, tStyleInfo*>& a, const QString& b) {
        return QString::compare(a.first, b, Qt::CaseInsensitive) < 0;
    };
    auto at = std::lower_bound(StylesList.begin(), StylesList.end(), description, less);
    // A sorted list keeps each text once: a second file of the same description stays in
    // `styles` only.
    if (at != StylesList.end() && QString::compare(at->first, description, Qt::CaseInsensitive) == 0)
        return;
    StylesList.insert(at, {description, info});
}

tStyleInfo* tStyles::FindStyle(const StyleBook* AppStyle) const
{
    if (!AppStyle)
        return nullptr;
    for (const auto& s : styles)
        if (s->styleBook.get() == AppStyle)
            return s.get();
    return nullptr;
}

QStringList tStyles::StylesListNames() const
{
    QStringList r;
    for (const auto& [name, info] : StylesList)
        r << name;
    return r;
}

tStyleInfo* tStyles::StylesListObject(int i) const
{
    // The index counts into the sorted list, not into `styles`, and an index out of range gives
    // nullptr.
    return i >= 0 && i < int(StylesList.size()) ? StylesList[i].second : nullptr;
}

tStyles& xStyles()
{
    // Made on first call and never deleted, so it lasts for the whole process.
    static tStyles* s = newObject<tStyles>();
    return *s;
}
