#pragma once
// TJSerial: JSON file objects, loaded from JSON files or text and saved as JSON files through the
// option-driven serializer, plus the whole-file text helpers they use.
#include "core/serializer/tjsonserializer.h"

#include <memory>

// Writes the text as UTF-8 without a byte-order mark, making missing folders and replacing the
// file in one step; `ownerOnly` for a text that holds a secret (readable by the owner only).
// 0 on success; -1, with an error on the master logger, on failure.
int StringtoFile(const QString& text, const QString& fn, bool ownerOnly = false);
// -1: no such file; 0: read into text; 2: reading failed (text unchanged). A byte-order mark
// decides the encoding; without one UTF-8, or Windows-1252 for bytes that are not UTF-8.
int StringFromFile(QString& text, const QString& fn);

class TJSerial : public TPersistent {
    ZR_OBJECT(TJSerial, TPersistent)
public:
    void create() override;

    TSerializeLevel soLevel = TSerializeLevel::slPublishedProperty;
    tSerializeroptions* so = nullptr; // not owned
    QString WebRoot;
    bool UseWebLoad = false;

    // A new facade: the level from the options (LevelPublic) or soLevel, enumeration names on,
    // the given options, else so, else the facade's own.
    std::unique_ptr<TJsonSerializer> GetSz(tSerializeroptions* aSerialOptions = nullptr) const;

    // The file's text with the whitespace outside strings removed, read into aobject; empty
    // (with "Could not load" logged) when the file gives no text. Serializer errors pass out.
    QString Loadobject(TObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions = nullptr);
    QString LoadobjectJS(TObject* aobject, const QString& J, tSerializeroptions* aSerialOptions = nullptr);
    // Empty for a missing or unreadable file.
    QString LoadJSFile(const QString& fn) const;
    bool SaveObject(const TObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions = nullptr);
    bool SaveObjectGetJS(const TObject* aobject, const QString& fn, QString& aJS,
                         tSerializeroptions* aSerialOptions = nullptr);
    QString GetJS(const TObject* aobject, tSerializeroptions* aSerialOptions = nullptr);
    QString GetJSRaw(const TObject* aobject, tSerializeroptions* aSerialOptions = nullptr);
    tSerializeroptions* makeso(TObject* aobject) const;
    static QString Clean(const QString& s);

    // GET of the address; status 200 writes the body to afn, which must lie below the base
    // folder (a relative name is taken from there) and whose folder must exist. HTTPS peers are
    // verified; the transfer gives up after 10 s without a byte and above 64 MiB.
    bool downloadfile(const QString& aURL, const QString& afn);
    int downloadInactivityMs = 10000;
    qint64 downloadMaxBytes = 64LL * 1024 * 1024;
};

// The shared instance, made on first use and never freed.
TJSerial& GSZ();
