#!/usr/bin/env bash
# Throwaway PostgreSQL cluster for the back-end tests, in a temporary folder with its own socket.
#   pg_cluster.sh start INFO_FILE   initdb + start; writes the libpq conninfo (no dbname) to INFO_FILE
#   pg_cluster.sh stop INFO_FILE    stop and remove the folder
# PostgreSQL refuses to run as root, so as root the cluster runs as "nobody".
set -euo pipefail
action=$1
info=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
run=()
[ "$(id -u)" -ne 0 ] || run=(runuser -u nobody --)

case "$action" in
  start)
    if [ -f "$info.dir" ]; then "$0" stop "$info" || true; fi
    dir=$(mktemp -d /tmp/velmora-pg.XXXXXX)
    chmod 755 "$dir"
    [ "$(id -u)" -ne 0 ] || chown nobody "$dir"
    "${run[@]}" "$bin/initdb" -D "$dir/data" -U velmora -A trust --no-sync -E UTF8 --locale=C >"$dir/initdb.log"
    "${run[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-k $dir -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c max_connections=400" start >/dev/null
    echo "$dir" >"$info.dir"
    echo "host=$dir user=velmora" >"$info"
    echo "PostgreSQL test cluster in $dir"
    ;;
  stop)
    [ -f "$info.dir" ] || exit 0
    dir=$(cat "$info.dir")
    "${run[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null || true
    rm -rf "$dir" "$info" "$info.dir"
    ;;
  *)
    echo "usage: $0 start|stop INFO_FILE" >&2
    exit 2
    ;;
esac
