// Fuzz target: the request framer against Qt's own request parser. The first byte gives the
// pieces the framer reads the stream in (0: whole), the second which of the first eight requests
// have their bodies dropped, the rest is the stream. Whatever the framer writes, Qt must read as
// the framer framed it (tests/services/host/http/framerdifferential.h); a difference aborts.
#include "tests/services/host/http/framerdifferential.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "requestframer_fuzz";
    static char* argv[] = {name, nullptr};
    static const auto app = std::make_unique<QCoreApplication>(argc, argv);
    static const auto qt = std::make_unique<framerdiff::QtReader>();
    if (size < 2)
        return 0;
    const qsizetype piece = data[0];
    std::vector<bool> drops;
    for (int i = 0; i < 8; ++i)
        drops.push_back(((data[1] >> i) & 1) != 0);
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const QByteArray diff = framerdiff::difference(*qt, stream, piece, 1024 * 1024, drops);
    if (!diff.isEmpty()) {
        std::fprintf(stderr, "requestframer_fuzz: Qt read it differently: %s\n", diff.constData());
        std::abort();
    }
    return 0;
}
