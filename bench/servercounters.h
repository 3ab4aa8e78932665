#pragma once
// ServerCounters: what the database server counted of its clients' commands during a benchmark.
// Read by the benchmark's first thread before and after its loop (every thread's loop starts and
// ends together) on a connection of its own, and reported per request: the statements executed,
// the resets of prepared statements and the questions the server answered. Each is a command the
// client sent and waited for, so that their sum is the round trips a request cost the database.
// The server's own counters for the whole server: nothing else may use it meanwhile (the one
// SHOW of each reading is one question more, in thousands of requests).
#include <mysql.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

class ServerCounters {
public:
    ServerCounters(benchmark::State& state, const std::string& host, int port, const std::string& user,
                   const std::string& password)
        : m_first(state.thread_index() == 0)
    {
        if (!m_first)
            return;
        m_db = mysql_init(nullptr);
        if (!m_db ||
            !mysql_real_connect(m_db, host.c_str(), user.c_str(), password.c_str(), nullptr,
                                static_cast<unsigned>(port), nullptr, 0)) {
            state.SkipWithError("no connection for the server's counters");
            return;
        }
        m_before = read();
    }
    ~ServerCounters()
    {
        if (m_db)
            mysql_close(m_db);
    }
    ServerCounters(const ServerCounters&) = delete;
    ServerCounters& operator=(const ServerCounters&) = delete;

    void report(benchmark::State& state)
    {
        if (!m_first || !m_db || state.iterations() == 0)
            return;
        const std::map<std::string, double> after = read();
        const double requests = double(state.iterations() * state.threads());
        const auto per = [&](const char* name) { return (after.at(name) - m_before.at(name)) / requests; };
        state.counters["db_executes"] = per("Com_stmt_execute");
        state.counters["db_resets"] = per("Com_stmt_reset");
        state.counters["db_questions"] = per("Questions");
    }

private:
    std::map<std::string, double> read()
    {
        std::map<std::string, double> values {{"Com_stmt_execute", 0}, {"Com_stmt_reset", 0}, {"Questions", 0}};
        const char* sql =
            "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_stmt_execute', 'Com_stmt_reset', 'Questions')";
        if (mysql_query(m_db, sql) != 0)
            return values;
        MYSQL_RES* rows = mysql_store_result(m_db);
        while (MYSQL_ROW row = rows ? mysql_fetch_row(rows) : nullptr)
            values[row[0]] = std::strtod(row[1], nullptr);
        if (rows)
            mysql_free_result(rows);
        return values;
    }

    bool m_first;
    MYSQL* m_db = nullptr;
    std::map<std::string, double> m_before;
};
