#pragma once
// The process-wide class registry: register, find and create classes by name.
#include <QString>
#include <QStringList>

#include <stdexcept>

class ClassInfo;
class TObject;

// Raised by getClass() for a name that is not registered.
class EClassNotFound : public std::runtime_error {
public:
    explicit EClassNotFound(const QString& name);
};

// The process-wide class registry: classes register once (again changes nothing) and are
// found by name or qualified name, without regard to case.
bool registerClass(const ClassInfo& c);
// The same for a class described by name only; its description is made by `describe` when the
// class is first looked up. A class registered with both forms is the same class.
bool registerClassLazily(const char* name, const char* unit, const ClassInfo& (*describe)());
const ClassInfo* findClass(QStringView name); // nullptr when not registered
const ClassInfo& getClass(QStringView name); // raises EClassNotFound
QStringList registeredClassNames();

// A new instance of a registered class, full (create() runs) or bare. nullptr when the class
// is unknown or abstract.
TObject* createObjectByName(QStringView name, bool bare = false);
