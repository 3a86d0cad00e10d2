#!/usr/bin/env bash
# corvane cfx --publish against a real RabbitMQ (Debian's rabbitmq-server with
# its AMQP 1.0 plugin) on 127.0.0.1, started and stopped here (broker.sh); a
# second client (amqp_client.py, Qpid Proton for Python) takes the messages
# off the queues and they are compared with what corvane cfx writes.
#   publish_test.sh CORVANE REPORT_BOARDS OUT_DIR
# Exits 77 (skipped) when rabbitmq-server or python3-qpid-proton is not
# installed, unless CORVANE_BROKER_REQUIRED is set (./run.sh broker sets it).
set -u
here=$(cd "$(dirname "$0")" && pwd)
corvane=$1
boards=$2
out=$3
python=/usr/bin/python3

skip() {
  echo "cfx_broker: $1; skipped"
  [ -n "${CORVANE_BROKER_REQUIRED:-}" ] && exit 1
  exit 77
}
[ -x /usr/lib/rabbitmq/bin/rabbitmq-server ] || skip "rabbitmq-server is not installed"
"$python" -c 'import proton' 2>/dev/null || skip "python3-qpid-proton is not installed"
if "$corvane" cfx . --publish amqp://127.0.0.1:1/queue/x 2>&1 | grep -q "built without Qpid Proton"; then
  echo "cfx_broker: this corvane was built without Qpid Proton C++ (libqpid-proton-cpp12-dev)"
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"
cd "$out"
node=$(mktemp -d "${TMPDIR:-/tmp}/corvane-broker.XXXXXX")
trap 'bash "$here/broker.sh" stop "$node"; rm -rf "$node"' EXIT
started=$SECONDS
port=$(bash "$here/broker.sh" start "$node") || exit 1
echo "cfx_broker: RabbitMQ ready on 127.0.0.1:$port in $((SECONDS - started)) s"
url=amqp://127.0.0.1:$port
passed=0
failed=0

check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}

# receive QUEUE FILE: the messages on the queue, one JSON line each.
# When the client fails, the broker's last log lines say why.
receive() {
  "$python" "$here/amqp_client.py" receive "$url" "/amq/queue/$1" >"$2" && return 0
  echo "cfx_broker: receiving from $1 failed; the broker's log ends:"
  tail -n 40 "$node"/log/*.log
  return 1
}

# report PYTHON-EXPRESSION: true when it holds of the report in report.json
# (r) and the outcomes of its messages (o).
report() {
  "$python" - "$1" <<'EOF'
import json, sys
r = json.load(open("report.json"))
o = [m["outcome"] for m in r["messages"]]
sys.exit(0 if eval(sys.argv[1]) else 1)
EOF
}

"$boards" run run 6
"$boards" big big 400
id=7c9e6679-7425-40de-944b-e07fc1f90ae7
stamp=2024-05-01T08:15:30.25+02:00
fixed=(--unique-id "$id" --time-stamp "$stamp" --source Corvane.AOI.Line1 --recipe PX-2041)

# A run of boards: what the second client receives is what corvane cfx
# writes, with the AMQP properties the CFX SDK gives a message. Board 5 does
# not decode: it gets no message, the others go on.
"$corvane" cfx run/* "${fixed[@]}" >expected.jsonl 2>/dev/null
"$corvane" cfx run/* "${fixed[@]}" --publish "$url/queue/cfx-run" >report.json 2>err.txt
check "a run: exit 1 for the broken board" test $? -eq 1
check "a run: five accepted, board 5 without a message" report \
  'r["accepted"] == 5 and o == ["accepted"] * 4 + ["no message", "accepted"] and r["error"] is None'
check "a run: the broken board named" grep -q '^corvane: run/board05/defects/result2.bin: ' err.txt
check "a run: a note per message" test "$(grep -c '^cfx: board0[1-6] accepted$' err.txt)" -eq 5
receive cfx-run received.jsonl
check "a run: received as written" "$python" - <<'EOF'
import json, sys
expected = [json.loads(line) for line in open("expected.jsonl")]
received = [json.loads(line) for line in open("received.jsonl")]
problems = []
if len(received) != len(expected) or len(expected) != 5:
    problems.append(f"{len(received)} received, {len(expected)} written")
for e, m in zip(expected, received):
    body = json.loads(m["body"])
    if body != e:
        problems.append(f"body of {e['UniqueID']} differs")
    want = {"id": e["UniqueID"], "subject": "Corvane.AOI.Line1.CFX.Production.TestAndInspection.UnitsInspected",
            "reply_to": "Corvane.AOI.Line1", "to": None, "content_type": 'application/json; charset="utf-8"',
            "creation_time_ms": 1714544130250, "durable": True,
            "properties": {"cfx-topic": "CFX.Production.TestAndInspection",
                           "cfx-message": "CFX.Production.TestAndInspection.UnitsInspected",
                           "cfx-handle": "Corvane.AOI.Line1"}}
    got = {k: m[k] for k in want}
    if got != want:
        problems.append(f"properties of {e['UniqueID']}: {got}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF

# No broker on the port: one line, exit 1, nothing reported as sent.
free=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$corvane" cfx run/board01 run/board02 --publish "amqp://127.0.0.1:$free/queue/cfx-none" >report.json 2>err.txt
check "no broker: exit 1" test $? -eq 1
check "no broker: one error line" sh -c "test \$(grep -c '^corvane: ' err.txt) -eq 1 && grep -q '^corvane: amqp://127.0.0.1:$free/queue/cfx-none: .*Connection refused' err.txt"
check "no broker: nothing sent" report 'r["accepted"] == 0 and o == ["not sent"] * 2 and "refused" in r["error"]'

# An address the broker does not have.
"$corvane" cfx run/board01 --publish "$url/exchange/no-such-exchange" >report.json 2>err.txt
check "wrong address: exit 1" test $? -eq 1
check "wrong address: the broker's reason" grep -q "^corvane: $url/exchange/no-such-exchange: amqp:not-found: NOT_FOUND - no exchange 'no-such-exchange'" err.txt
check "wrong address: nothing sent" report 'r["accepted"] == 0 and o == ["not sent"]'

# A message the broker refuses (larger than its max_message_size of 128 KiB):
# that board is reported rejected with the reason, the boards after it go on.
"$corvane" cfx run/board01 big run/board02 "${fixed[@]}" --publish "$url/queue/cfx-big" >report.json 2>err.txt
check "refused message: exit 1" test $? -eq 1
check "refused message: rejected with the reason, the others accepted" report \
  'o == ["accepted", "rejected", "accepted"] and "larger than configured max size" in r["messages"][1]["reason"]'
check "refused message: a warning with the reason" grep -q '^corvane: warning: big: rejected: amqp:precondition-failed: ' err.txt
receive cfx-big received.jsonl
check "refused message: the others on the queue" "$python" - <<'EOF'
import json, sys
r = json.load(open("report.json"))
ids = [json.loads(json.loads(line)["body"])["UniqueID"] for line in open("received.jsonl")]
sys.exit(0 if ids == [r["messages"][0]["uniqueId"], r["messages"][2]["uniqueId"]] else 1)
EOF

# The broker dies mid-run: what was accepted is reported and is on the queue
# once the broker is back; the message in flight, if any, is reported
# unsettled, and the rest not sent.
# The queue is declared first and the node restarted cleanly once it holds
# it: a node killed a moment after declaring a queue may not have the
# declaration on disc yet (seen on a 2-core machine: after the restart the
# queue was gone with its messages), which is the broker's durability, not
# what this test is about.
"$corvane" cfx run/board01 --publish "$url/queue/cfx-mid" >/dev/null 2>&1
receive cfx-mid declared.jsonl
bash "$here/broker.sh" stop "$node"
bash "$here/broker.sh" start "$node" >/dev/null || exit 1
many=()
for k in $(seq 1 2000); do many+=(run/board01); done
"$corvane" cfx "${many[@]}" --unique-id "$id" --publish "$url/queue/cfx-mid" >report.json 2>err.txt &
tool=$!
for try in $(seq 1 300); do
  [ "$(grep -c ' accepted$' err.txt 2>/dev/null)" -ge 20 ] && break
  sleep 0.1
done
bash "$here/broker.sh" kill "$node"
wait "$tool"
check "broker killed: exit 1" test $? -eq 1
check "broker killed: a prefix accepted, at most one unsettled, the rest not sent" report \
  '20 <= r["accepted"] < 2000 and r["error"] and all(x == "accepted" for x in o[:r["accepted"]]) and o[r["accepted"]:] in (["not sent"] * (2000 - r["accepted"]), ["unsettled"] + ["not sent"] * (1999 - r["accepted"]))'
bash "$here/broker.sh" start "$node" >/dev/null || exit 1
receive cfx-mid received.jsonl
check "broker killed: every accepted message on the queue, none not sent" "$python" - <<'EOF'
import json, sys
r = json.load(open("report.json"))
accepted = {m["uniqueId"] for m in r["messages"] if m["outcome"] == "accepted"}
maybe = {m["uniqueId"] for m in r["messages"] if m["outcome"] == "unsettled"}
ids = [json.loads(json.loads(line)["body"])["UniqueID"] for line in open("received.jsonl")]
print(f"{len(accepted)} accepted, {len(maybe)} unsettled, {len(ids)} on the queue after the restart")
sys.exit(0 if len(ids) == len(set(ids)) and accepted <= set(ids) <= accepted | maybe else 1)
EOF

echo "cfx_broker: $passed passed, $failed failed in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]
