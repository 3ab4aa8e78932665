#pragma once
// AtomicFile: a file replaced in one step, written whole or streamed, every write checked and synced before the rename.
// The one writer of every file that must be either old or new, never half of either: settings,
// JSON files, downloads. The bytes go to a temporary file beside the file
// ("<name>.zelvo-save-XXXXXX", a mark of this program's own),
// straight to its descriptor with every write checked; commit() syncs them, checks the close,
// renames the temporary file over the file and syncs the folder. Any failure before the rename
// removes the temporary file and leaves the old file byte for byte, with the system's reason
// ("No space left on device").
//
// It stands in for QSaveFile, which in Qt 6.4.2 renames its temporary file over the old one
// even when the flush inside commit() failed (the bytes it still held back lost to a full
// disk) and ignores a failed sync: a short file then replaces a good one, reported as saved.
// Nothing here is buffered, so no failure can wait for a flush.
//
// A save under way holds a lock on its temporary file from its creation to its end, so what
// saves killed midway left beside the file can be told from a save of another process: the next
// save of the file removes it. Only files that carry the mark are ever removed; whatever else
// lies beside the file (the user's "x.json.backup", another writer's leftovers) stays.
#include <QByteArray>
#include <QIODevice>
#include <QString>

class AtomicFile : public QIODevice {
public:
    struct Options {
        // The bytes reach the disk before the rename, and the rename after it. Off for files
        // fetched again when they are wrong (a cache): a crash of the program still leaves the
        // old file or the new one, but after a power cut the file may be old or empty.
        bool sync = true;
        // A link in place of the file: its target is replaced and the link stays (off: the link
        // is replaced).
        bool followLinks = true;
        // The new file is readable and writable by its owner only, from before its first byte,
        // whatever the old file allowed (a file that holds a secret). Otherwise it keeps the old
        // file's permissions.
        bool ownerOnly = false;
    };

    explicit AtomicFile(const QString& path);
    AtomicFile(const QString& path, const Options& options);
    // Drops the temporary file unless commit() succeeded.
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes `data` as the whole new content of `path`, in one step; false with failure() in
    // `error` and the system's error code in `errorNumber`.
    static bool writeWhole(const QString& path, const QByteArray& data, const Options& options,
                           QString* error = nullptr, int* errorNumber = nullptr);

    QString path() const { return m_path; }

    // Creates the temporary file (write-only; any other mode is refused). The folder must exist.
    bool open(OpenMode mode) override;
    // Syncs, renames the temporary file over the file and closes; false (the temporary file
    // removed, the old file as it was) when any write, the sync, the close or the rename failed.
    bool commit();
    // Drops the temporary file and closes; the old file stays as it was. close() does the same.
    void cancelWriting();
    void close() override;
    bool isSequential() const override { return true; }

    // What went wrong: errorString() is the system's reason alone (as a device's is), failure()
    // names the step and the file too ("Cannot write \"<path>\": No space left on device"),
    // systemError() is the system's error code (0 when nothing failed).
    QString failure() const;
    int systemError() const { return m_error; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool fail(const char* step, int code);
    void dropTemporary();

    QString m_path;
    Options m_options;
    int m_dir = -1; // the folder the file is replaced in
    int m_fd = -1; // the temporary file
    int m_lock = -1; // a second descriptor of it that holds the lock until the end
    QByteArray m_base; // the file's name in its folder
    QByteArray m_temp; // the temporary file's name in the folder
    int m_error = 0;
    const char* m_step = "Cannot write";
};
