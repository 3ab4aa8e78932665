#pragma once
// Plexo records: users, customers, devices and user-device links, whose published properties are the
// columns of the Plexo tables.
#include "core/objects/tao.h"
#include "core/tdatetime.h"

#include <QString>

#include <memory>
#include <vector>

class txIcon;
class tcCustomer;
class tcuser;

enum tcDeviceStatus { tcNone = 0, tcReg = 1, tcOwned = 2 };
ZR_ENUM(tcDeviceStatus, tcNone, tcReg, tcOwned)

// The base of users and customers.
class tcEntity : public TAO {
    ZR_OBJECT(tcEntity, TAO)
public:
    void create() override;

    int ID = -1; // -1: not stored yet

    // The entity's picture in the Plexo icon set (the set owns it).
    txIcon* icon = nullptr;
    QString DisplayKind;
    QString icIconName;
    QString icServerFN;

    virtual QString getDisplayName() const { return QString(); }
    virtual bool getorg() const { return false; }
    virtual int getorgID() const { return 0; }
    // Never set: always empty.
    QString geticFN() const { return QString(); }
};

// One row of USERS. The PIN is secret: the logs and files never carry it.
class tcuser : public tcEntity {
    ZR_OBJECT(tcuser, tcEntity)
public:
    void create() override;

    int CUSTOMER = 0;
    QString email;
    QString pw;
    QString avatarurl;
    QString firstname;
    QString lastname;
    int isadmin = 0;

    // The linked customer, shared with the customer list: a later read that drops the customer
    // leaves this one valid until the next linking clears it.
    std::shared_ptr<tcCustomer> aCustomer;

    bool getisOrgUser() const;
    QString getDisplayName() const override { return email; }
    bool getorg() const override { return getisOrgUser(); }
    int getorgID() const override;
    QString GetHTML() const;
};

// One row of CUSTOMERS.
class tcCustomer : public tcEntity {
    ZR_OBJECT(tcCustomer, tcEntity)
public:
    void create() override;

    int isOrg = 0; // 1: an organisation
    int OWNER = 0;
    QString orgname;
    QString orgcontact;
    QString orgaddress;
    QString orgcountry;
    QString orgpostcode;
    QString orgdomain;

    // The customer's users; not owning (the users hold their customer).
    std::vector<std::weak_ptr<tcuser>> users;
    int userCount() const;

    QString getDisplayName() const override { return orgname; }
    bool getorg() const override { return isOrg == 1; }
    int getorgID() const override { return ID; }
    QString GetHTML() const;
};

// One row of DEVICES.
class tcDevice : public TAO {
    ZR_OBJECT(tcDevice, TAO)
public:
    void create() override;

    int ID = -1;
    int CUSTOMER = -1;
    int CUSER = -1; // the registering user's ID
    int deviceid = 0;
    QString notes;
    QString info;
    QString name;
    int kind = 0;
    QString ip;
    TDateTime updated = 0;
    QString mac;

    std::shared_ptr<tcCustomer> aCustomer;
    std::shared_ptr<tcuser> aUser;
    // The users the link table names for this device (a link listed twice counts twice).
    std::vector<std::shared_ptr<tcuser>> users;

    tcDeviceStatus getstatus() const;
    QString GetInfo() const override { return info; }
};

// One row of LINKUsersDevices: user ID1 uses device ID2.
class tcLink : public TAO {
    ZR_OBJECT(tcLink, TAO)
public:
    void create() override;

    int ID1 = 0;
    int ID2 = 0;
};
