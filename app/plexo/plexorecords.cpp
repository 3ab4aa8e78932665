/*
 * Registers the Plexo record classes' properties with the reflection layer and gives the records
 * their behaviour. create() puts each record back in its unstored state. The user, customer and
 * device accessors derive their values from links the managers set, such as a user's customer or a
 * device's users. Of all the registered properties, only the user's pw is marked secret.
 */
#include "app/plexo/plexorecords.h"

#include "core/reflection/reflect.h"
#include "services/client/icons/txicons.h"

ZR_REGISTER(tcEntity, "app.plexo")
{
    c.prop("ID", &tcEntity::ID);
    c.prop("DisplayName", &tcEntity::getDisplayName).isPublic();
    c.prop("DisplayKind", &tcEntity::DisplayKind).isPublic();
    c.prop("org", &tcEntity::getorg).isPublic();
    c.prop("orgID", &tcEntity::getorgID).isPublic();
    c.prop("icIconName", &tcEntity::icIconName).isPublic();
    c.prop("icServerFN", &tcEntity::icServerFN).isPublic();
    c.prop("icFN", &tcEntity::geticFN).isPublic();
}

ZR_REGISTER(tcuser, "app.plexo")
{
    c.prop("CUSTOMER", &tcuser::CUSTOMER);
    c.prop("email", &tcuser::email);
    c.prop("pw", &tcuser::pw).secret();
    c.prop("avatarurl", &tcuser::avatarurl);
    c.prop("firstname", &tcuser::firstname);
    c.prop("lastname", &tcuser::lastname);
    c.prop("isadmin", &tcuser::isadmin);
    c.prop("isOrgUser", &tcuser::getisOrgUser).isPublic();
}

ZR_REGISTER(tcCustomer, "app.plexo")
{
    c.prop("isOrg", &tcCustomer::isOrg);
    c.prop("OWNER", &tcCustomer::OWNER);
    c.prop("orgname", &tcCustomer::orgname);
    c.prop("orgcontact", &tcCustomer::orgcontact);
    c.prop("orgaddress", &tcCustomer::orgaddress);
    c.prop("orgcountry", &tcCustomer::orgcountry);
    c.prop("orgpostcode", &tcCustomer::orgpostcode);
    c.prop("orgdomain", &tcCustomer::orgdomain);
}

ZR_REGISTER(tcDevice, "app.plexo")
{
    c.prop("ID", &tcDevice::ID);
    c.prop("CUSTOMER", &tcDevice::CUSTOMER);
    c.prop("CUSER", &tcDevice::CUSER);
    c.prop("deviceid", &tcDevice::deviceid);
    c.prop("notes", &tcDevice::notes);
    c.prop("info", &tcDevice::info);
    c.prop("name", &tcDevice::name);
    c.prop("kind", &tcDevice::kind);
    c.prop("ip", &tcDevice::ip);
    c.prop("updated", &tcDevice::updated);
    c.prop("mac", &tcDevice::mac);
    c.prop("status", &tcDevice::getstatus).isPublic();
}

ZR_REGISTER(tcLink, "app.plexo")
{
    c.prop("ID1", &tcLink::ID1);
    c.prop("ID2", &tcLink::ID2);
}

void tcEntity::create()
{
    inherited::create();
    ID = -1;
}

void tcuser::create()
{
    inherited::create();
    CUSTOMER = 0;
    isadmin = 0;
}

bool tcuser::getisOrgUser() const
{
    // Only a linked customer whose isOrg is exactly 1 makes this an organisation user, so a user
    // that is not linked yet never is one.
    return aCustomer && aCustomer->isOrg == 1;
}

int tcuser::getorgID() const
{
    // Returns 0 when no customer is linked; the user's own CUSTOMER column is not used here.
    return aCustomer ? aCustomer->ID : 0;
}

QString tcuser::GetHTML() const
{
    QString r;
    // Three cases: no linked customer, an organisation customer shown in bold with its name and
    // domain, or an individual. The name and e-mail lines follow in each case, and every line ends
    // in <BR>.
    if (!aCustomer)
        r = QStringLiteral("!no customer");
    else if (getisOrgUser())
        r = QStringLiteral("<b>") + aCustomer->orgname + QStringLiteral(" (") + aCustomer->orgdomain +
            QStringLiteral(")</b>");
    else
        r = QStringLiteral("<b>Indivual</b>");
    return r + QStringLiteral("<BR>") + firstname + u' ' + lastname + QStringLiteral("<BR>") + email +
        QStringLiteral("<BR>");
}

void tcCustomer::create()
{
    inherited::create();
}

int tcCustomer::userCount() const
{
    int n = 0;
    // Counts only the users still alive. A user dropped by a later read leaves an expired entry in
    // the list, and that entry is not counted.
    for (const auto& u : users)
        n += u.expired() ? 0 : 1;
    return n;
}

QString tcCustomer::GetHTML() const
{
    // The ID, then getAOG() in parentheses, then the organisation name in bold on its own line.
    return QString::number(ID) + QStringLiteral(" (") + getAOG() + QStringLiteral(")<BR><b>") + orgname +
        QStringLiteral("</b>");
}

void tcDevice::create()
{
    inherited::create();
    // All three set to -1, which marks the device as not stored and linked to no customer or user.
    ID = CUSTOMER = CUSER = -1;
}

tcDeviceStatus tcDevice::getstatus() const
{
    if (ID == -1)
        return tcNone;
    // tcNone for a device that is not stored. A stored device is tcOwned once the link table names
    // at least one user for it, and tcReg otherwise.
    return users.empty() ? tcReg : tcOwned;
}

void tcLink::create()
{
    inherited::create();
}
