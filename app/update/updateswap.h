#pragma once
// Update swap: the new executable takes the program file's place, a working one there at every instant.
// The old file is kept as a hard link (the backup), then one rename in the same folder puts the new
// one in place; where hard links are not possible the old file is renamed aside and renamed back
// when the second step fails. The file operations go through UpdateFileOps so that a test can make
// any of them fail.
#include <QString>

class UpdateFileOps {
public:
    virtual ~UpdateFileOps();
    // Each returns 0 or the errno of the failure.
    virtual int link(const QString& from, const QString& to);
    virtual int rename(const QString& from, const QString& to);
    // A missing file is 0.
    virtual int remove(const QString& path);
};

// The operations of the file system.
UpdateFileOps& systemFileOps();

struct SwapResult {
    bool ok = false;
    // The step that failed, in the words of the update's error texts.
    QString error;
    // The system's reason.
    QString reason;
};

// `backup` must be absent. On failure `program` is as it was and `backup` is gone again.
SwapResult swapExecutable(const QString& program, const QString& download, const QString& backup, UpdateFileOps& ops);
