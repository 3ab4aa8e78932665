#include "services/client/login/iloginservice.h"

#include "core/reflection/registry.h"
#include "services/client/login/txuser.h"

namespace {
ServiceParam text(const char* n)
{
    return {QString::fromLatin1(n), WireType::Text, {}};
}
ServiceOperation op(const char* name, std::vector<ServiceParam> params, WireType result, const char* resultClass = "")
{
    return {QString::fromLatin1(name), HttpVerb::Post, std::move(params), result, QString::fromLatin1(resultClass)};
}
} // namespace

const ServiceContract& ILoginServiceContract()
{
    static const ServiceContract c {
        QStringLiteral("ILoginService"),
        QStringLiteral("{3ABD086F-A755-41B2-BC6B-136E47CB5383}"),
        nullptr,
        {
            op("Login", {text("UserName"), text("Password")}, WireType::Object, "txUser"),
            op("GetRemoteIP", {}, WireType::Text),
            op("AddUser", {text("email"), text("firstname"), text("lastname"), text("pw")}, WireType::Object, "txUser"),
            op("GetUser", {}, WireType::Object, "txUser"),
        },
    };
    return c;
}

void registerLoginService()
{
    registerServiceContract(ILoginServiceContract());
    registerClass(txUser::staticClass());
}
