#pragma once
// ILoginService: the contract of the maker's login service (sign-in with a token, users).
// It is registered with the service framework and has no client here. Every operation takes the
// framework's default verb, POST. Login(UserName, Password)                   txUser GetRemoteIP()
// text AddUser(email, firstname, lastname, pw)     txUser GetUser()
// txUser
#include "services/client/base/contract.h"

const ServiceContract& ILoginServiceContract();

// Registers the contract with the service framework and txUser for lookup by name (start-up).
void registerLoginService();
