#pragma once
// Property engine input: one input of the property engine's fuzzing and its random test.
// JSON read into objects of every property kind through the option-driven serializer, written again
// and read back, every property read as text, and the single-value texts (colours, date-times,
// sets). Nothing may crash or read outside the input; what the serializer writes must always read
// as JSON.
#include "core/persistence/xpersistence.h"
#include "core/serializer/jsonstrip.h"
#include "core/serializer/tartti.h"
#include "core/serializer/tjsonserializer.h"
#include "tests/core/serializer/serialfixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>

namespace propertyfuzz {
inline void mustParse(const QString& written, const char* what)
{
    JsonNode n;
    QString why;
    if (!JsonNode::parse(written, &n, &why)) {
        std::fprintf(stderr, "%s does not read back (%s): %s\n", what, qPrintable(why), qPrintable(written.left(400)));
        std::abort();
    }
}

template<class T> void readWriteRead(const QString& text, unsigned options)
{
    std::unique_ptr<T> o(newObject<T>());
    TJsonSerializer s(options & 1 ? TSerializeLevel::slPublicProperty : TSerializeLevel::slPublishedProperty,
                      options & 2);
    s.setUseJsonCaseSense(options & 4);
    try {
        s.JsonToObject(o.get(), text);
    } catch (const std::exception&) {}
    try {
        const QString escaped = s.ObjectToJson(o.get(), options & 16);
        mustParse(escaped, "the escaped form");
        // A serializer of its own: the plain form does not forget the objects already written.
        TJsonSerializer p(s.SerializeLevel(), s.UseEnumNames());
        const QString plain = p.ObjectToJsonString(o.get(), options & 32);
        mustParse(plain, "the plain form");
        std::unique_ptr<T> again(newObject<T>());
        TJsonSerializer().JsonToObject(again.get(), escaped);
    } catch (const std::exception&) {}
    for (const QString& name : aRTTI().GetProps(o.get())) {
        try {
            aRTTI().GetPropVal(o.get(), name);
        } catch (const std::exception&) {}
    }
}
} // namespace propertyfuzz

inline void propertyEngineInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const unsigned options = data[0];
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString text = raw;
    if (options & 8) {
        QString stripped;
        if (stripJsonWhitespace(raw, &stripped))
            text = stripped;
    }

    propertyfuzz::readWriteRead<tSzKinds>(text, options);
    propertyfuzz::readWriteRead<tSzLists>(text, options);
    try {
        TJsonSerializer s;
        delete s.JsonToObject(tSzChild::staticClass(), text);
    } catch (const std::exception&) {}

    bool ok = false;
    XPersistence::HTMLToColorEx(raw, &ok);
    double when = 0;
    if (serialDateTimeFromText(raw, &when))
        serialDateTimeText(when);
    quint64 bits = 0;
    if (stringToSet(zrEnumInfo(static_cast<tSzColor*>(nullptr)), raw, &bits))
        setToString(zrEnumInfo(static_cast<tSzColor*>(nullptr)), bits);
}
