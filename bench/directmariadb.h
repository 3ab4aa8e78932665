#pragma once
// DirectMariaDb: a statement on MariaDB's own C client library, the reference of the table benches.
// One connection of its own and one statement prepared once (its values bound once), executed
// again for every read and its rows fetched straight from the connection: the fastest plain way
// a program reads the database, with nothing between it and the server's protocol.
#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

class DirectMariaDb {
public:
    // Connects to `database` on host:port and prepares `sql` with `values` bound to its "?"s;
    // check ok() (error() says why).
    DirectMariaDb(const std::string& host, int port, const std::string& user, const std::string& password,
                  const std::string& database, const std::string& sql, std::vector<long long> values = {})
        : m_values(std::move(values))
    {
        m_db = mysql_init(nullptr);
        if (!m_db) {
            m_error = "mysql_init failed";
            return;
        }
        if (!mysql_real_connect(m_db, host.c_str(), user.c_str(), password.c_str(), database.c_str(),
                                static_cast<unsigned>(port), nullptr, 0)) {
            m_error = mysql_error(m_db);
            return;
        }
        mysql_set_character_set(m_db, "utf8mb4");
        m_stmt = mysql_stmt_init(m_db);
        if (!m_stmt || mysql_stmt_prepare(m_stmt, sql.c_str(), sql.size()) != 0) {
            m_error = m_stmt ? mysql_stmt_error(m_stmt) : mysql_error(m_db);
            return;
        }
        m_params.assign(m_values.size(), MYSQL_BIND {});
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            m_params[i].buffer_type = MYSQL_TYPE_LONGLONG;
            m_params[i].buffer = &m_values[i];
        }
        if (!m_params.empty() && mysql_stmt_bind_param(m_stmt, m_params.data()) != 0) {
            m_error = mysql_stmt_error(m_stmt);
            return;
        }
        // Every column comes back as text, as a reader that shows or sends the values needs it.
        const unsigned columns = mysql_stmt_field_count(m_stmt);
        m_buffers.assign(columns, std::string(256, '\0'));
        m_lengths.assign(columns, 0);
        m_nulls.assign(columns, 0);
        m_binds.assign(columns, MYSQL_BIND {});
        for (unsigned i = 0; i < columns; ++i) {
            MYSQL_BIND& b = m_binds[i];
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = m_buffers[i].data();
            b.buffer_length = m_buffers[i].size();
            b.length = &m_lengths[i];
            b.is_null = &m_nulls[i];
        }
        if (columns > 0 && mysql_stmt_bind_result(m_stmt, m_binds.data()) != 0) {
            m_error = mysql_stmt_error(m_stmt);
            return;
        }
        m_ok = true;
    }
    ~DirectMariaDb()
    {
        if (m_stmt)
            mysql_stmt_close(m_stmt);
        if (m_db)
            mysql_close(m_db);
    }
    DirectMariaDb(const DirectMariaDb&) = delete;
    DirectMariaDb& operator=(const DirectMariaDb&) = delete;

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    // Runs the statement and reads every row, each value into `texts` (cleared first); the rows
    // read, -1 after a failure.
    int read(std::vector<std::string>& texts)
    {
        texts.clear();
        if (!m_ok || mysql_stmt_execute(m_stmt) != 0)
            return -1;
        int rows = 0;
        for (;;) {
            const int r = mysql_stmt_fetch(m_stmt);
            if (r == MYSQL_NO_DATA)
                break;
            if (r == 1)
                return -1;
            for (std::size_t i = 0; i < m_binds.size(); ++i)
                texts.emplace_back(m_nulls[i] ? std::string()
                                              : std::string(m_buffers[i].data(),
                                                            std::min<std::size_t>(m_lengths[i], m_buffers[i].size())));
            ++rows;
        }
        return rows;
    }

private:
    MYSQL* m_db = nullptr;
    MYSQL_STMT* m_stmt = nullptr;
    std::vector<long long> m_values;
    std::vector<MYSQL_BIND> m_params;
    std::vector<MYSQL_BIND> m_binds;
    std::vector<std::string> m_buffers;
    std::vector<unsigned long> m_lengths;
    std::vector<my_bool> m_nulls;
    std::string m_error;
    bool m_ok = false;
};
