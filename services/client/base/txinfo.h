#pragma once
// txInfo and txInfoMan: the process-wide registry of components running in this process.
#include "core/reflection/object.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

class txInfoMan;

// A small description of a component running in this process, for a user interface that
// lists them. A full creation enters it into the process-wide registry (xInfo()), which then
// owns it.
class txInfo : public TObject {
    ZR_OBJECT(txInfo, TObject)
public:
    ~txInfo() override;
    void create() override;

    QString name;
    QString xClass;
    TObject* DataObjectUI = nullptr; // free for a user interface

    // The component's own icon identifier when one was stored, else "<xClass>-svg" when the
    // framework icon set has that icon, else "x-svg". An identifier, not an icon.
    QString GetIcon() const;
    void setIcon(const QString& aIcon) { m_icon = aIcon; }

private:
    friend class txInfoMan;
    QString m_icon;
    txInfoMan* m_owner = nullptr;
};

// The list of descriptions in order of construction. Additions come from more than one
// thread (the UI thread, the update thread's file-service client), so the list is locked.
class txInfoMan : public TObject {
    ZR_OBJECT(txInfoMan, TObject)
public:
    ~txInfoMan() override;

    // Appends and takes ownership. Refuses nothing given and an entry that already has an
    // owner (it would be freed twice).
    bool Add(txInfo* aInfo);
    // A snapshot: entries added later do not show up in it.
    QList<txInfo*> Infos() const;
    // Loads every PNG and SVG icon of the framework icon set; the number obtained.
    int GetIcons();

private:
    friend class txInfo;
    void remove(txInfo* aInfo);

    mutable std::mutex m_lock;
    QList<txInfo*> m_infos;
};

// The registry of this process, made on first use and kept until the process ends.
txInfoMan& xInfo();

// The framework icon set belongs to the icon cache. Until it is plugged in, no icon is found
// (GetIcon falls back to "x-svg") and GetIcons loads none.
void setInfoIconLookup(std::function<bool(const QString& aIcon)> hasIcon);
void setInfoIconLoader(std::function<int()> loadAll);
