#!/usr/bin/env bash
# A private MariaDB server for the tests: "start <dir>" makes a data folder below <dir>, starts
# the server on a unix socket there and on 127.0.0.1 at a free port, and creates the database
# "zelvo" with the Plexo tables and our own rows; "stop <dir>" shuts it down and removes the
# data. Nothing else on the machine is touched.
#
# For the demo of ./run: "serve <dir> <rows.sql>" keeps its data between runs: the first time it
# creates the database with the Plexo tables and the given rows, later it starts on the same data
# (at a free port again); "halt <dir>" shuts it down and keeps the data.
#
# <dir>/fixture.env says how to reach it (no secret in it). The password of the user "zelvo"
# (also root's) is $ZELVO_DB_PASSWORD when set, otherwise a random one; it is kept only in
# <dir>/password, readable by its owner alone.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cmd="${1:-}"
dir="${2:-}"
if [[ -z "$cmd" || -z "$dir" ]]; then
    echo "usage: $0 start|stop|serve|halt <dir> [rows.sql]" >&2
    exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"
sock="$dir/mysqld.sock"
pidfile="$dir/mariadbd.pid"
errlog="$dir/error.log"

find_prog() {
    for p in "$@"; do
        if command -v "$p" >/dev/null 2>&1; then command -v "$p"; return 0; fi
        for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
            if [[ -x "$d/$p" ]]; then echo "$d/$p"; return 0; fi
        done
    done
    echo "mariadbfixture: none of $* found (is mariadb-server installed?)" >&2
    return 1
}

server_pid() {
    [[ -f "$pidfile" ]] || return 1
    local pid
    pid="$(cat "$pidfile" 2>/dev/null || true)"
    [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

halt_server() {
    local pid
    if pid="$(server_pid)"; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 300); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "mariadbfixture: server $pid did not stop, killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.2
        fi
    fi
    rm -f "$sock" "$sock.lock" "$pidfile" "$dir/fixture.env"
}

stop_server() {
    halt_server
    rm -rf "$data" "$dir/password"
}

case "$cmd" in
stop)
    stop_server
    exit 0
    ;;
halt)
    halt_server
    exit 0
    ;;
start | serve) ;;
*)
    echo "mariadbfixture: unknown command $cmd" >&2
    exit 2
    ;;
esac
rows="${3:-}"
if [[ "$cmd" == serve && ! -f "$rows" ]]; then
    echo "mariadbfixture: serve needs the rows to seed a new database with" >&2
    exit 2
fi

# A server left behind by an interrupted run is stopped first.
fresh=1
if [[ "$cmd" == serve ]]; then
    halt_server
    # A data folder whose seeding finished is used again as it is.
    [[ -f "$dir/seeded" && -f "$dir/password" && -d "$data/mysql" ]] && fresh=""
    [[ -n "$fresh" ]] && rm -rf "$data" "$dir/seeded"
else
    stop_server
fi
install_db="$(find_prog mariadb-install-db mysql_install_db)"
mariadbd="$(find_prog mariadbd mysqld)"
client="$(find_prog mariadb mysql)"
admin="$(find_prog mariadb-admin mysqladmin)"

user_args=()
if [[ "$(id -u)" == 0 ]]; then
    user_args=(--user=root)
fi

umask 077
chmod 700 "$dir"
mkdir -p "$data"
if [[ -n "$fresh" ]] && ! "$install_db" --no-defaults --auth-root-authentication-method=normal --datadir="$data" \
        --skip-test-db "${user_args[@]}" >"$dir/install.log" 2>&1; then
    echo "mariadbfixture: mariadb-install-db failed:" >&2
    cat "$dir/install.log" >&2
    exit 1
fi

if [[ -n "$fresh" ]]; then
    password="${ZELVO_DB_PASSWORD:-}"
    if [[ -z "$password" ]]; then
        password="$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)"
    fi
    printf '%s' "$password" >"$dir/password"
    chmod 600 "$dir/password"
else
    password="$(cat "$dir/password")"
fi

port_free() {
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

started=""
for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    port_free "$port" || continue
    rm -f "$errlog"
    # Its own session and no tie to our output, so CTest does not wait on the server.
    setsid "$mariadbd" --no-defaults "${user_args[@]}" --datadir="$data" --socket="$sock" \
        --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$pidfile" \
        --log-error="$errlog" --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
        --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --max-connections=400 \
        --skip-log-bin </dev/null >/dev/null 2>&1 &
    spid=$!
    for _ in $(seq 1 300); do
        if ! kill -0 "$spid" 2>/dev/null; then
            break
        fi
        if "$admin" --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
            started=1
            break
        fi
        sleep 0.1
    done
    [[ -n "$started" ]] && break
    kill -TERM "$spid" 2>/dev/null || true
    wait "$spid" 2>/dev/null || true
    if ! grep -qi "bind on tcp/ip port" "$errlog" 2>/dev/null; then
        echo "mariadbfixture: the server did not start:" >&2
        cat "$errlog" >&2 || true
        exit 1
    fi
done
if [[ -z "$started" ]]; then
    echo "mariadbfixture: found no free port" >&2
    exit 1
fi

# The password travels through the environment of the client only, never its command line.
if [[ -n "$fresh" ]]; then
    export MYSQL_PWD=""
    sqlesc="${password//\'/\'\'}"
    "$client" --no-defaults --socket="$sock" -uroot <<SQL
CREATE USER 'zelvo'@'localhost' IDENTIFIED BY '$sqlesc';
CREATE USER 'zelvo'@'127.0.0.1' IDENTIFIED BY '$sqlesc';
GRANT ALL PRIVILEGES ON *.* TO 'zelvo'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'zelvo'@'127.0.0.1' WITH GRANT OPTION;
ALTER USER 'root'@'localhost' IDENTIFIED BY '$sqlesc';
FLUSH PRIVILEGES;
SQL
    export MYSQL_PWD="$password"
    "$client" --no-defaults --socket="$sock" -uzelvo -e \
        "CREATE DATABASE zelvo CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
    if [[ "$cmd" == serve ]]; then
        cat "$here/plexo-tables.sql" "$rows"
    else
        cat "$here/plexo-tables.sql" "$here/plexo.sql" "$here/testtables.sql"
    fi | "$client" --no-defaults --socket="$sock" -uzelvo zelvo
    if [[ "$cmd" == serve ]]; then
        touch "$dir/seeded"
    fi
else
    export MYSQL_PWD="$password"
fi

cat >"$dir/fixture.env" <<ENV
host=127.0.0.1
port=$port
socket=$sock
database=zelvo
user=zelvo
passwordFile=$dir/password
ENV
echo "mariadbfixture: server $(cat "$pidfile") on 127.0.0.1:$port, socket $sock"
