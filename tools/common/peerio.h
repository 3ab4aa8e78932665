#pragma once
// What every test peer shares at its edges: answer lines, refused starts, common switches.
#include <QByteArray>
#include <QCommandLineOption>
#include <QString>

#include <cstdio>
#include <optional>

// What every test peer shares at its edges: the answer lines it writes, how it refuses a bad
// start, and the switches that mean the same in each of them.

// Writes one whole line and flushes: the test at the other end waits for whole lines, and a
// line left in a buffer would stall it.
void say(const QByteArray& line, FILE* to = stdout);

// "<program>: <message>" on stderr; returns the exit code of a refused start.
int fail(const QString& message);

// A whole number in min..max, or nullopt.
std::optional<int> parseInt(const QString& text, int min, int max);

// --port <n>: 0 takes a free one; the peer then prints the port it got as "PORT <n>".
QCommandLineOption portOption();
// --bind <address>: where to listen, loopback only (each peer checks what it can bind).
QCommandLineOption bindOption();
// --quit-on-eof: end when stdin ends, so a peer dies with the test that started it.
QCommandLineOption quitOnEofOption();
