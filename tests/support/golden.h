/*
 * Byte-exact check of a test's output against a stored file, with the file written instead when
 * ZELVO_UPDATE_GOLDEN is 1; on a mismatch it names every differing line, not only the first.
 */
#pragma once
// Golden files: bytes compared exactly with a file below tests/data, the first differing line printed
// on failure. ZELVO_UPDATE_GOLDEN=1 writes the files instead.
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <QList>

#include <string>

inline void expectGoldenFile(const QString& rel, const QByteArray& actual)
{
    const QString path = testDataPath(rel);
    if (qEnvironmentVariableIntValue("ZELVO_UPDATE_GOLDEN") == 1) {
        ASSERT_TRUE(writeFile(path, actual)) << path.toStdString();
        return;
    }
    const QByteArray expected = readFile(path);
    // An empty golden file counts as missing, and the actual output is printed so that it can be
    // checked and saved.
    ASSERT_FALSE(expected.isEmpty()) << "missing golden file " << path.toStdString() << "; written:\n"
                                     << actual.toStdString();
    if (expected == actual)
        return;
    const QList<QByteArray> e = expected.split('\n');
    const QList<QByteArray> a = actual.split('\n');
    std::string diff;
    for (qsizetype i = 0; i < qMax(e.size(), a.size()); ++i) {
        const QByteArray el = e.value(i), al = a.value(i);
        if (el == al && i < e.size() && i < a.size())
            continue;
        qsizetype at = 0;
        // `at` is the length of the common prefix: "abc" against "abd" gives byte 2, counted from
        // zero, while line numbers count from one.
        while (at < el.size() && at < al.size() && el[at] == al[at])
            ++at;
        diff += "line " + std::to_string(i + 1) + ", byte " + std::to_string(at) + ":\n- " + el.toStdString() + "\n+ " +
            al.toStdString() + "\n";
    }
    ADD_FAILURE() << rel.toStdString() << " differs:\n" << diff;
}
