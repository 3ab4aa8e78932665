// fsclientsuite.h: the test fixture the file-service client's tests share: the file and icon
// service fixture for the suite, a home and a recording log for each test.
#pragma once

#include "tests/core/persistence/facadelog.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/testhome.h"

class FsClientSuite : public PeerSuite<FsFixtureProcess> {
protected:
    static QString serverFile(const QString& rel) { return s_dir->filePath(QStringLiteral("files/") + rel); }

    TestHome home;
    FacadeLog log;
};
