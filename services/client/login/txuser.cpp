/*
 * Declares txUser's reflected properties under "login.types" and resets every field, reflected or
 * not, in create.
 */
#include "services/client/login/txuser.h"

#include "core/reflection/reflect.h"

// Only these ten properties take part. FirstName, LastName and pw go through their getter and
// virtual setter, and the four Data and UI fields are left out.
ZR_REGISTER(txUser, "login.types")
{
    c.prop("ID", &txUser::ID);
    c.prop("User", &txUser::User);
    c.prop("FirstName", &txUser::getFirstName, &txUser::SetFirstName);
    c.prop("LastName", &txUser::getLastName, &txUser::SetLastName);
    c.prop("pw", &txUser::getpw, &txUser::SetPw).secret();
    c.prop("Avatar", &txUser::Avatar);
    c.prop("HomeFolder", &txUser::HomeFolder);
    c.prop("HomeFS", &txUser::HomeFS);
    c.prop("Notes", &txUser::Notes);
    c.prop("JWT", &txUser::JWT).secret();
}

void txUser::create()
{
    // The base reset runs first, so the values set below are the ones that stay.
    inherited::create();
    ID = 0;
    User.clear();
    m_FirstName.clear();
    m_LastName.clear();
    m_pw.clear();
    Avatar.clear();
    HomeFolder.clear();
    HomeFS.clear();
    Notes.clear();
    JWT.clear();
    // The pointers are only set to null here; nothing they point to is freed.
    DataObject = nullptr;
    UIObject = nullptr;
    DataString.clear();
    DataInteger = 0;
}
