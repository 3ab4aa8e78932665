#pragma once
// LoggingEnvironment: one initialised log module per test program, in a private base folder, as start-up makes it.
#include "logging/frontend/vyrnmodule.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <memory>

class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home = std::make_unique<TestHome>();
        initLogging();
    }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<TestHome> m_home;
};
