#pragma once
// TXjSON: hands out JSON operations.
// Every operation is new and belongs to the caller: nothing is cached per object or class, so
// memory stays flat however many objects pass through, and no call sees another call's path list or
// items.
#include <memory>

class ClassInfo;
class TObject;
class tXJOps;

class TXjSON {
public:
    std::unique_ptr<tXJOps> GetOps() const;
    std::unique_ptr<tXJOps> GetOps(TObject* obj) const;
    std::unique_ptr<tXJOps> GetOps(const ClassInfo& cls) const;
};

TXjSON& xJson();
