// fsclientsuite.h: the test fixture the file-service client's tests share: one file and icon
// service fixture per suite, emptied before each test, its CA trusted for the test's calls.
#pragma once

#include "core/io/httptransfer.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/testhome.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class FsClientSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSuiteFixture(s_dir, s_fixture); }
    static void TearDownTestSuite()
    {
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

    static FsFixtureProcess& fixture() { return *s_fixture; }
    static QString serverFile(const QString& rel) { return s_dir->filePath(QStringLiteral("files/") + rel); }

    TestHome home;
    FacadeLog log;

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<FsFixtureProcess> s_fixture;
};
