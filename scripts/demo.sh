#!/usr/bin/env bash
# The local peers of ./run and the program against them, in the base folder $ZELVO_HOME (.home/
# of the checkout by default), after a build: the amplifier simulator (tools/zvsim), the log
# broker's stand-in (tools/logpeer, its readable lines in logpeer.log), the file and icon
# services (tools/fsfixture, files below files/, icons from assets/icons/store), and the Plexo
# side: a private MariaDB server (data below mariadb/, kept between runs, seeded once with the
# demo rows of tools/mariadb/demo.sql) with our own service host (tools/xdhost) serving the
# table service over it. Each peer takes a free loopback port, and its settings file in CFG/ is
# pointed at it unless that file names another host. Everything stops when the program ends.
# ZELVO_DEMO_DB=0 leaves the database and the host out (the table service then points at the
# file fixture, which answers 404).
set -euo pipefail
ZELVO_ROOT=${ZELVO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
ZELVO_BUILD=${ZELVO_BUILD:-$ZELVO_ROOT/build}
export ZELVO_HOME=${ZELVO_HOME:-$ZELVO_ROOT/.home}
mkdir -p "$ZELVO_HOME/CFG" "$ZELVO_HOME/Styles"
# The program's own styles; a style file of the same name already there is left as it is.
for style in "$ZELVO_ROOT"/assets/styles/*.style; do
    [[ -e "$ZELVO_HOME/Styles/$(basename "$style")" ]] || cp "$style" "$ZELVO_HOME/Styles/"
done

settings="$ZELVO_HOME/CFG/(tZVCFG).json"
loghost="$ZELVO_HOME/CFG/(tLogHostCFG).json"
services="$ZELVO_HOME/CFG/(tServicesCFG).json"
fs_pid=""
fs_out=$(mktemp)
host_pid=""
host_out=$(mktemp)
db_dir="$ZELVO_HOME/mariadb"
db_up=""
sim_pid=""
app_pid=""
peer_pid=""
sim_out=$(mktemp)
cleanup() {
    local pid
    for pid in "$app_pid" "$sim_pid" "$peer_pid" "$fs_pid" "$host_pid"; do
        if [[ -n "$pid" ]]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    if [[ -n "$db_up" ]]; then
        bash "$ZELVO_ROOT/tools/mariadb/mariadbfixture.sh" halt "$db_dir" >/dev/null 2>&1 || true
    fi
    rm -f "$sim_out" "$fs_out" "$host_out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

on_loopback() {
    [[ ! -f "$1" ]] || grep -Eq '"host"[[:space:]]*:[[:space:]]*"127\.0\.0\.1"' "$1"
}
uses_simulator() { on_loopback "$settings"; }
services_on_loopback() {
    [[ ! -f "$1" ]] || grep -Eq '"fileService"[[:space:]]*:[[:space:]]*"https://127\.0\.0\.1[:/]' "$1"
}
# A value as a JSON string's contents.
json_text() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }

# Waits until a peer prints "READY" (or ends); false when it did not.
wait_ready() {
    local out=$1 pid=$2
    for _ in $(seq 1 200); do
        grep -qx 'READY' "$out" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    grep -qx 'READY' "$out"
}

# Prints the port a peer reports as "PORT n" on its first line.
wait_port() {
    local out=$1 pid=$2 port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$out" | head -n 1)
        [[ -n "$port" ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$port"
}

if on_loopback "$loghost"; then
    "$ZELVO_BUILD/tools/logpeer/logpeer" --port 0 --verbose >"$ZELVO_HOME/logpeer.log" 2>&1 </dev/null &
    peer_pid=$!
    peer_port=$(wait_port "$ZELVO_HOME/logpeer.log" "$peer_pid")
    if [[ -z "$peer_port" ]]; then
        echo "run: the log peer did not report its port" >&2
        exit 1
    fi
    echo "run: log peer on 127.0.0.1:$peer_port (records in $ZELVO_HOME/logpeer.log)"
    printf '{"host":"127.0.0.1","port":%s,"service":"test"}' "$peer_port" >"$loghost.tmp"
    mv -f "$loghost.tmp" "$loghost"
else
    echo "run: logging to the host named in $loghost"
fi

host_value() { sed -n "s/^$1 //p" "$host_out" | grep -m1 -e "${2:-}" || true; }

# The Plexo side: a private MariaDB server (data kept in $db_dir, seeded once with the demo rows
# of tools/mariadb/demo.sql) and our own service host serving the table service over it.
# False, having said why in one line, when either cannot start (or ZELVO_DEMO_DB=0).
start_demo_host() {
    if [[ "${ZELVO_DEMO_DB:-1}" == 0 ]]; then
        echo "run: ZELVO_DEMO_DB=0: no demo database; the table service points at the file fixture"
        return 1
    fi
    if ! bash "$ZELVO_ROOT/tools/mariadb/mariadbfixture.sh" serve "$db_dir" "$ZELVO_ROOT/tools/mariadb/demo.sql" \
        >"$ZELVO_HOME/mariadb.log" 2>&1; then
        echo "run: the demo database did not start (see $ZELVO_HOME/mariadb.log); the table service points at the file fixture"
        return 1
    fi
    db_up=1
    local db_port
    db_port=$(sed -n 's/^port=//p' "$db_dir/fixture.env")
    mkdir -p "$ZELVO_HOME/xdhost/CFG"
    printf '{"enabled":true,"xdbServer":"127.0.0.1:%s","xdbDatabase":"zelvo","xdbUsername":"zelvo","xdbPasswordFile":"%s","Tables":"USERS,CUSTOMERS,DEVICES,LINKUsersDevices"}' \
        "$db_port" "$(json_text "$db_dir/password")" >"$ZELVO_HOME/xdhost/CFG/tDBserviceCFG.json"
    ZELVO_HOME="$ZELVO_HOME/xdhost" "$ZELVO_BUILD/tools/xdhost/xdhost" --port 0 \
        >"$host_out" 2>"$ZELVO_HOME/xdhost.log" </dev/null &
    host_pid=$!
    if ! wait_ready "$host_out" "$host_pid"; then
        echo "run: the demo service host did not get ready (see $ZELVO_HOME/xdhost.log); the table service points at the file fixture"
        return 1
    fi
    [[ -n "$(host_value SERVICE /DBService)" ]] || return 1
    demo_tables_ready "$(host_value PORT)"
}

# One GET on loopback; the answer's body and head on stdout.
http_get() {
    local port=$1 path=$2
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$path" >&3
    timeout 5 cat <&3
    exec 3<&-
}

# The program reads the Plexo tables once, while its window is made: they are asked for here
# first, so that the host's readers hold their rows by then (a busy machine takes a while).
demo_tables_ready() {
    local port=$1 table
    for table in USERS CUSTOMERS DEVICES LINKUsersDevices; do
        for _ in $(seq 1 150); do
            http_get "$port" "/xdata/DBService/GetHotTable?atable=$table" 2>/dev/null | grep -qF '\"ID\"' && break
            sleep 0.1
        done
    done
}

if services_on_loopback "$services"; then
    "$ZELVO_BUILD/tools/fsfixture/fsfixture" --root "$ZELVO_HOME/files" --icons "$ZELVO_ROOT/assets/icons/store" \
        --dir "$ZELVO_HOME/fsfixture" >"$fs_out" 2>"$ZELVO_HOME/fsfixture.log" </dev/null &
    fs_pid=$!
    if ! wait_ready "$fs_out" "$fs_pid"; then
        echo "run: the file and icon service fixture did not get ready: $(grep '^ERROR' "$fs_out" || true)" >&2
        exit 1
    fi
    fs_value() { sed -n "s/^$1 //p" "$fs_out" | head -n 1; }
    echo "run: file and icon service on $(fs_value BASE) (icons $(fs_value ICONBASE))"
    table_base=$(fs_value BASE)
    if start_demo_host; then
        table_base=$(host_value SERVICE /DBService | sed 's#/DBService$##')
        echo "run: table service on $table_base over MariaDB (demo user demo@example.test, PIN demo1234)"
        echo "run: its API pages: $(host_value SWAGGER) and $(host_value REDOC) (log in $ZELVO_HOME/xdhost.log)"
    fi
    # The DNS service (and without the demo database the table service) point at the file
    # fixture, so nothing of the demo ever reaches the built-in hosts (it answers their routes
    # with 404).
    printf '{"fileService":"%s","iconBase":"%s","iconRoot":"%s","caFile":"%s","tableService":"%s","dnsService":"%s"}' \
        "$(json_text "$(fs_value BASE)")" "$(json_text "$(fs_value ICONBASE)")" \
        "$(json_text "$(fs_value ICONROOT)")" "$(json_text "$(fs_value CA)")" \
        "$(json_text "$table_base")" "$(json_text "$(fs_value BASE)")" >"$services.tmp"
    mv -f "$services.tmp" "$services"
else
    echo "run: using the file and icon services named in $services"
fi

if uses_simulator; then
    "$ZELVO_BUILD/tools/zvsim/zvsim" --port 0 >"$sim_out" </dev/null &
    sim_pid=$!
    port=$(wait_port "$sim_out" "$sim_pid")
    if [[ -z "$port" ]]; then
        echo "run: the amplifier simulator did not report its port" >&2
        exit 1
    fi
    echo "run: amplifier simulator on 127.0.0.1:$port"
    # Written whole and then renamed, as the program writes its own settings.
    printf '{"host":"127.0.0.1","port":%s}' "$port" >"$settings.tmp"
    mv -f "$settings.tmp" "$settings"
else
    echo "run: using the amplifier named in $settings"
fi

# In the background and waited for, so that a signal to this script reaches the cleanup
# at once rather than after the window is closed.
status=0
"$ZELVO_BUILD/app/zelvo-remote" "$@" &
app_pid=$!
wait "$app_pid" || status=$?
app_pid=""
exit $status
