#pragma once
// tcUserMan: the Plexo user manager, which reads users and customers and checks a sign-in.
// Reads the users, customers and user-device links from the table service, links users to their
// customers, gives each a picture from the Plexo icon set and checks a sign-in by e-mail address
// and PIN.
#include "app/plexo/plexorecords.h"
#include "core/objects/txlist.h"
#include "services/client/fs/txfs.h"
#include "services/client/icons/txicons.h"
#include "services/client/table/txdbservice.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

using tcUsers = txList<tcuser>;
using tcCustomers = txList<tcCustomer>;
using tcLinks = txList<tcLink>;

class tcUserMan : public txDBService {
    ZR_OBJECT(tcUserMan, txDBService)
public:
    ~tcUserMan() override;
    using txDBService::create;
    // The defaults, empty lists, then the file-service client (connected at once when the
    // file service is configured).
    void create() override;
    // Reads the tables (when GetAllOnConnect), the icons, then the side channel. A table
    // service that fails here is not asked again in this call.
    void init() override;

    tcUsers* getUsers() const { return m_users.get(); }
    tcCustomers* getCustomers() const { return m_customers.get(); }
    tcLinks* LTUsersDevices() const { return m_links.get(); }

    QString IconURL;
    QString IconFolder;
    QString CustIconFolder;
    QString userfolder;
    QString devicefolder;
    QString appFolder;
    QString getAppName() const;
    bool GetAllOnConnect = false;

    txIcons* icons() const { return m_icons.get(); }
    txFS* fs() const { return m_fs.get(); }
    txIcon* icOrg = nullptr;
    txIcon* icNotOrg = nullptr;
    txIcon* icBlankUser = nullptr;
    txIcon* icBlankCustomer = nullptr;
    txIcon* icEdit = nullptr;
    txIcon* icAdmin = nullptr;

    void initFS();
    void fsReady(TObject* sender);
    void InitIcons();
    // True when the tables were read and taken; a failed read leaves the lists as they were.
    bool GetAll();
    void UpdateLinks();
    // On the UI thread at start its time is the step's: once that is up, the users and customers
    // not yet looked at get the fallback pictures without any picture being fetched.
    void UpdateIcons();

    // Shared with the lists: a holder keeps a valid record even after a later read drops it.
    std::shared_ptr<tcuser> GetUser(const QString& aemail) const;
    std::shared_ptr<tcuser> GetUser(int aid) const;
    std::shared_ptr<tcCustomer> GetCustomer(int aid) const;
    bool checkPW(const QString& aemail, const QString& apw) const;
    // Exact and case-sensitive, in time that does not depend on where the texts differ.
    static bool CheckPW(const tcuser* auser, const QString& apw);

    bool UpdateUser(tcuser* auser);
    bool UpdateIcon(tcEntity* aitem, const QString& afn);
    static QString icFN(const tcEntity* aitem);
    static QString icServerFN(const tcEntity* aitem);
    void LogAll();

    // Paths on the file service, from its root, with "\". A user's address is outside input: one
    // that would name another folder (a separator, "..", a drive, NUL) gives an empty path, which
    // every transfer below refuses.
    QString ffn(bool aForDevice, bool aForApp, const QString& afn) const;
    QString ffn(const tcuser* auser, bool aForDevice, bool aForApp, const QString& afn) const;
    QString fGetJson(const QString& afn);
    bool fsetJson(const QString& afn, const QString& aJson);
    QString GetAppJson(const QString& afn, bool aForDevice);
    bool SetAppJson(const QString& afn, const QString& aJson, bool aforDevice);
    QString GetAppUserJson(const tcuser* aUser, const QString& afn, bool aForDevice);
    bool SetAppuserJson(const tcuser* aUser, const QString& afn, const QString& aJson, bool aforDevice);
    // The object forms: the text read into the object (true when it was read and taken), or the
    // object written as JSON. A file on the service never holds a secret: secret properties are
    // written in their redacted form.
    bool GetAppJson(const QString& afn, TObject* aObject, bool aForDevice);
    bool SetAppJson(const QString& afn, TObject* aObject, bool aforDevice);
    bool GetAppUserJson(const tcuser* aUser, const QString& afn, TObject* aObject, bool aForDevice);
    bool SetAppuserJson(const tcuser* aUser, const QString& afn, TObject* aObject, bool aforDevice);

private:
    // The icon of `name` for a picture pass: none once the icon host has failed in this pass.
    txIcon* passIcon(const QString& name);
    // The files of the cache's folders read so far in a picture pass, by folder.
    using CacheListings = QHash<QString, QSet<QString>>;
    // Whether the picture `name` may be had: the set has it, its listing names it, or an earlier
    // run left it in the cache. One that may not is not asked for.
    bool mayHavePicture(const QString& name, CacheListings& cached) const;
    // Unless `look`, the fallback without any picture being looked at.
    void giveIcon(tcEntity* item, txIcon* fallback, bool look, CacheListings& cached);

    std::unique_ptr<tcUsers> m_users;
    std::unique_ptr<tcCustomers> m_customers;
    std::unique_ptr<tcLinks> m_links;
    std::unique_ptr<txIcons> m_icons;
    std::unique_ptr<txFS> m_fs;
    bool m_tableFailed = false;
    // The last GetAll ended on a failed call (not on an empty or unusable answer).
    bool m_readFailed = false;
    bool m_iconHostDown = false;
};

// The one user manager; nullptr until made. The owner frees it.
extern tcUserMan* UserMan;
