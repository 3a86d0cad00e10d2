#!/usr/bin/env bash
# A private RabbitMQ node with its AMQP 1.0 plugin, on 127.0.0.1 only, for the
# tests of corvane cfx --publish (Debian's rabbitmq-server, started without
# the system's service).
#   broker.sh start DIR   starts a node with its data, logs and ports in DIR
#                         (made if missing) and waits until it has started; prints
#                         its AMQP port. Again on the same DIR: the same node
#                         and ports, with the messages it had stored.
#   broker.sh stop DIR    stops the node (SIGTERM, it shuts down cleanly) and
#                         the port mapper it started
#   broker.sh kill DIR    kills the node at once (SIGKILL), as a crash would
# Only processes this script started are signalled, by the PIDs it recorded.
# Environment: BROKER_MAX_MESSAGE_SIZE (bytes, default 131072): larger
# messages are refused.
set -euo pipefail
command=${1:?usage: broker.sh start|stop|kill DIR}
dir=${2:?usage: broker.sh start|stop|kill DIR}
server=/usr/lib/rabbitmq/bin/rabbitmq-server

# A TCP port on 127.0.0.1 that nothing listens on (a few random tries).
free_port() {
  local port try
  for try in $(seq 1 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "broker.sh: no free port found" >&2
  return 1
}

# Waits up to $2 seconds for process $1 to end.
wait_gone() {
  local pid=$1 tries=$(($2 * 10))
  while [ "$tries" -gt 0 ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    tries=$((tries - 1))
  done
  ! kill -0 "$pid" 2>/dev/null
}

node_pid() { cat "$dir/mnesia/corvane-test.pid" 2>/dev/null || true; }

# True when $1 is the PID of a live process (false for an empty text).
running() { [ -n "$1" ] && [ "$1" -gt 0 ] 2>/dev/null && kill -0 "$1" 2>/dev/null; }

stop_epmd() {
  local pid
  pid=$(cat "$dir/epmd.pid" 2>/dev/null || true)
  if running "$pid"; then
    kill "$pid"
    wait_gone "$pid" 10 || kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/epmd.pid"
}

case $command in
  start)
    [ -x "$server" ] || { echo "broker.sh: rabbitmq-server is not installed" >&2; exit 77; }
    mkdir -p "$dir/mnesia" "$dir/log" "$dir/home"
    dir=$(cd "$dir" && pwd)
    if [ ! -f "$dir/ports" ]; then
      amqp=$(free_port)
      dist=$(free_port)
      epmd=$(free_port)
      echo "$amqp $dist $epmd" >"$dir/ports"
    fi
    read -r amqp dist epmd <"$dir/ports"
    cat >"$dir/rabbitmq.conf" <<EOF
listeners.tcp.default = 127.0.0.1:$amqp
amqp1_0.default_user = guest
max_message_size = ${BROKER_MAX_MESSAGE_SIZE:-131072}
EOF
    echo '[rabbitmq_amqp1_0].' >"$dir/enabled_plugins"
    # Started as root, the node runs as the rabbitmq user: it must own its
    # folders.
    as_broker=()
    if [ "$(id -u)" -eq 0 ]; then
      chown -R rabbitmq:rabbitmq "$dir"
      as_broker=(setpriv --reuid rabbitmq --regid rabbitmq --init-groups)
    fi
    # The node's own port mapper, on loopback, so that nothing is left of
    # the run once it is stopped.
    if ! running "$(cat "$dir/epmd.pid" 2>/dev/null || true)"; then
      epmd -address 127.0.0.1 -port "$epmd" >/dev/null 2>&1 &
      echo $! >"$dir/epmd.pid"
    fi
    log=$dir/log/corvane-test@localhost.log
    seen=$(stat -c %s "$log" 2>/dev/null || echo 0)
    (
      cd "$dir"
      export HOME=$dir/home RABBITMQ_MNESIA_BASE=$dir/mnesia RABBITMQ_LOG_BASE=$dir/log \
        RABBITMQ_NODENAME=corvane-test@localhost RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 RABBITMQ_NODE_PORT=$amqp \
        RABBITMQ_DIST_PORT=$dist ERL_EPMD_PORT=$epmd ERL_EPMD_ADDRESS=127.0.0.1 \
        RABBITMQ_PID_FILE=$dir/mnesia/corvane-test.pid \
        RABBITMQ_ENABLED_PLUGINS_FILE=$dir/enabled_plugins RABBITMQ_CONFIG_FILE=$dir/rabbitmq \
        RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-start_epmd false -kernel inet_dist_use_interface {127,0,0,1}"
      exec "${as_broker[@]}" "$server" >"$dir/server.out" 2>&1
    ) &
    started=$!
    # Ready once the node says its start is complete: the listener is up and
    # the AMQP 1.0 plugin started (about 5 s, longer after a kill); bounded.
    for try in $(seq 1 1200); do
      if tail -c +$((seen + 1)) "$log" 2>/dev/null | grep -q "Server startup complete"; then
        echo "$amqp"
        exit 0
      fi
      kill -0 "$started" 2>/dev/null || break
      sleep 0.1
    done
    echo "broker.sh: RabbitMQ did not start; its output:" >&2
    tail -n 20 "$dir/server.out" >&2 || true
    exit 1
    ;;
  stop)
    pid=$(node_pid)
    if running "$pid"; then
      kill -TERM "$pid"
      wait_gone "$pid" 30 || { kill -9 "$pid" 2>/dev/null || true; }
    fi
    stop_epmd
    ;;
  kill)
    pid=$(node_pid)
    running "$pid" || { echo "broker.sh: no node running in $dir" >&2; exit 1; }
    kill -9 "$pid"
    wait_gone "$pid" 10
    ;;
  *)
    echo "usage: broker.sh start|stop|kill DIR" >&2
    exit 2
    ;;
esac
