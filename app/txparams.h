#pragma once
// txParams: the command line as published properties.
#include "core/reflection/object.h"

#include <QStringList>

// The command line as published properties: the first word that is not a switch is the
// command, "--name=value" sets the property of that name (without regard to case), a flag
// given as "--name" alone is switched on. The restart after an update passes switches without
// the hyphens ("nosplash=1"); they are read the same way. Anything else is logged and skipped:
// the command line never stops the start. Each property's help text and value name are kept as
// its attributes "help=..." and "value=...".
class txParams : public TObject {
    ZR_OBJECT(txParams, TObject)
public:
    QString Command;
    int sleepms = 0;
    QString folder;
    bool Silent = false;
    bool noSplash = false;
    bool noHide = false;
    bool show = false;

    // `aParams` without the executable's path.
    void Parse(const QStringList& aParams);
    // The parameters as they were given to Parse, in order.
    QStringList Parameters() const { return m_params; }

private:
    bool applySwitch(const QString& name, const QString* value, const QString& word);

    QStringList m_params;
};

// The command line of this process; start-up parses it before anything reads it.
txParams& xParams();
