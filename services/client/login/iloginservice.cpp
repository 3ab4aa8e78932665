/*
 * Builds the login service's contract once, as a function-local static, and registers it with the
 * txUser class so that the "txUser" result class its operations name can be found by name. The
 * post helper fixes the verb, so each entry gives only its name, parameters, result kind and
 * result class.
 */
#include "services/client/login/iloginservice.h"

#include "core/reflection/registry.h"
#include "services/client/base/contractparts.h"
#include "services/client/login/txuser.h"

namespace {
// Every operation of the login service is a POST.
ServiceOperation post(const char* name, std::vector<ServiceParam> params, WireType result, const char* resultClass = "")
{
    return contractparts::op(name, HttpVerb::Post, std::move(params), result, resultClass);
}
} // namespace

const ServiceContract& ILoginServiceContract()
{
    using namespace contractparts;
    // Built on the first call and shared after that. The null third member gives it no parent
    // contract, where IDBService's names iXService's. Parameter names such as "UserName" are the
    // names the service receives.
    static const ServiceContract c {
        QStringLiteral("ILoginService"),
        QStringLiteral("{3ABD086F-A755-41B2-BC6B-136E47CB5383}"),
        nullptr,
        {
            post("Login", {text("UserName"), text("Password")}, WireType::Object, "txUser"),
            post("GetRemoteIP", {}, WireType::Text),
            post("AddUser", {text("email"), text("firstname"), text("lastname"), text("pw")}, WireType::Object,
                 "txUser"),
            post("GetUser", {}, WireType::Object, "txUser"),
        },
    };
    return c;
}

void registerLoginService()
{
    registerServiceContract(ILoginServiceContract());
    // Login, AddUser and GetUser name "txUser" as their result class, so this registration is
    // needed for their answers to be built.
    registerClass(txUser::staticClass());
}
