#pragma once
// JsonKindQueries: the questions on a value's kind that the serializer's two document forms answer alike.
// Value must have a `Kind kind() const` and a `bool toBool() const`; its Kind names Null, Boolean,
// Number, String, Array and Object.
#include <QString>

template<class Value> class JsonKindQueries {
public:
    bool isNull() const { return self().kind() == Value::Kind::Null; }
    bool isObject() const { return self().kind() == Value::Kind::Object; }
    bool isArray() const { return self().kind() == Value::Kind::Array; }
    bool isString() const { return self().kind() == Value::Kind::String; }

protected:
    // The text of a null or a Boolean as JSON writes it.
    QString literalText() const
    {
        if (isNull())
            return QStringLiteral("null");
        return self().toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }

private:
    const Value& self() const { return static_cast<const Value&>(*this); }
};
