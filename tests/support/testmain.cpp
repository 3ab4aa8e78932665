#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

// Test programs that need widgets define this to make a QApplication instead.
__attribute__((weak)) QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QCoreApplication(argc, argv);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app(zelvoMakeTestApplication(argc, argv));
    return RUN_ALL_TESTS();
}
