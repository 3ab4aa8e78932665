#pragma once
// Suite fixture: the file and icon service fixture, or the web-service fixture, started once for a
// whole test suite. "files" is what the file service serves, "ca" where it keeps its certificate;
// the web fixture keeps its CA files in "fixture".
#include "core/io/httptransfer.h"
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

// A test suite against one such fixture: started once for the suite, emptied before each test,
// its CA trusted for the test's calls and for nothing after the suite.
template<class Process> class PeerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(startSuiteFixture(s_dir, s_fixture)); }
    static void TearDownTestSuite()
    {
        setHttpCaFile(QString());
        s_fixture.reset();
        s_dir.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_fixture) << "no fixture";
        ASSERT_TRUE(fixture().clear());
        setHttpCaFile(fixture().caFile());
    }
    void TearDown() override { setHttpCaFile(QString()); }

    static Process& fixture() { return *s_fixture; }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<Process> s_fixture;
};
