#pragma once
// RapidJSON over Qt's text: the writer the benches set beside ours, fed UTF-16 as QString holds it.
#include <QString>

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// RapidJSON's writer taking UTF-16 text as it is, writing `Target` (UTF-8, or 7-bit ASCII with
// \u escapes as our token writer writes) into a string buffer.
template<class Target>
using RapidQtWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF16<char16_t>, Target>;

template<class Target> void rapidString(RapidQtWriter<Target>& w, const QString& s)
{
    w.String(reinterpret_cast<const char16_t*>(s.utf16()), rapidjson::SizeType(s.size()));
}
