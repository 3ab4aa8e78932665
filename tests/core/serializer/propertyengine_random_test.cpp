// The property engine's fuzz input run on a bounded number of random inputs: documents the
// serializer wrote, cut and changed byte by byte, and texts of single values. Catches crashes
// and texts the serializer writes but cannot read; says nothing about speed.
#include "tests/fuzz/propertyengine_input.h"

#include <gtest/gtest.h>

#include <random>

TEST(PropertyEngineRandom, MutatedDocumentsAndValues)
{
    std::unique_ptr<tSzKinds> kinds(newObject<tSzKinds>());
    std::unique_ptr<tSzLists> lists(newObject<tSzLists>());
    lists->classes.Add(newObject<tSzChild>());
    lists->Words.Add(QStringLiteral("w"));
    const std::vector<QByteArray> seeds = {
        TJsonSerializer().ObjectToJson(kinds.get()).toUtf8(),
        TJsonSerializer().ObjectToJsonString(kinds.get(), true).toUtf8(),
        TJsonSerializer().ObjectToJsonString(lists.get()).toUtf8(),
        QByteArray(R"({"classes":[{},null,[1],{"Name":"x"}],"Words":["a",1,null]})"),
        QByteArray(R"({"P":{"x":"0x10","y":"$FF"},"G":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","St":"[red,blue]"})"),
        QByteArray(R"({"DT":"2026-12-12T23:59:59.9999Z","E":7,"C":"","I":"1e400","F":"1,5","Arr":[1,"x",{}]})"),
        QByteArray("#FFA0B1"),
        QByteArray("2026-02-30T10:00:00+01:00"),
    };
    // Bytes that matter to JSON and to the value texts.
    const char alphabet[] = "{}[]\":,\\ 0123456789.eE+-$#xXtrufalsn\x01\xC3\xA9\xF0\x9F\x98\x80";
    std::mt19937 rng(12122026);
    for (int i = 0; i < 1500; ++i) {
        QByteArray input = seeds[rng() % seeds.size()];
        for (int edits = int(rng() % 6); edits > 0 && !input.isEmpty(); --edits) {
            const qsizetype at = qsizetype(rng() % quint32(input.size()));
            switch (rng() % 4) {
            case 0:
                input[at] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            case 1:
                input.insert(at, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            case 2:
                input.remove(at, 1 + qsizetype(rng() % 8));
                break;
            default:
                input.truncate(at);
                break;
            }
        }
        input.prepend(char(rng() & 0xFF)); // the options byte
        SCOPED_TRACE(input.toStdString());
        propertyEngineInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
}
