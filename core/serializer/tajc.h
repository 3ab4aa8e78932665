#pragma once
// tAJC: a converter that annotated JSON names in a "dtype" member, and the registry of converters.
#include "core/reflection/object.h"
#include "core/serializer/jsonnode.h"

#include <QString>

class tAJC : public TObject {
    ZR_OBJECT(tAJC, TObject)
public:
    ~tAJC() override;
    void create() override { init(); }

    QString getname() const { return m_name; }
    // Registers this converter under the name, replacing any converter registered there before.
    void setname(const QString& aname);

    virtual void init() {}
    // The base converts nothing: it gives the value back as it is.
    virtual JsonNode Convert(const JsonNode& jv) { return jv; }

private:
    QString m_name;
};

// The converter registered under exactly that name, or nullptr.
tAJC* ajcFind(const QString& aname);
