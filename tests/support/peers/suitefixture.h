#pragma once
// Suite fixture: the file and icon service fixture started once for a whole test suite.
// "files" is what it serves, "ca" where it keeps its certificate.
#include "tests/support/peers/fsfixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Call from SetUpTestSuite (through ASSERT_NO_FATAL_FAILURE when more set-up follows).
inline void startSuiteFixture(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<FsFixtureProcess>& fixture)
{
    dir = std::make_unique<QTemporaryDir>();
    fixture = std::make_unique<FsFixtureProcess>();
    ASSERT_TRUE(fixture->start(dir->filePath(QStringLiteral("files")), dir->filePath(QStringLiteral("ca"))))
        << fixture->errorString().toStdString();
}
