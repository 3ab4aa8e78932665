// libFuzzer target for the JSON reader: every input is read token by token, then loaded into
// objects through XReader. Nothing may crash, hang or read outside the input; failures must
// come out as EXJSONError.
//   build (clang): cmake -DCMAKE_CXX_COMPILER=clang++ ...; target xjsonreader_fuzz
//   run:           xjsonreader_fuzz -max_total_time=60 <work dir> tests/data/json/accept tests/data/json/reject
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/strings.h"
#include "core/persistence/xreader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Element type of tFzSub::Modes and of the root's mode property.
enum class TFzMode { fzA, fzB, fzC };
ZR_ENUM(TFzMode, fzA, fzB, fzC)

class tFzItem : public TPersistent {
    ZR_OBJECT(tFzItem, TPersistent)
public:
    QString Name;
    int Count = 0;
    double Level = 0;
};

class tFzSub : public TPersistent {
    ZR_OBJECT(tFzSub, TPersistent)
public:
    QString Title;
    qint64 Big = 0;
    TSet<TFzMode> Modes;
};

class tFzRoot : public TPersistent {
    ZR_OBJECT(tFzRoot, TPersistent)
public:
    QString host;
    int port = 0;
    bool on = false;
    double gain = 0;
    unsigned mask = 0;
    QChar letter;
    TFzMode mode = TFzMode::fzA;
    TAlphaColor colour;
    tFzSub Sub;
    // Null by default, unlike the embedded Sub.
    tFzSub* Optional = nullptr;
    TStringList Lines;
    TObjectList<tFzItem> Items;
    TValueList<QString> Names;
    TValueList<int> Numbers;
    TValueList<double> Levels;
    TNotifyEvent OnChange;
    void Changed(TObject*) {}
};

ZR_REGISTER(tFzItem, "fuzz")
{
    c.prop("Name", &tFzItem::Name);
    c.prop("Count", &tFzItem::Count);
    c.prop("Level", &tFzItem::Level);
}

ZR_REGISTER(tFzSub, "fuzz")
{
    c.prop("Title", &tFzSub::Title);
    c.prop("Big", &tFzSub::Big);
    c.prop("Modes", &tFzSub::Modes);
}

ZR_REGISTER(tFzRoot, "fuzz")
{
    c.prop("host", &tFzRoot::host);
    c.prop("port", &tFzRoot::port);
    c.prop("on", &tFzRoot::on);
    c.prop("gain", &tFzRoot::gain);
    c.prop("mask", &tFzRoot::mask);
    c.prop("letter", &tFzRoot::letter);
    c.prop("mode", &tFzRoot::mode);
    c.prop("colour", &tFzRoot::colour);
    c.prop("Sub", &tFzRoot::Sub);
    c.prop("Optional", &tFzRoot::Optional);
    c.prop("Lines", &tFzRoot::Lines);
    c.prop("Items", &tFzRoot::Items);
    c.prop("Names", &tFzRoot::Names);
    c.prop("Numbers", &tFzRoot::Numbers);
    c.prop("Levels", &tFzRoot::Levels);
    c.prop("OnChange", &tFzRoot::OnChange);
    // Gives the event property OnChange a published method with a Sender parameter.
    c.method("Changed", &tFzRoot::Changed, {"Sender"});
}

namespace {
// Reads one value, converting scalars in every way a property might ask for.
void walk(XJSONReader& r, unsigned style)
{
    // Bit 0 of style picks, for object members, skipping over descending; each nesting level takes
    // the next bit. Array elements get (style >> 1) | (style << 7). For example, style 1 gives
    // 128, so elements are read with ReadInteger, and style 3 gives 385, so ReadInt64.
    switch (r.Peek()) {
    case jstoBeginObject:
        r.ReadBeginObject();
        while (r.HasNext()) {
            r.PeekName();
            r.ReadName();
            if (style & 1)
                r.SkipValue();
            else
                walk(r, style >> 1);
        }
        r.ReadEndObject();
        break;
    case jstoBeginArray:
        r.ReadBeginArray();
        while (r.HasNext())
            walk(r, (style >> 1) | (style << 7));
        r.ReadEndArray();
        break;
    case jstoBoolean:
        r.ReadBoolean();
        break;
    case jstoNull:
        r.ReadNull();
        break;
    default: {
        // A failed conversion leaves the value buffered; the next attempt or a skip drops it.
        try {
            // The two low bits pick which conversion a scalar is put through.
            switch (style % 4) {
            case 0:
                r.ReadInteger();
                break;
            case 1:
                r.ReadInt64();
                break;
            case 2:
                r.ReadDouble();
                break;
            default:
                r.ReadString();
                break;
            }
        } catch (const EXJSONError&) {
            // A malformed input ends the walk; a value that only failed to convert is skipped, and
            // the walk goes on.
            if (r.malformed())
                throw;
            r.SkipValue();
        }
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte holds the options, and the rest of the input is the JSON text.
    const unsigned options = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    try {
        XJSONReader r(text);
        walk(r, options);
        // Eof is reached only when the walk finished without throwing.
        r.Eof();
    } catch (const EXJSONError&) {}

    tFzRoot root;
    try {
        XReader reader(text);
        reader.ClassTypeVariable = (options & 1) ? QStringLiteral("$type") : QString();
        reader.ReadEventsByName = options & 2;
        reader.CreateFromClassType = options & 4;
        reader.RootObject = &root;
        // Bits 3 and up, taken modulo 3, choose the selection mode. For example, options 0x08
        // gives mode 1 with excluded properties, and 0x10 gives mode 2 with included ones.
        reader.selection().setMode((options >> 3) % 3);
        if (reader.selection().mode() == 1)
            reader.selection().setExProps({QStringLiteral("root.port"), QStringLiteral("root.Items.Count")});
        else if (reader.selection().mode() == 2)
            reader.selection().setIncProps({QStringLiteral("root.Sub*"), QStringLiteral("root.Items"),
                                            QStringLiteral("root.Items.Name"), QStringLiteral("root.host")});
        QStringList log;
        // With logging on, each selection log line is collected into log.
        reader.selection().elog = true;
        reader.selection().onlog = [&log](const QString& l) { log << l; };
        reader.Read(&root);
        reader.reader().Eof();
    } catch (const EXJSONError&) {}

    try {
        XReader reader(text);
        reader.ClassTypeVariable = (options & 1) ? QStringLiteral("$type") : QString();
        reader.CreateFromClassType = options & 4;
        // A second pass reads the text as a standalone tFzItem and deletes whatever object comes
        // back.
        delete reader.Read(tFzItem::staticClass());
    } catch (const EXJSONError&) {}
    return 0;
}
