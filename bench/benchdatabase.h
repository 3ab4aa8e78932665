#pragma once
// benchdatabase: what the benchmarks that run against a private MariaDB server share.
// The program's frame around the server's life, and the table service's settings for a database
// of their own.
#include "core/thread/ttm.h"
#include "services/host/table/dbsettings.h"
#include "tests/support/peers/mariadbfixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

// Runs `run` with the thread manager and a private server up; its exit status, 1 when the
// server did not start.
inline int runWithPrivateMariaDb(int argc, char** argv, const std::function<int()>& run)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    createThreadManager();
    int rc = 1;
    {
        PrivateMariaDb server;
        if (server.ok())
            rc = run();
        else
            std::fprintf(stderr, "the MariaDB server did not start\n");
    }
    stopThreadManager();
    benchmark::Shutdown();
    return rc;
}

// The table service's settings for that database, serving those tables.
inline DBSettings benchDBSettings(const ScratchDatabase& db, const QStringList& tables)
{
    DBSettings s;
    s.xdbServer = QStringLiteral("%1:%2").arg(db.server().host).arg(db.server().port);
    s.xdbDatabase = db.name();
    s.xdbUsername = db.server().user;
    s.xdbPasswordFile = db.server().passwordFile;
    s.Tables = tables;
    return s;
}
