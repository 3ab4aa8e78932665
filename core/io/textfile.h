#pragma once
// Text files: settings files read with the original platform's encoding guess, written as UTF-8 atomically.
// Reading guesses the encoding the way the original platform did (a byte-order mark decides;
// without one UTF-8, and Windows-1252 for bytes that are not UTF-8), writing is always UTF-8
// without a mark and replaces the file in one step.
#include <QByteArray>
#include <QString>

class TextFile {
public:
    enum class Encoding { Utf8Bom, Utf16LE, Utf16BE, Utf8, Windows1252 };

    // Larger files are refused: a settings file or a list of records never comes near it.
    static constexpr qint64 MaxSize = 16 * 1024 * 1024;

    // The text of `bytes`; false with a message in `error` when a byte-order mark promises an
    // encoding the bytes do not keep (broken UTF-8 after its mark, an odd byte count in UTF-16).
    static bool decode(const QByteArray& bytes, QString* text, QString* error = nullptr, Encoding* used = nullptr);
    static bool read(const QString& path, QString* text, QString* error = nullptr, Encoding* used = nullptr);

    // The bytes of a regular file of at most `cap` bytes. Anything else (a folder, a device, a
    // named pipe, a link to one of them) is refused before it is opened for reading, and the
    // read stops after cap + 1 bytes whatever size the file claims; false with a message in
    // `error` naming the file.
    static bool readBytes(const QString& path, qint64 cap, QByteArray* bytes, QString* error = nullptr);

    // Writes the bytes as the whole new content of `path` in one step (AtomicFile): a crash or a
    // power cut leaves either the old file or the new one, never half of it. A link in place of
    // the file has its target replaced. The folder must exist.
    // A failure (a full disk, a folder that cannot be written) leaves the old file byte for
    // byte and nothing beside it, and says why in `error`: the file, then ": " and the
    // system's reason ("No space left on device"); `errorNumber` gets the system's error code.
    // What saves of the same file that were killed midway left beside it is removed first.
    // `ownerOnly` (a file that holds a secret): the new file is readable and writable by its
    // owner only, from before the first byte is written, whatever the old file allowed.
    static bool writeAtomic(const QString& path, const QByteArray& data, QString* error = nullptr,
                            bool ownerOnly = false, int* errorNumber = nullptr);
    // As writeAtomic, without waiting for the disk: a crash of the program still leaves the old
    // file or the new one, never half of it, but after a power cut the file may be old or empty.
    // For files that are fetched again when they are wrong (a cache), where a wait for the disk
    // per file would cost more than the file. A link in place of the file is replaced, not
    // followed.
    static bool writeAtomicUnsynced(const QString& path, const QByteArray& data, QString* error = nullptr);

    // Every byte is a character; the five bytes Windows leaves undefined become U+0081, U+008D,
    // U+008F, U+0090 and U+009D, as the platform's own conversion does.
    static QString fromWindows1252(const QByteArray& bytes);
};
