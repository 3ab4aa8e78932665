#pragma once
// pngDrawnChunks(): a PNG from outside reduced to the chunks that draw it, its chunk structure checked.
// Qt's PNG reader inflates every compressed text chunk while it reads a picture's size and pixels,
// and keeps every text chunk with the picture: 128 text chunks that inflate to 8 MB each fit in an
// icon of less than 1 MiB. The reader is handed only the chunks it needs to draw.
#include <QByteArray>
#include <QString>

// The PNG `png` with only its critical chunks (IHDR, PLTE, IDAT, IEND), its transparency (tRNS)
// and the fixed-size colour chunks that tag the picture's colour space as before (gAMA, cHRM,
// sRGB); text, a compressed colour profile (iCCP) and every other ancillary chunk are dropped, and
// so is anything after IEND. Bytes that need none of this come back unchanged (shared, not copied).
// A PNG whose structure is broken (no signature, IHDR not first, a chunk that runs past the end or
// has a malformed type, a critical chunk of an unknown kind, no IEND) is refused: empty, with the
// reason in `why`.
QByteArray pngDrawnChunks(const QByteArray& png, QString* why = nullptr);

// Whether `data` begins with the PNG signature.
bool hasPngSignature(const QByteArray& data);
