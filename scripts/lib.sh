# shellcheck shell=bash
# Sourced by the private servers' scripts (tests/support/: sound-server, pipewire-server,
# display-server), the live session (live-session.sh) and the runners: messages, the command
# line, processes started for a folder and found again from their pid file, stopping and
# signalling them, and what the clients of a private sound server are given.
#
#   source "$root/scripts/lib.sh"   (root: the checkout)
#
# A server script sets USAGE (its command line after the script's name) and may define
# `on_failure` (what `fail` adds: the server's log, cleaning up) and `check_alive` (called while
# waiting for a server to answer: fails when what was started has ended).

me=${0##*/}
readonly STOP_DEADLINE_S=5

log() { echo "$me: $*" >&2; }

usage() {
  echo "usage: $0 $USAGE" >&2
  exit 2
}

# Says what went wrong and what the script's on_failure adds, then exits 1.
fail() {
  log "$1"
  if declare -F on_failure >/dev/null; then on_failure; fi
  exit 1
}

# Sets action, dir and sig from `ACTION DIR` or `signal DIR SIG`.
# shellcheck disable=SC2034  # the script reads them
parse_server_arguments() {
  [[ $# -eq 2 || ($# -eq 3 && $1 == signal) ]] || usage
  action=$1
  dir=$2
  sig=${3:-}
  [[ -n $dir ]] || usage
}

# dir made absolute; a folder that does not exist ends the script.
enter_dir() {
  local absolute
  absolute=$(cd "$dir" 2>/dev/null && pwd) || {
    log "no directory $dir"
    exit 1
  }
  dir=$absolute
}

# The process's state letter (R, S, T, Z...), nothing when it is gone.
process_state() {
  awk '{print $3}' "/proc/$1/stat" 2>/dev/null
}

# sum_counts COLUMN [PATTERN]: the sum of field COLUMN over the lines of standard input (only
# those matching PATTERN when given), as a whole number however large. Debian's awk is mawk,
# which prints a number past 2^31 in exponent form (2.67887e+09, which bash arithmetic refuses)
# and clamps "%d" to 2147483647; a CPU time in nanoseconds passes 2^31 after 2.1 s.
sum_counts() {
  awk -v column="$1" -v pattern="${2:-}" '$0 ~ pattern { s += $column } END { printf "%.0f\n", s }'
}

# spread WHAT [DECIMALS]: "WHAT over N: min, median, max" of the numbers on standard input.
spread() {
  sort -g | awk -v what="$1" -v d="${2:-3}" '
    { r[NR] = $1 }
    END {
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      f = "%." d "f"
      printf "%s over %d: min " f ", median " f ", max " f "\n", what, NR, r[1], median, r[NR]
    }'
}

# ratio A B [DECIMALS]: A / B, with 3 decimals unless told; 0 when B is 0.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-3}" 'BEGIN { printf "%." d "f", (b > 0 ? a / b : 0) }'; }

# The median of the numbers on standard input (the lower of the middle two of an even count).
median() { sort -g | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }'; }

# verdict CONDITION: whether a figure is within its target, CONDITION an awk expression over the
# variables given after it (verdict 'p <= 16' p=15.2).
verdict() {
  local condition=$1
  shift
  awk "${@/#/-v}" "BEGIN { print (($condition) ? \"within the target\" : \"OVER THE TARGET\") }"
}

# Whether the process still runs (a zombie does not: it only waits to be reaped).
lives() {
  kill -0 "$1" 2>/dev/null && [[ $(process_state "$1") != Z ]]
}

# Whether the process is stopped (SIGSTOP) or a zombie: neither serves anything.
is_stopped() {
  [[ $(process_state "$1") == [TtZ] ]]
}

# The pid recorded in FILE, if a process with it still runs and its name is COMM (so not another
# process that got the number since). The caller checks further that it is the one it started.
recorded_pid() {
  local file=$1 comm=$2 pid
  [[ -r $file ]] || return 1
  pid=$(<"$file")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "${comm:0:15}" ]] || return 1
  echo "$pid"
}

# Sends SIGTERM, waits up to STOP_DEADLINE_S for the process to go, then SIGKILL. A stopped
# process gets SIGKILL at once: it would not handle SIGTERM before a SIGCONT.
stop_pid() {
  local pid=$1 waited=0
  if is_stopped "$pid"; then
    kill -KILL "$pid" 2>/dev/null
  else
    kill -TERM "$pid" 2>/dev/null || return 0
  fi
  while kill -0 "$pid" 2>/dev/null; do
    # A child of this shell lingers as a zombie until reaped.
    if [[ $(process_state "$pid") == Z ]]; then
      wait "$pid" 2>/dev/null
      break
    fi
    if ((waited >= STOP_DEADLINE_S * 10)); then
      log "pid $pid did not exit after ${STOP_DEADLINE_S}s; killing it"
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  return 0
}

# Sends SIG to the process; after KILL or TERM, returns once the process is gone (up to 5 s), so
# that a later start does not find it half alive.
signal_pid() {
  local pid=$1 sig=$2
  kill -s "$sig" "$pid" || return 1
  if [[ $sig == KILL || $sig == TERM ]]; then
    for _ in $(seq 50); do
      lives "$pid" || break
      sleep 0.1
    done
  fi
  return 0
}

# launch LOG PIDFILE COMMAND...: starts COMMAND in a session of its own so that it outlives the
# script and the terminal, its output appended to LOG, its pid in PIDFILE and in `launched`. No
# inherited pipes, so a caller that waits for the script's output (CTest) does not wait for the
# server as well.
launch() {
  local log_file=$1 pid_file=$2
  shift 2
  setsid "$@" </dev/null >>"$log_file" 2>&1 &
  launched=$!
  echo "$launched" >"$pid_file" || fail "cannot write $pid_file"
}

# session_priority PID LEVEL: gives the session that PID leads the CPU share of nice LEVEL. With
# the kernel's autogroups (kernel.sched_autogroup_enabled), every session is one scheduling entity
# and a thread's own nice only counts against the other threads of its session: a server started
# in a session of its own (launch) competes with a compile in another session as an equal, its
# threads' high priority notwithstanding. Only a process that leads its own session is changed,
# never the caller's. Fails (returns 1) where the kernel refuses (no CAP_SYS_NICE); returns 0
# where there are no autogroups.
session_priority() {
  local pid=$1 level=$2 stat
  [[ -e /proc/$pid/autogroup ]] || return 0
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) } # the fields after the command name: state, ppid, pgrp, session...
  read -r _ _ _ sid _ <<<"$stat"
  [[ $sid == "$pid" ]] || return 1
  echo "$level" 2>/dev/null >"/proc/$pid/autogroup"
}

# A unix socket's path holds 108 bytes including the terminating zero.
check_socket_path() {
  ((${#1} <= 107)) || fail "socket path too long for a unix socket: $1"
}

# The client configuration of a private sound server in DIR: no autospawned server, the cookie
# kept in DIR.
write_client_conf() {
  cat >"$1/client.conf" <<EOF || fail "cannot write $1/client.conf"
autospawn = no
cookie-file = $1/cookie
EOF
}

# pulse_client_environment DIR RUNTIME: the variables that take libpulse clients (pactl, parec,
# the program) to the private server of DIR, with RUNTIME as their runtime folder.
pulse_client_environment() {
  export PULSE_SERVER=unix:$1/native
  export PULSE_CLIENTCONFIG=$1/client.conf
  export PULSE_RUNTIME_PATH=$2
}

# try_pactl DEADLINE_S READY: waits until the server answers `pactl info` and READY (a function
# given that answer) succeeds, calling check_alive in between; the answer is left in `info`.
# Returns 1 when the deadline passes.
try_pactl() {
  local deadline=$((SECONDS + $1)) ready=$2
  while :; do
    if declare -F check_alive >/dev/null; then check_alive; fi
    if info=$(pactl info 2>/dev/null) && "$ready" "$info"; then
      return 0
    fi
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# wait_for_pactl DEADLINE_S READY WHAT: try_pactl, failing with "WHAT within DEADLINE_S s".
wait_for_pactl() {
  try_pactl "$1" "$2" || fail "$3 within $1 s"
}
