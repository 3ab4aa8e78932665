#pragma once
// contractparts: the short forms every contract description is written with.
// A parameter or an operation by its name, for every service's contract file.
#include "services/client/base/contract.h"

#include <utility>
#include <vector>

namespace contractparts {

inline ServiceParam typed(const char* name, WireType type, const QString& className = {})
{
    return {QString::fromLatin1(name), type, className};
}
inline ServiceParam text(const char* name)
{
    return typed(name, WireType::Text);
}
inline ServiceParam boolean(const char* name)
{
    return typed(name, WireType::Boolean);
}
inline ServiceParam number(const char* name)
{
    return typed(name, WireType::Float);
}
inline ServiceParam object(const char* name, const char* className)
{
    return typed(name, WireType::Object, QString::fromLatin1(className));
}
inline ServiceOperation op(const char* name, HttpVerb verb, std::vector<ServiceParam> params, WireType result,
                           const QString& resultClass)
{
    return {QString::fromLatin1(name), verb, std::move(params), result, resultClass};
}
inline ServiceOperation op(const char* name, HttpVerb verb, std::vector<ServiceParam> params, WireType result,
                           const char* resultClass = "")
{
    return op(name, verb, std::move(params), result, QString::fromLatin1(resultClass));
}

// An operation whose answer is capped by the kind of what it carries (a table, say).
inline ServiceOperation op(const char* name, HttpVerb verb, std::vector<ServiceParam> params, WireType result,
                           AnswerKind answer)
{
    return {QString::fromLatin1(name), verb, std::move(params), result, {}, answer};
}

} // namespace contractparts
