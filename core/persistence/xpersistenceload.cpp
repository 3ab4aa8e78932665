// The load entry points of XPersistence: the reading half of the engine (XReader) behind the
// same call shape as saving.
#include "core/logger.h"
#include "core/exceptiontext.h"
#include "core/reflection/registry.h"
#include "core/persistence/xpersistence.h"
#include "core/persistence/xreader.h"

#include <QBuffer>
#include <QFile>

#include <utility>

QStringList XPersistence::ZQLoadSettingsFromStream(TObject* AObject, int amode, const XExcludePropertyListArray& aProps,
                                                   bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps,
                                                   QIODevice& AStream)
{
    // Each call gets its own reader. The selection is set up first, then loadPrepared applies the
    // settings and reads, so the stream and text calls differ only in their input.
    XReader reader(&AStream);
    prepareLoad(reader, amode, aProps, aDoLog, adoLogOnlyEx, adoEv, aExComps);
    return loadPrepared(reader, AObject);
}

QStringList XPersistence::ZQLoadSettingsFromText(TObject* AObject, int amode, const XExcludePropertyListArray& aProps,
                                                 bool aDoLog, bool adoLogOnlyEx, bool adoEv, bool aExComps,
                                                 const QString& text)
{
    XReader reader(text);
    prepareLoad(reader, amode, aProps, aDoLog, adoLogOnlyEx, adoEv, aExComps);
    return loadPrepared(reader, AObject);
}

void XPersistence::prepareLoad(XReader& reader, int amode, const XExcludePropertyListArray& aProps, bool aDoLog,
                               bool adoLogOnlyEx, bool adoEv, bool aExComps)
{
    // Only the check log and its switch are reset here. Settings reach the reader later, in
    // loadPrepared, so they may change between the two steps.
    logtext.clear();
    elog = aDoLog;
    selectProperties(reader.selection(), amode, aProps, aDoLog, adoLogOnlyEx, adoEv, aExComps);
}

QStringList XPersistence::loadPrepared(XReader& reader, TObject* AObject)
{
    // Settings are applied on every load, so a prepared reader reused for several objects picks up
    // changes made in between.
    reader.applySettings(settings);
    try {
        reader.Read(AObject);
        reader.reader().Eof(); // anything but blanks after the root value is refused
    } catch (const std::exception&) {
        // The failure is logged with the reader's character position and rethrown. The object may
        // keep values read into it before the failure.
        vyrnFor(QStringLiteral("XReader"))
            .error(
                QStringLiteral("ZQLoadSettingsFromStream"),
                QStringLiteral("%1 (after character %2)").arg(currentExceptionText()).arg(reader.reader().position()));
        throw;
    }
    // The check log leaves with the result, and logtext is left empty for the next load.
    return std::exchange(logtext, {});
}

void XPersistence::LoadSettingsFromStream(TObject* obj, QIODevice& stream)
{
    XPersistence p;
    p.ZQLoadSettingsFromStream(obj, 0, {}, false, false, false, false, stream);
}

void XPersistence::LoadSettingsFromFile(TObject* obj, const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EXReaderError(QStringLiteral("Cannot open \"%1\": %2").arg(fileName, f.errorString()));
    // The whole file is read into memory and loaded from a buffer, in mode 0, without a log, with
    // default settings.
    QByteArray data = f.readAll();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    LoadSettingsFromStream(obj, buffer);
}

TObject* XPersistence::CreateObject(const QString& className, const ClassInfo* baseClass)
{
    // Unknown names and classes outside baseClass raise EXReaderError before anything is made.
    // xreaderCreateInstance can still raise for a class it cannot create.
    const ClassInfo* c = findClass(className);
    if (!c)
        throw EXReaderError(QStringLiteral("Type \"%1\" not found").arg(className));
    if (baseClass && !c->inheritsFrom(*baseClass))
        throw EXReaderError(QStringLiteral("Type \"%1\" does not inherit from %2").arg(className, baseClass->name()));
    return xreaderCreateInstance(*c);
}
