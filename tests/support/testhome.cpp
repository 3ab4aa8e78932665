#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <cstdio>

TestHome::TestHome()
{
    m_hadOld = qEnvironmentVariableIsSet("ZELVO_HOME");
    m_old = qgetenv("ZELVO_HOME");
    qputenv("ZELVO_HOME", m_dir.path().toUtf8());
}

TestHome::~TestHome()
{
    if (::testing::Test::HasFailure()) {
        m_dir.setAutoRemove(false);
        std::fprintf(stderr, "test home kept at %s\n", qPrintable(m_dir.path()));
    }
    if (m_hadOld)
        qputenv("ZELVO_HOME", m_old);
    else
        qunsetenv("ZELVO_HOME");
}
