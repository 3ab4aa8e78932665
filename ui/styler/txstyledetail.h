#pragma once
// The record of one colour lookup of the styler: how it went and where the colour came from.
#include "ui/styler/txstyletypes.h"

#include "core/reflection/object.h"

#include <QString>

class txStyleDetail : public TObject {
    ZR_OBJECT(txStyleDetail, TObject)
public:
    txStyleStatus Status = txStyleStatus::NotChecked;
    QString Source;
    bool Color2 = false; // read the second colour of a gradient fill
    QString Info; // nothing sets these two
    QString Error;
};
