#pragma once
// tDL: the file downloader, one GET into memory and then into a file below the downloader's root.
// The icon cache makes its own; `dl()` is the process-wide one.
#include "core/reflection/object.h"

#include <QDeadlineTimer>
#include <QString>

class tDL : public TObject {
    ZR_OBJECT(tDL, TObject)
public:
    void create() override;

    // The HTTP status, or -2 when the request or the writing failed (logged). Status 200 with a
    // local name writes the body to root()/localfn, making missing folders; any other status
    // writes nothing. `localfn` is relative to root(): an absolute path, a ".." part or a NUL is
    // refused (-2) before anything is fetched, and so is a name whose file or any folder below
    // root() is a symbolic link. A bare file name without a folder is fetched, and fails (-2) only
    // when the answer is a 200 to be written. A file written earlier stays as it was when the
    // download fails. Never raises. One call at a time per downloader.
    int dl(const QString& aurl, const QString& localfn);

    // The full path of the last file written.
    QString lastfile;

    // Where local names lead; empty (the default) means the base folder at the time of the call.
    QString root() const { return m_root; }
    void setRoot(const QString& r) { m_root = r; }
    // Connection and inactivity limits of the transfer (2000 ms each).
    int connectTimeoutMs = 2000;
    int inactivityTimeoutMs = 2000;
    // The largest body taken; a larger one fails the download.
    qint64 maxBytes = 64LL * 1024 * 1024;
    // For a cache, whose files are fetched again when they are lost: a body the file already
    // holds byte for byte leaves it as it is, and a new one is renamed into place without
    // waiting for the disk (see TextFile::writeAtomicUnsynced).
    bool cacheFiles = false;
    // Ends each call when it expires, whatever the peer does (none by default).
    QDeadlineTimer deadline {QDeadlineTimer::Forever};
    // The last call got no complete response from its host: refused, timed out or broken off
    // (a body over the cap is an answer, and does not count).
    bool transferFailed = false;

private:
    QString m_root;
};

// The process-wide downloader, made on first use and kept until the process ends.
tDL& dl();
