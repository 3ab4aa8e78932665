#pragma once
// tStyles: the style files of the "Styles" folder below the base folder, each with its tStyleInfo, a
// list of their descriptions kept sorted, and the style in force.
#include "ui/styler/tstyleinfo.h"

#include "core/reflection/object.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class tStyles : public TObject {
    ZR_OBJECT(tStyles, TObject)
public:
    tStyles();
    ~tStyles() override;
    // Dir := "<base folder>/Styles"; empty lists, no current style.
    void create() override;

    // Lists Dir again, keeping the current style when its file is still there.
    void LoadStyles();
    // The style info whose style is `AppStyle`; nullptr when none (or no style is given).
    tStyleInfo* FindStyle(const StyleBook* AppStyle) const;

    // The descriptions in StylesList order (sorted without regard to case, each once).
    QStringList StylesListNames() const;
    tStyleInfo* StylesListObject(int i) const;

    std::vector<std::unique_ptr<tStyleInfo>> styles;
    std::vector<std::pair<QString, tStyleInfo*>> StylesList;
    QString Dir;
    tStyleInfo* CurrentStyle = nullptr;
    bool Loaded = false;

private:
    void addToList(const QString& description, tStyleInfo* info);
};

// The process-wide style list, made on first use, not loaded.
tStyles& xStyles();
