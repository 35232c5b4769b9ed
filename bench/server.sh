#!/usr/bin/env bash
# Back-end throughput: wrk against GET /v1/me (bearer) and GET /v1/pricing, and GET /v1/me again
# while another client floods POST /v1/auth/pow, on SQLite and on PostgreSQL (a throwaway cluster),
# printed side by side. Run by hand after a build:
#   bench/server.sh [DURATION=10s] [CONNECTIONS=64] [THREADS=4] [SERVER_THREADS=8]
# VELMORA_SERVER_BINARY names another build of the server to measure (an older one, for comparison).
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10s}
connections=${2:-64}
threads=${3:-4}
server_threads=${4:-8}
server=${VELMORA_SERVER_BINARY:-build/dev/server/velmora-server}
[ -x "$server" ] || { echo "build first: cmake --preset dev && cmake --build --preset dev" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup installs it)" >&2; exit 1; }

work=$(mktemp -d)
pg_info="$work/pg-conninfo"
cleanup() {
  for name in sqlite postgresql; do
    [ ! -s "$work/$name-pid" ] || kill "$(cat "$work/$name-pid")" 2>/dev/null || true
  done
  server/tests/pg_cluster.sh stop "$pg_info" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A session token: one e-mail sign-in, the code read from the outbox.
sign_in() {
  local base=$1 name=$2 email=bench@example.com
  local pow challenge difficulty nonce code
  pow=$(curl -sf -XPOST "$base/v1/auth/pow" -d "{\"email\":\"$email\"}")
  challenge=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["challenge"])' <<<"$pow")
  difficulty=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["difficulty"])' <<<"$pow")
  nonce=$(python3 - "$challenge" "$difficulty" <<'PY'
import hashlib, sys
c, d = sys.argv[1], int(sys.argv[2])
n = 0
while True:
    h = int.from_bytes(hashlib.sha256(f"{c}:{n}".encode()).digest(), "big")
    if d == 0 or h >> (256 - d) == 0:
        print(n); break
    n += 1
PY
)
  curl -sf -XPOST "$base/v1/auth/otp" -d "{\"email\":\"$email\",\"powChallenge\":\"$challenge\",\"powNonce\":$nonce}" >/dev/null
  code=$(grep -rhoE '^[0-9]{6}\s*$' "$work/outbox-$name" | tail -1 | tr -d '\r\n ')
  curl -sf -XPOST "$base/v1/auth/verify" -d "{\"email\":\"$email\",\"code\":\"$code\"}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["accessToken"])'
}

# "<requests/s> <p50 ms> <p99 ms>" of a wrk run with --latency.
figures() {
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    END { printf "%.0f %.2f %.2f\n", rps, p50, p99 }'
}

measure() {
  local out=$1
  shift
  wrk -t "$threads" -c "$connections" -d "$duration" --latency "$@" | figures >"$out"
}

# Starts the server of one storage, seeds the plans and signs in; leaves its address in $name-base,
# its session token in $name-token and its process id in $name-pid.
start() {
  local name=$1 database=$2
  rm -f "$work/port"
  "$server" --dev --listen 127.0.0.1:0 --database "$database" --outbox "$work/outbox-$name" \
    --port-file "$work/port" --threads "$server_threads" --access-log "" --secret-key-file "$work/secret.key" >/dev/null &
  echo $! >"$work/$name-pid"
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  local base="http://127.0.0.1:$(cat "$work/port")"
  echo "$base" >"$work/$name-base"
  "$server" admin --database "$database" plan-set monthly 30 2500 2500 >/dev/null
  "$server" admin --database "$database" plan-set quarterly 90 2300 6900 >/dev/null
  "$server" admin --database "$database" plan-set yearly 365 2000 24000 >/dev/null
  sign_in "$base" "$name" >"$work/$name-token"
}

# One case of one storage: me, pricing, or me-flooded (which also measures the flood).
measure_case() {
  local key=$1 name=$2
  local base token
  base=$(cat "$work/$name-base")
  token=$(cat "$work/$name-token")
  case "$key" in
    me) measure "$work/$name-me" -H "Authorization: Bearer $token" "$base/v1/me" ;;
    pricing) measure "$work/$name-pricing" "$base/v1/pricing" ;;
    me-flooded)
      # The flood: one client asking for proof-of-work challenges as fast as it can, while the
      # signed-in user reads /v1/me. The flood's own figures count its 429 answers too.
      wrk -t "$threads" -c "$connections" -d "$duration" --latency -s "$work/pow.lua" "$base/v1/auth/pow" |
        figures >"$work/$name-flood" &
      local flood=$!
      sleep 0.5
      measure "$work/$name-me-flooded" -H "Authorization: Bearer $token" "$base/v1/me"
      wait "$flood"
      ;;
  esac
}

cat >"$work/pow.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"email":"flood@example.com"}'
wrk.headers["Content-Type"] = "application/json"
LUA

server/tests/pg_cluster.sh start "$pg_info" >/dev/null
conninfo=$(cat "$pg_info")
psql_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)/psql
if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$psql_bin" "$conninfo dbname=postgres" -qc "CREATE DATABASE bench"
else "$psql_bin" "$conninfo dbname=postgres" -qc "CREATE DATABASE bench"; fi
load_before=$(cut -d' ' -f1 /proc/loadavg)
start sqlite "sqlite:$work/bench.db"
start postgresql "postgres:$conninfo dbname=bench"
# Both servers run throughout and each case runs on one storage right after the other, so a change
# in the machine's load between cases does not tilt the comparison.
for key in me pricing me-flooded; do
  measure_case "$key" sqlite
  measure_case "$key" postgresql
done

echo "$connections connections, $threads wrk threads, $server_threads server threads, $duration per case;" \
  "load average $load_before before, $(cut -d' ' -f1 /proc/loadavg) after"
printf '%-44s %28s   %28s\n' "" "SQLite" "PostgreSQL"
printf '%-44s %10s %8s %8s   %10s %8s %8s\n' case req/s p50_ms p99_ms req/s p50_ms p99_ms
for case in "me:GET /v1/me (bearer)" "pricing:GET /v1/pricing" "me-flooded:GET /v1/me during a /v1/auth/pow flood" \
            "flood:the POST /v1/auth/pow flood itself"; do
  key=${case%%:*}
  read -r s_rps s_p50 s_p99 <"$work/sqlite-$key"
  read -r p_rps p_p50 p_p99 <"$work/postgresql-$key"
  printf '%-44s %10s %8s %8s   %10s %8s %8s\n' "${case#*:}" "$s_rps" "$s_p50" "$s_p99" "$p_rps" "$p_p50" "$p_p99"
done
