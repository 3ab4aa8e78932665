#pragma once
// txControlLookup: a registry of named controls per parent.
// Each control gets an entry under a number of its own, and a child's name is kept under "<parent's
// number>_<name>" in lower case, so that a name can be found again below its parent. UI thread
// only.
#include "core/reflection/object.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>

class txControlID : public TObject {
    ZR_OBJECT(txControlID, TObject)
public:
    QString GuidS() const { return QString::number(Guid); }

    qint64 Guid = 0;
    QString xName; // lower case
    QPointer<QWidget> Control; // empty once the control is freed
};

class txControlLookup : public TObject {
    ZR_OBJECT(txControlLookup, TObject)
public:
    // The low 32 bits of the processor's time-stamp counter.
    static quint32 GetGuid();

    void clear() {}
    // The first entry of `ac` in key order; made (under a number of its own) when asked to.
    txControlID* GetID(QWidget* ac, bool doCreate);
    void Setname(QWidget* ac, const QString& aname);
    QString Getname(QWidget* ac);
    QWidget* Find(const QString& aname, QWidget* ap);

    int count() const { return int(IDs.size()); }
    int DeadCount() const;

    std::map<QString, std::unique_ptr<txControlID>> IDs;

private:
    txControlID* newID(QWidget* ac);
    QString numberOf(QWidget* ac);
};

// The process-wide registry, made on first use.
txControlLookup& xLookup();
