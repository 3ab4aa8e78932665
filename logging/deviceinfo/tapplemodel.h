#pragma once
// tAppleModel: the Mac model-name table, from a model identifier ("MacBookPro18,1") to a display name.
#include "core/reflection/object.h"

#include <QStringList>

#include <optional>

class tAppleModel : public TObject {
    ZR_OBJECT(tAppleModel, TObject)
public:
    tAppleModel() = default;

    // Fills the table.
    void create() override;

    // True for the digits "0" to "9".
    static bool isNum(QChar c);
    // The display name of a model identifier: the table's value for the identifier itself, else
    // for its base (the text before the first ","), else for its prefix (the text before the
    // first digit), names compared without regard to case; else the identifier followed by
    // " (unknown)".
    QString Lookup(const QString& m) const;

    // The table: "name=value" pairs, sorted by name without regard to case.
    QStringList sl;

private:
    // The value of the pair named `name`; nothing when there is none.
    std::optional<QString> valueOf(const QString& name) const;
};

// The process-wide table; nullptr until the log module's initialisation made it.
tAppleModel* adl();
// Makes the process-wide table once (the log module's initialisation).
void createAppleModels();
