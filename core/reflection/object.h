#pragma once
// TObject, the root of every reflected class, and the ZR_OBJECT declaration macro.
#include <QString>

class ClassInfo;
class TLogger;

// Root of every reflected class. Construction is two-phase: the C++ constructor only
// initialises members; `create()` sets defaults and makes owned sub-objects, and
// `AfterConstruction()` runs once the object is complete (identity, registration).
// Use newObject<T>() (reflect.h) or ClassInfo::create() so that both phases run.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    static const ClassInfo& staticClass();
    virtual const ClassInfo& classInfo() const;
    QString ClassName() const;

    virtual void create() {}
    virtual void AfterConstruction() {}

    // The object's logger: per class, created on first use.
    TLogger& vyrn() const;
};

// Declares a reflected class inside its class body:  ZR_OBJECT(tZVCFG, TAO)
// The properties are listed once, in the .cpp, with ZR_REGISTER.
#define ZR_OBJECT(Class, Base)                                                                                         \
public:                                                                                                                \
    using inherited = Base;                                                                                            \
    static const ClassInfo& staticClass();                                                                             \
    const ClassInfo& classInfo() const override                                                                        \
    {                                                                                                                  \
        return staticClass();                                                                                          \
    }                                                                                                                  \
                                                                                                                       \
private:
