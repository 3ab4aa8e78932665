#pragma once
// Suite fixture: the file and icon service fixture, or the web-service fixture, started once for a
// whole test suite. "files" is what the file service serves, "ca" where it keeps its certificate;
// the web fixture keeps its CA files in "fixture".
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/webfixtureprocess.h"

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

inline void startSuiteFixture(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<WebFixtureProcess>& fixture)
{
    dir = std::make_unique<QTemporaryDir>();
    fixture = std::make_unique<WebFixtureProcess>();
    ASSERT_TRUE(fixture->start(dir->filePath(QStringLiteral("fixture")))) << fixture->errorString().toStdString();
}
