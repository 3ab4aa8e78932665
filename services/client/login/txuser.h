#pragma once
// txUser: a user of the maker's login service, as its sign-in and user calls return it.
// The password and the token a sign-in returns are secret: never logged or shown in clear.
#include "core/objects/tao.h"

#include <QString>

class txUser : public TAO {
    ZR_OBJECT(txUser, TAO)
public:
    // Every property empty or 0.
    void create() override;

    virtual void SetFirstName(const QString& Value) { m_FirstName = Value; }
    virtual void SetLastName(const QString& Value) { m_LastName = Value; }
    virtual void SetPw(const QString& Value) { m_pw = Value; }

    int ID = 0;
    QString User;
    QString getFirstName() const { return m_FirstName; }
    QString getLastName() const { return m_LastName; }
    QString getpw() const { return m_pw; }
    QString Avatar;
    QString HomeFolder;
    QString HomeFS;
    QString Notes;
    QString JWT;

    // Not part of the JSON form.
    TObject* DataObject = nullptr;
    TObject* UIObject = nullptr;
    QString DataString;
    int DataInteger = 0;

private:
    QString m_FirstName;
    QString m_LastName;
    QString m_pw;
};
