/*
 * Hands out a fresh tXJOps for each request: an empty one, one for an object, or one for a class.
 * xJson returns the single shared factory.
 */
#include "core/persistence/txjson.h"

#include "core/persistence/txjops.h"

std::unique_ptr<tXJOps> TXjSON::GetOps() const
{
    return std::make_unique<tXJOps>();
}

std::unique_ptr<tXJOps> TXjSON::GetOps(TObject* obj) const
{
    return std::make_unique<tXJOps>(obj);
}

std::unique_ptr<tXJOps> TXjSON::GetOps(const ClassInfo& cls) const
{
    return std::make_unique<tXJOps>(&cls);
}

TXjSON& xJson()
{
    static TXjSON registry; // stateless: safe from any thread
    return registry;
}
