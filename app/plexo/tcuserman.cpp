/*
 * Keeps the Plexo users, customers and user-device links read from the table service, with the
 * pictures and JSON files that go with them. create makes the empty lists and the file-service
 * client. init then reads the tables when GetAllOnConnect, loads the icon set and starts the side
 * channel unless the table service failed. GetAll checks all three answers before any list takes
 * them; UpdateLinks then ties users to customers and UpdateIcons gives each a picture. The lists
 * are read and changed under plexoLock(), which the refresh thread also takes.
 */
#include "app/plexo/tcuserman.h"

#include "app/plexo/plexofind.h"
#include "app/plexo/plexoread.h"
#include "app/plexo/tcdeviceman.h"
#include "core/exceptiontext.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "logging/deviceinfo/tloginfo.h"
#include "services/client/fs/tbsfilelist.h"
#include "services/client/fs/txfs.h"
#include "services/client/icons/txicons.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <mutex>
#include <vector>

tcUserMan* UserMan = nullptr;

ZR_REGISTER(tcUserMan, "app.plexo")
{
    c.prop("Users", &tcUserMan::getUsers);
    c.prop("Customers", &tcUserMan::getCustomers);
    c.prop("IconURL", &tcUserMan::IconURL);
    c.prop("IconFolder", &tcUserMan::IconFolder);
    c.prop("CustIconFolder", &tcUserMan::CustIconFolder);
    c.prop("userfolder", &tcUserMan::userfolder);
    c.prop("devicefolder", &tcUserMan::devicefolder);
    c.prop("appFolder", &tcUserMan::appFolder);
    c.prop("AppName", &tcUserMan::getAppName);
    c.prop("GetAllOnConnect", &tcUserMan::GetAllOnConnect);
}

namespace {
const QString kUsers = QStringLiteral("USERS");
const QString kCustomers = QStringLiteral("CUSTOMERS");
const QString kLinks = QStringLiteral("LINKUsersDevices");
const QString kIconRoot = QStringLiteral("PlexoSystem");

// Makes a list through the object factory and hands its ownership to the caller.
template<class L> std::unique_ptr<L> newList()
{
    return std::unique_ptr<L>(newObject<L>());
}
} // namespace

tcUserMan::~tcUserMan()
{
    // Only the object the global points at clears it, so deleting another manager leaves the
    // current one reachable.
    if (UserMan == this)
        UserMan = nullptr;
}

void tcUserMan::create()
{
    inherited::create();
    IconURL = QStringLiteral("https://icons.zelvo.example/icons/plexoUsers/");
    IconFolder = QStringLiteral("PlexoUsers");
    CustIconFolder = QStringLiteral("PlexoCustomers");
    // The folder prefixes end in a backslash because ffn appends to them without adding one.
    userfolder = QStringLiteral("userFiles\\");
    devicefolder = QStringLiteral("deviceFiles\\");
    appFolder = QStringLiteral("AppFiles\\");
    GetAllOnConnect = false;
    m_users = newList<tcUsers>();
    m_customers = newList<tcCustomers>();
    m_links = newList<tcLinks>();
    initFS();
}

QString tcUserMan::getAppName() const
{
    // Empty when the log info is missing or is not a tLogInfo; ffn then builds a path with an
    // empty app folder segment.
    if (auto* info = dynamic_cast<tLogInfo*>(logInfo()))
        return info->getAppName();
    return QString();
}

void tcUserMan::initFS()
{
    // Replacing the client frees any earlier one; the ready handler is set before the address is
    // given.
    m_fs.reset(newService<txFS>());
    m_fs->onReady = TNotifyEvent(this, &tcUserMan::fsReady);
    const QString uri = frameworkServiceURI();
    // Without a configured address the client is made but given no address.
    if (!uri.isEmpty())
        m_fs->SetURI(uri);
}

void tcUserMan::fsReady(TObject*)
{
    vyrn().Send(QStringLiteral("FS READY"));
    // The path map is logged only when the client has one.
    if (m_fs && m_fs->getPathMap())
        vyrn().Send(QStringLiteral("Pathmap"), m_fs->getPathMap()->Pathmap);
}

void tcUserMan::init()
{
    inherited::init();
    // A missing table service client counts as a failed service: the table readers, the read and
    // the side channel are all skipped, while the icons still load.
    m_tableFailed = !svc();
    // Without a read of their own now, the service's readers of the tables are started (which
    // carries no rows); a read asks for them anyway. A service that fails here has spent its
    // time-out and is not asked again in this call.
    for (const QString& t : {kUsers, kCustomers, kLinks}) {
        if (m_tableFailed || GetAllOnConnect)
            break;
        try {
            svc()->StartHotTable(t, 0, true, false);
        } catch (...) {
            vyrn().error(QStringLiteral("init"), t + QStringLiteral(": ") + currentExceptionText());
            m_tableFailed = true;
        }
    }
    InitIcons();
    // A GetAll that ended on an empty or unusable answer keeps the side channel; only a failed
    // call marks the service as failed.
    if (GetAllOnConnect && !m_tableFailed && !GetAll())
        m_tableFailed = m_readFailed;
    if (!m_tableFailed)
        InitWSC();
}

void tcUserMan::InitIcons()
{
    // Reset first, so the pass starts out assuming the host answers, and the six shared icons are
    // null if loading throws before they are set.
    m_iconHostDown = false;
    icOrg = icNotOrg = icBlankUser = icBlankCustomer = icEdit = icAdmin = nullptr;
    try {
        const QString uri = frameworkServiceURI();
        // The new set stays local until it is set up, so a throw frees it and leaves m_icons as it
        // was.
        std::unique_ptr<txIcons> set(new txIcons());
        set->create(QString());
        set->AfterConstruction();
        // On the UI thread at start: the whole load is one bounded pass (setting the folder of
        // a set that is connected already lists it).
        set->beginPass(iconPassLimits().budgetMs);
        set->doLoadAll = true;
        set->SetRootPath(kIconRoot);
        // The set connects to the service's address when it is made; setting the same one again
        // would only list the folder a second time.
        if (!uri.isEmpty() && set->getURI() != uri)
            set->SetURI(uri);
        // A set that could not list its folder, or whose host fell silent, has cost its
        // time-out: the pictures are not fetched one by one after that.
        m_iconHostDown = !set->Ready || set->passHostSilent();
        if (m_iconHostDown)
            vyrn().error(QStringLiteral("InitIcons"),
                         QStringLiteral("the icon service does not answer (%1); the Plexo pictures are skipped")
                             .arg(set->geterror().isEmpty() ? set->passSkipped() : set->geterror()),
                         xWarn);
        // Taken before the shared icons are fetched, because passIcon reads m_icons.
        m_icons = std::move(set);
        icOrg = passIcon(QStringLiteral("ui-org-svg"));
        icNotOrg = passIcon(QStringLiteral("ui-person-svg"));
        icBlankUser = passIcon(QStringLiteral("ui-nouser-svg"));
        icBlankCustomer = passIcon(QStringLiteral("ui-noorg-svg"));
        icEdit = passIcon(QStringLiteral("ui-edit-svg"));
        icAdmin = passIcon(QStringLiteral("ui-admin-svg"));
        m_icons->endPass();
    } catch (...) {
        // The pass is ended on a throw too, when a set was taken.
        if (m_icons)
            m_icons->endPass();
        vyrn().error(QStringLiteral("InitIcons"), currentExceptionText());
    }
}

bool tcUserMan::GetAll()
{
    // Cleared first so that a return on an empty or unusable answer does not report a failure from
    // an earlier call.
    m_readFailed = false;
    try {
        QString users, customers, links;
        // Each read records whether it failed as a call, so m_readFailed tells about the last
        // table asked.
        const auto read = [this](const QString& table, QString* text) {
            const PlexoRead r = readPlexoTable(*this, table, text, QStringLiteral("GetAll"));
            m_readFailed = r == PlexoRead::Failed;
            return r;
        };
        // Users and customers must come back as text. For the links any answer but a failed call
        // is taken, and an empty one clears the link list below.
        if (read(kUsers, &users) != PlexoRead::Text)
            return false;
        if (read(kCustomers, &customers) != PlexoRead::Text)
            return false;
        if (read(kLinks, &links) == PlexoRead::Failed)
            return false;
        // Checked whole before any list takes them: a broken answer leaves every list as it was.
        int userRows = 0, customerRows = 0, linkRows = 0;
        QString why;
        if (!plexoRowsUsable(users, &userRows, &why) || !plexoRowsUsable(customers, &customerRows, &why) ||
            (!links.isEmpty() && !plexoRowsUsable(links, &linkRows, &why))) {
            vyrn().error(QStringLiteral("GetAll"), why);
            return false;
        }
        // Nothing is taken once the time for this step is up, even when all three answers are
        // usable.
        if (!plexoTimeLeftToTake(*this, QStringLiteral("GetAll")))
            return false;
        {
            // All three lists change under one hold of the lock, so a reader that takes the lock
            // never sees users of one read with customers of another.
            std::lock_guard lock(plexoLock());
            m_users->FromJ(users, xlDefault);
            m_customers->FromJ(customers, xlDefault);
            if (links.isEmpty())
                m_links->Clear();
            else
                m_links->FromJ(links, xlDefault);
        }
        // The rows themselves carry PINs: the log gets the counts.
        vyrn().Send(QStringLiteral("UsersJ"), userRows);
        vyrn().Send(QStringLiteral("CustomersJ"), customerRows);
        if (!links.isEmpty())
            vyrn().Send(QStringLiteral("Links"), linkRows);
        // The links and pictures are rebuilt after the lock is released; each takes it for itself.
        UpdateLinks();
        UpdateIcons();
        return true;
    } catch (...) {
        vyrn().error(QStringLiteral("GetAll"), currentExceptionText());
        return false;
    }
}

void tcUserMan::UpdateLinks()
{
    try {
        std::lock_guard lock(plexoLock());
        // The first customer of each ID, and for each customer the next one of its ID: a user
        // joins every customer of its ID and takes the first as its own, in one pass over each
        // table.
        const int customers = m_customers->Count();
        QHash<int, int> first;
        first.reserve(customers);
        std::vector<int> nextOfID(size_t(customers), -1);
        // Walking backward leaves first[ID] at the lowest index and chains the higher ones:
        // customers with IDs [7, 3, 7] give first {7:0, 3:1} and nextOfID [2, -1, -1].
        for (int c = customers - 1; c >= 0; --c) {
            tcCustomer* customer = (*m_customers)[c];
            // Each customer's user list is emptied as it is visited, so no link from the previous
            // read remains.
            customer->users.clear();
            nextOfID[size_t(c)] = first.value(customer->ID, -1);
            first.insert(customer->ID, c);
        }
        for (int i = 0; i < m_users->Count(); ++i) {
            const std::shared_ptr<tcuser> user = m_users->at(i);
            const auto found = first.constFind(user->CUSTOMER);
            // A user whose CUSTOMER matches no customer loses any customer it had before.
            if (found == first.cend()) {
                user->aCustomer.reset();
                continue;
            }
            user->aCustomer = m_customers->at(*found);
            // Follows the chain from the first customer of the ID: with the example above, a user
            // of customer 7 joins customers 0 and 2 and takes customer 0 as its own.
            for (int c = *found; c >= 0; c = nextOfID[size_t(c)])
                (*m_customers)[c]->users.push_back(user);
        }
    } catch (...) {
        vyrn().error(QStringLiteral("UpdateLinks"), currentExceptionText());
    }
}

txIcon* tcUserMan::passIcon(const QString& name)
{
    // Without an icon set there is no icon; the caller chooses any fallback.
    if (!m_icons)
        return nullptr;
    // A picture the set already holds is returned even when the host is down.
    if (m_icons->GotIcon(name))
        return m_icons->GetIcon(name);
    if (m_iconHostDown) {
        // Only what the cache holds from an earlier run: nothing is fetched.
        const bool dl = m_icons->EnableDL, bc = m_icons->EnableBC;
        m_icons->EnableDL = false;
        m_icons->EnableBC = false;
        txIcon* icon = nullptr;
        try {
            // Only a picture whose file is already in the cache is asked for; a throw leaves the
            // icon null.
            if (QFileInfo(m_icons->URLtoFN(name)).isFile())
                icon = m_icons->GetIcon(name);
        } catch (...) {}
        m_icons->EnableDL = dl;
        m_icons->EnableBC = bc;
        return icon;
    }
    txIcon* icon = m_icons->GetIcon(name);
    // Checked after each fetch: the first silence marks the host down, so later calls in this pass
    // take the cache-only branch above.
    if (m_icons->passHostSilent()) {
        // No answer at all (not a missing picture): the rest of this pass is not fetched.
        m_iconHostDown = true;
        vyrn().error(QStringLiteral("UpdateIcons"),
                     QStringLiteral("the icon host does not answer; the remaining pictures of this pass are skipped"),
                     xWarn);
    }
    return icon;
}

bool tcUserMan::mayHavePicture(const QString& name, CacheListings& cached) const
{
    try {
        if (m_icons->GotIcon(name))
            return true;
        const tbsFileList* listing = m_icons->getFIles();
        // With no listing to consult the picture counts as available, and so does a name the
        // listing holds.
        if (!listing || listing->lookup(m_icons->URLtoServerFN(name)))
            return true;
        // Each folder of the cache is read once, rather than one look at the disk per row.
        const QFileInfo file(m_icons->URLtoFN(name));
        const QString folder = file.path();
        auto known = cached.constFind(folder);
        if (known == cached.cend()) {
            const QStringList names = QDir(folder).entryList(QDir::Files);
            // A folder that cannot be read gives an empty set, so its pictures count as absent.
            known = cached.insert(folder, QSet<QString>(names.cbegin(), names.cend()));
        }
        return known->contains(file.fileName());
    } catch (...) {
        // A name the set refuses: the icon set says why when it is asked.
        return true;
    }
}

void tcUserMan::giveIcon(tcEntity* item, txIcon* fallback, bool look, CacheListings& cached)
{
    item->icon = nullptr;
    // The item's names are set on every pass, whatever picture it ends with.
    item->icIconName = icFN(item);
    item->icServerFN = icServerFN(item);
    // A picture the icon service does not list would be asked for only to be refused: with
    // thousands of rows, one request each would take the whole start.
    txIcon* icon = look && mayHavePicture(item->icIconName, cached) ? passIcon(item->icIconName) : nullptr;
    // An icon whose file is not on disk counts as missing; the fallback, which may itself be null,
    // takes its place.
    if (!icon || !QFileInfo(icon->fn).isFile())
        icon = fallback;
    item->icon = icon;
}

void tcUserMan::UpdateIcons()
{
    if (!m_icons)
        return;
    // Copies of the shared pointers are taken under the lock, so the slow fetching runs without it
    // and a record dropped by a later read stays alive in the copy.
    QList<std::shared_ptr<tcuser>> users;
    QList<std::shared_ptr<tcCustomer>> customers;
    {
        std::lock_guard lock(plexoLock());
        for (int i = 0; i < m_users->Count(); ++i)
            users << m_users->at(i);
        for (int i = 0; i < m_customers->Count(); ++i)
            customers << m_customers->at(i);
    }
    m_icons->beginPass(iconPassLimits().budgetMs);
    // The blank pictures are fetched first in the pass, so they are ready as fallbacks for every
    // row.
    txIcon* const blankUser = passIcon(QStringLiteral("ui-nouser-svg"));
    txIcon* const blankCustomer = passIcon(QStringLiteral("ui-noorg-svg"));
    // The deadline is read once; each item checks it as it comes, and once it has expired every
    // remaining item is counted in unseen and gets its fallback.
    const QDeadlineTimer step = HttpThreadDeadline::current();
    int unseen = 0;
    CacheListings cached;
    const auto give = [&](tcEntity* item, txIcon* fallback) {
        const bool look = !step.hasExpired();
        unseen += look ? 0 : 1;
        giveIcon(item, fallback, look, cached);
    };
    // Users with an avatar URL are not touched here: only those without one get a Plexo picture.
    for (const auto& u : users)
        if (u->avatarurl.isEmpty())
            give(u.get(), blankUser);
    for (const auto& c : customers)
        give(c.get(), blankCustomer);
    m_icons->endPass();
    if (unseen > 0)
        vyrn().error(
            QStringLiteral("UpdateIcons"),
            QStringLiteral("the time for this step was up: %1 users and customers got the blank picture").arg(unseen),
            xWarn);
}

std::shared_ptr<tcuser> tcUserMan::GetUser(const QString& aemail) const
{
    // Addresses are compared after lowering both, so the match ignores case; the first match in
    // list order wins.
    const QString wanted = aemail.toLower();
    std::lock_guard lock(plexoLock());
    return firstWhere(*m_users, [&wanted](const tcuser& u) { return u.email.toLower() == wanted; });
}

std::shared_ptr<tcuser> tcUserMan::GetUser(int aid) const
{
    std::lock_guard lock(plexoLock());
    return firstWithID(*m_users, aid);
}

std::shared_ptr<tcCustomer> tcUserMan::GetCustomer(int aid) const
{
    std::lock_guard lock(plexoLock());
    return firstWithID(*m_customers, aid);
}

bool tcUserMan::checkPW(const QString& aemail, const QString& apw) const
{
    // A refresh updates the records in place: the PIN is read under the lists' lock.
    std::lock_guard lock(plexoLock());
    const std::shared_ptr<tcuser> user = GetUser(aemail);
    return user && CheckPW(user.get(), apw);
}

bool tcUserMan::CheckPW(const tcuser* auser, const QString& apw)
{
    if (!auser)
        return false;
    const QString& a = auser->pw;
    // Every unit of the longer text is looked at, whatever matched before.
    const qsizetype n = qMax(a.size(), apw.size());
    // Different lengths alone make diff nonzero, and the shorter text is padded with 0 up to the
    // longer length: "abc" against "abcd" gives 3 ^ 4 for the lengths and 0 ^ 'd' for the last
    // unit.
    unsigned diff = unsigned(a.size() ^ apw.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? a.at(i).unicode() : 0u;
        const unsigned y = i < apw.size() ? apw.at(i).unicode() : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

bool tcUserMan::UpdateUser(tcuser* auser)
{
    if (!auser)
        return false;
    // The update counts only when the service answers with the record's own ID; an invalid or null
    // answer is a failure.
    const QVariant id = UpdateTable(kUsers, auser, QStringLiteral("ID"));
    return id.isValid() && !id.isNull() && id.toInt() == auser->ID;
}

bool tcUserMan::UpdateIcon(tcEntity* aitem, const QString& afn)
{
    if (!aitem || !m_icons)
        return false;
    const QString server = icServerFN(aitem);
    // Only users and customers have a server name; any other entity is refused here.
    if (server.isEmpty())
        return false;
    try {
        // Below the set's own folder on the server, where GetIcon looks for it.
        return m_icons->Upload(afn, m_icons->GetRootDir() + u'\\' + server, false);
    } catch (...) {
        vyrn().error(QStringLiteral("UpdateIcon"), currentExceptionText());
        return false;
    }
}

QString tcUserMan::icFN(const tcEntity* aitem)
{
    // The cache name uses dashes where the server name uses a folder and an extension: user 12 is
    // users-12-jpg here and users\12.jpg on the server. Any other entity gets an empty name.
    if (dynamic_cast<const tcuser*>(aitem))
        return QStringLiteral("users-%1-jpg").arg(aitem->ID);
    if (dynamic_cast<const tcCustomer*>(aitem))
        return QStringLiteral("customers-%1-jpg").arg(aitem->ID);
    return QString();
}

QString tcUserMan::icServerFN(const tcEntity* aitem)
{
    if (dynamic_cast<const tcuser*>(aitem))
        return QStringLiteral("users\\%1.jpg").arg(aitem->ID);
    if (dynamic_cast<const tcCustomer*>(aitem))
        return QStringLiteral("customers\\%1.jpg").arg(aitem->ID);
    return QString();
}

void tcUserMan::LogAll()
{
    std::lock_guard lock(plexoLock());
    vyrn().Send(QStringLiteral("Customers"), m_customers->Count());
    vyrn().Send(QStringLiteral("Users"), m_users->Count());
    for (int c = 0; c < m_customers->Count(); ++c) {
        const tcCustomer* customer = (*m_customers)[c];
        // Each customer is logged with its user count, then each of its users still alive.
        vyrn().Send(customer->orgname + QStringLiteral(" (%1)").arg(customer->userCount()), customer);
        for (const auto& weak : customer->users) {
            const std::shared_ptr<tcuser> user = weak.lock();
            // A user dropped by a later read is skipped.
            if (!user)
                continue;
            // Logged objects are redacted: the PIN shows as "***".
            vyrn().Send(QStringLiteral(" >") + user->email, user.get());
            if (user->icon)
                vyrn().Send(user->icon->fn);
            else
                vyrn().error(QStringLiteral("No Icon"));
        }
    }
    vyrn().Send(QStringLiteral("Icons"), m_icons ? int(m_icons->Icons().size()) : 0);
}

namespace {
QString thisDeviceID()
{
    // Without a device manager or a device for this computer the ID is -1, so device paths still
    // form under deviceFiles\-1\.
    if (DeviceMan)
        if (const std::shared_ptr<tcDevice> d = DeviceMan->GetThisDevice())
            return QString::number(d->ID);
    return QStringLiteral("-1");
}
} // namespace

QString tcUserMan::ffn(bool aForDevice, bool aForApp, const QString& afn) const
{
    // For example, device 7, app A and file s.json give deviceFiles\7\A\s.json; without aForDevice
    // the path is AppFiles\A\s.json.
    QString r = aForDevice ? devicefolder + thisDeviceID() + u'\\' : appFolder;
    if (aForApp)
        r += getAppName() + u'\\';
    return r + afn;
}

QString tcUserMan::ffn(const tcuser* auser, bool aForDevice, bool aForApp, const QString& afn) const
{
    const QString email = auser ? auser->email : QString();
    // A null user counts as an empty address and is refused the same way.
    if (email.isEmpty() || email == QLatin1String(".") || email == QLatin1String("..") || email.contains(u'\\') ||
        email.contains(u'/') || email.contains(u':') || email.contains(QChar(0))) {
        vyrn().error(QStringLiteral("ffn"),
                     QStringLiteral("the user's address \"%1\" cannot name a folder").arg(email));
        return QString();
    }
    QString r = userfolder + email;
    if (aForDevice)
        r += u'\\' + thisDeviceID();
    if (aForApp)
        r += u'\\' + getAppName();
    return r + u'\\' + afn;
}

QString tcUserMan::fGetJson(const QString& afn)
{
    // With no client or an empty path (as ffn gives for a refused address) nothing is asked and
    // the text is empty.
    if (!m_fs || afn.isEmpty())
        return QString();
    try {
        return m_fs->DownloadText(afn, true);
    } catch (...) {
        vyrn().error(QStringLiteral("fGetJson ") + afn, currentExceptionText());
        return QString();
    }
}

bool tcUserMan::fsetJson(const QString& afn, const QString& aJson)
{
    // The same guard as reading: no client or an empty path gives false without a call.
    if (!m_fs || afn.isEmpty())
        return false;
    try {
        return m_fs->UploadText(afn, aJson, true);
    } catch (...) {
        vyrn().error(QStringLiteral("fsetJson ") + afn, currentExceptionText());
        return false;
    }
}

QString tcUserMan::GetAppJson(const QString& afn, bool aForDevice)
{
    // The app-level forms always put the app's folder in the path.
    return fGetJson(ffn(aForDevice, true, afn));
}

bool tcUserMan::SetAppJson(const QString& afn, const QString& aJson, bool aforDevice)
{
    return fsetJson(ffn(aforDevice, true, afn), aJson);
}

QString tcUserMan::GetAppUserJson(const tcuser* aUser, const QString& afn, bool aForDevice)
{
    return fGetJson(ffn(aUser, aForDevice, true, afn));
}

bool tcUserMan::SetAppuserJson(const tcuser* aUser, const QString& afn, const QString& aJson, bool aforDevice)
{
    const QString path = ffn(aUser, aforDevice, true, afn);
    // Only the path is logged here; the text itself is not.
    vyrn().Send(QStringLiteral("saving to "), path);
    return fsetJson(path, aJson);
}

namespace {
bool readInto(const QString& text, TObject* aObject)
{
    // An empty text, as every failure of fGetJson gives, is not read into the object, which stays
    // as it was.
    return aObject && !text.isEmpty() && xjtoObject(text, aObject, true);
}
} // namespace

bool tcUserMan::GetAppJson(const QString& afn, TObject* aObject, bool aForDevice)
{
    return readInto(GetAppJson(afn, aForDevice), aObject);
}

bool tcUserMan::SetAppJson(const QString& afn, TObject* aObject, bool aforDevice)
{
    // The redacted JSON: what the service keeps must not carry a PIN or token.
    return aObject && SetAppJson(afn, xjLog(aObject), aforDevice);
}

bool tcUserMan::GetAppUserJson(const tcuser* aUser, const QString& afn, TObject* aObject, bool aForDevice)
{
    return readInto(GetAppUserJson(aUser, afn, aForDevice), aObject);
}

bool tcUserMan::SetAppuserJson(const tcuser* aUser, const QString& afn, TObject* aObject, bool aforDevice)
{
    if (!aObject)
        return false;
    const QString json = xjLog(aObject);
    // What is logged is the redacted text that is also written.
    vyrn().Send(QStringLiteral("Json"), json);
    return SetAppuserJson(aUser, afn, json, aforDevice);
}
