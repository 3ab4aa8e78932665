/*
 * Implements the log configuration table and registers its three types for reflection, so the JSON
 * serializer can read and write them. tLogCFG keeps one tLogClassCFG per class key in dic, guarded
 * by dicLock: GetClass makes entries on demand, Load replaces the table from vyrn/vyrn.json, and
 * Save writes it back sorted. HandleMessage files error records into an entry's Errors list,
 * guarded by that entry's listLock and trimmed to its MaxErrors. create() must run before Load or
 * Save, because it sets folder and fn.
 */
#include "logging/frontend/logcfg.h"

#include "core/exceptiontext.h"
#include "core/io/basefolder.h"
#include "core/serializer/tjserial.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

ZR_REGISTER(tLogMsg, "vyrn.cfg")
{
    c.prop("Msg", &tLogMsg::Msg);
    // MsgData is published through a getter and setter pair rather than as a field, so it reads
    // and writes as a list of numbers.
    c.prop("MsgData", &tLogMsg::getMsgDataBytes, &tLogMsg::setMsgDataBytes);
    c.prop("TimeStamp", &tLogMsg::TimeStamp);
    c.prop("Level", &tLogMsg::Level);
    c.prop("ownerclass", &tLogMsg::ownerclass);
}

std::vector<int> tLogMsg::getMsgDataBytes() const
{
    std::vector<int> bytes;
    bytes.reserve(std::size_t(MsgData.size()));
    for (char b : MsgData)
        bytes.push_back(int(quint8(b)));
    return bytes;
}

void tLogMsg::setMsgDataBytes(const std::vector<int>& bytes)
{
    MsgData.clear();
    MsgData.reserve(qsizetype(bytes.size()));
    for (int b : bytes)
        MsgData.append(char(quint8(b)));
}

ZR_REGISTER(tLogClassCFG, "vyrn.cfg")
{
    c.prop("enable", &tLogClassCFG::getenable, &tLogClassCFG::setenable);
    c.prop("OwnerClass", &tLogClassCFG::OwnerClass);
    // The properties with a nullptr setter are computed and only published; reading a file does
    // not set them.
    c.prop("OwnerClassLC", &tLogClassCFG::GetOwnerClassLC, nullptr);
    c.prop("AutoCreated", &tLogClassCFG::getAutoCreated, nullptr);
    c.prop("MsgCount", &tLogClassCFG::GetMsgCount, nullptr);
    c.prop("ErrorCOunt", &tLogClassCFG::GetErrorCount, nullptr);
    c.prop("LastReset", &tLogClassCFG::getLastReset, &tLogClassCFG::setLastReset);
    c.prop("MaxErrors", &tLogClassCFG::getMaxErrors, &tLogClassCFG::setMaxErrors);
    c.prop("MaxMessages", &tLogClassCFG::MaxMessages);
}

ZR_REGISTER(tLogCFG, "vyrn.cfg")
{
    // These values come from the master logger or the transport; their setters discard what a file
    // holds, so loading cannot change them.
    c.prop("server", &tLogCFG::getserver, &tLogCFG::ignoreText);
    c.prop("profile", &tLogCFG::getprofile, &tLogCFG::ignoreText);
    c.prop("Enabled", &tLogCFG::getEnabled, &tLogCFG::setEnabled);
    c.prop("WatchesEnabled", &tLogCFG::getWatchesEnabled, &tLogCFG::ignoreBool);
    c.prop("port", &tLogCFG::getport, &tLogCFG::ignoreInt);
    c.prop("classes", &tLogCFG::classes);
    c.prop("loaded", &tLogCFG::getloaded, nullptr);
    c.prop("onAfterSend", &tLogCFG::onAfterSend);
    c.prop("KeepErrors", &tLogCFG::getKeepErrors, &tLogCFG::setKeepErrors);
    c.prop("MaxErrors", &tLogCFG::getMaxErrors, &tLogCFG::setMaxErrors);
    c.prop("LastError", &tLogCFG::getLastError, &tLogCFG::setLastError);
    c.prop("ErrorCount", &tLogCFG::getErrorCount, &tLogCFG::setErrorCount);
    c.prop("LastReset", &tLogCFG::getLastReset, &tLogCFG::setLastReset);
}

// ---- tLogClassCFG ---------------------------------------------------------------------------

tLogClassCFG::~tLogClassCFG()
{
    // An entry owns its kept records and frees them with itself.
    qDeleteAll(Messages);
    qDeleteAll(Errors);
}

void tLogClassCFG::create()
{
    inherited::create();
    m_enable.store(true);
    // Entries made by GetClass stay marked as auto-created; Load clears the mark on entries that
    // come from the file.
    m_autoCreated = true;
    reset();
}

qint64 tLogClassCFG::GetMsgCount() const
{
    std::lock_guard lock(listLock);
    return Messages.size();
}

qint64 tLogClassCFG::GetErrorCount() const
{
    std::lock_guard lock(listLock);
    return Errors.size();
}

TDateTime tLogClassCFG::getLastReset() const
{
    std::lock_guard lock(listLock);
    return m_lastReset;
}

void tLogClassCFG::setLastReset(TDateTime t)
{
    std::lock_guard lock(listLock);
    m_lastReset = t;
}

void tLogClassCFG::reset()
{
    std::lock_guard lock(listLock);
    // Records are freed before the list is emptied, under the same lock HandleMessage uses to
    // append.
    qDeleteAll(Errors);
    Errors.clear();
    m_lastReset = nowTDateTime();
}

// ---- tLogCFG --------------------------------------------------------------------------------

tLogCFG::~tLogCFG()
{
    // The table owns its entries only through dic; the file's list does not own them.
    qDeleteAll(dic);
}

void tLogCFG::create()
{
    inherited::create();
    // The file list only carries entries in and out; dic is what the destructor frees.
    classes.OwnsObjects = false;
    folder = baseFolder() + QStringLiteral("/vyrn");
    fn = folder + QStringLiteral("/vyrn.json");
    // A folder that cannot be made only means that no file will be found.
    QDir().mkpath(folder);
    m_enabled.store(true); // the field, not setEnabled: DISABLEVYRN stays as it is
    m_keepErrors.store(false);
    // The initial cap that GetClass copies into each new entry.
    m_maxErrors.store(5);
    REset();
}

QString tLogCFG::classKey(const QString& name)
{
    // "Foo.2.bar" gives "Foo"; a name without a dot, including an empty one, is its own key.
    const qsizetype dot = name.indexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

tLogClassCFG* tLogCFG::GetClass(const QString& aClass)
{
    const QString key = classKey(aClass);
    // Lookup and insertion happen under one lock, so two threads asking for the same new key get
    // the same entry.
    std::lock_guard lock(dicLock);
    if (tLogClassCFG* c = dic.value(key))
        return c;
    auto* c = newObject<tLogClassCFG>();
    // The table's cap is copied only at creation: a later setMaxErrors on the table leaves
    // existing entries as they were.
    c->setMaxErrors(m_maxErrors.load());
    c->OwnerClass = key;
    dic.insert(key, c);
    return c;
}

void tLogCFG::StripClass(const QString& s, QString& aClass, int& aIndex, QString& aName)
{
    // "Foo.3.a.b" sets aClass "Foo", aIndex 3 and aName "a.b"; "Foo.x" sets only aClass, because
    // "x" is not a number.
    const QStringList parts = s.split(u'.');
    aClass = parts.first();
    if (parts.size() > 1) {
        bool ok = false;
        const int i = parts.at(1).toInt(&ok);
        if (ok)
            aIndex = i;
    }
    if (parts.size() > 2)
        aName = parts.mid(2).join(u'.');
}

QHash<QString, tLogClassCFG*> tLogCFG::entries() const
{
    std::lock_guard lock(dicLock);
    // A copy of the hash is returned; the entry pointers in it are the shared ones.
    return dic;
}

void tLogCFG::setEnabled(bool v)
{
    m_enabled.store(v);
    DISABLEVYRN.store(!v);
}

void tLogCFG::REset()
{
    m_errorCount.store(0);
    setLastReset(nowTDateTime());
}

QString tLogCFG::getserver() const
{
    // No master logger means an empty server text.
    tlogtest* m = flog();
    return m ? m->LogURI() : QString();
}

QString tLogCFG::getprofile() const
{
    return logTransport().service();
}

bool tLogCFG::getWatchesEnabled() const
{
    tlogtest* m = flog();
    return m && m->EnableWatches();
}

bool tLogCFG::Load()
{
    // Cleared first, so every early return below leaves the table reported as not loaded.
    m_loaded.store(false);
    if (!QFileInfo(fn).isFile())
        return false;
    try {
        TJSerial reader;
        reader.create();
        // The list is emptied before reading, so only this file's entries are collected.
        classes.Clear();
        // A file that gives no text (unreadable, whitespace only) leaves the entries in force.
        if (reader.Loadobject(this, fn).isEmpty())
            return false;
        // Entries that did not read as objects ([null], [1], [{}]) are skipped, and the load
        // reports the file as not valid.
        bool complete = true;
        QHash<QString, tLogClassCFG*> read;
        QList<tLogClassCFG*> kept;
        // Entries are walked in file order. When two share an OwnerClass, the later one wins: for
        // two "Foo" entries, the first is freed and the second is kept.
        for (tLogClassCFG* c : std::as_const(classes.items)) {
            if (!c) {
                complete = false;
                continue;
            }
            c->setAutoCreated(false);
            if (tLogClassCFG* earlier = read.value(c->OwnerClass)) {
                kept.removeOne(earlier);
                delete earlier; // replaced before anything could use it
            }
            read.insert(c->OwnerClass, c);
            kept << c;
        }
        // The file list now holds exactly the entries that become dic.
        classes.items = kept;
        {
            // The entries in force until now stay alive: loggers may still point at them.
            std::lock_guard lock(dicLock);
            // Loggers bound to entries from before the load keep those entries; the load does not
            // rebind them.
            dic = read;
        }
        if (!complete)
            return false;
        m_loaded.store(true);
        return true;
    } catch (...) {
        vyrn().error(QStringLiteral("Load"), currentExceptionText());
        return false;
    }
}

bool tLogCFG::Save()
{
    // Rebuilt from a snapshot and sorted by key, so the file lists the entries in force in a
    // stable order.
    classes.Clear();
    QHash<QString, tLogClassCFG*> now = entries();
    QStringList keys = now.keys();
    keys.sort();
    for (const QString& k : std::as_const(keys))
        classes.Add(now.value(k));
    return GSZ().SaveObject(this, fn);
}

void tLogCFG::HandleMessage(const QString& service, const QString& message, int level, int dataFormat,
                            const QByteArray& data, const QString& logClass, const QByteArray& messageData)
{
    // Builds one record from the fields and goes through the same path as the loggers' records.
    HandleMessage(logRecordOf(service, message, level, dataFormat, data, logClass, messageData));
}

void tLogCFG::HandleMessage(const TLogRecord& record)
{
    if (!m_keepErrors.load() || record.Level != int(TxLogLevel::Error))
        return;
    tLogClassCFG* entry = nullptr;
    {
        std::lock_guard lock(dicLock);
        // The LogClass is looked up as it stands, without classKey: a record for "Foo.1" does not
        // reach the entry "Foo".
        entry = dic.value(record.LogClass);
    }
    if (!entry)
        return;
    // The cap is read once, so one call trims against a single value even if another thread
    // changes it.
    const int max = entry->getMaxErrors();
    if (max <= 0)
        return; // an entry that keeps nothing counts nothing either
    auto* m = newObject<tLogMsg>();
    m->ownerclass = record.LogClass;
    m->Msg = record.MessageText;
    m->Level = TxLogLevel(record.Level);
    m->MsgData = record.MessageData;
    // One stamp serves both the record and the table's LastError.
    const TDateTime stamp = nowTDateTime();
    m->TimeStamp = stamp;
    {
        std::lock_guard lock(entry->listLock);
        // Trims to one below the cap before appending. With a cap of 5 and 5 kept, the oldest is
        // freed and 5 remain; if the cap drops to 2 with 5 kept, four are freed before the new one
        // goes in.
        while (entry->Errors.size() >= max)
            delete entry->Errors.takeFirst();
        entry->Errors.append(m);
    }
    // Once in the list the message belongs to it: another thread's error may already have
    // pushed it out and freed it.
    m_errorCount.fetch_add(1);
    setLastError(stamp);
}
