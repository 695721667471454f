"""Quillet's log "z3801.log" against what the simulator really sent: after two full poll rotations
at 1-second ticks, ending by ESC and ending by SIGTERM both leave the header and every piece in the
file, in the order the answers came, cut from the answer lines (time code characters 3 to 14, the
EFC answer's last 8 characters, the 1PPS answer's last 10 when the tenth from the end is a sign,
else its last 9)."""

import signal

from harness import ESC, Session, check, main
from logmodel import pps_piece

SETTINGS = b"1\r\n9600\r\n1\r\n0\r\n"
SIM_ARGS = ["--seed", "11"]
HEADER = b"UTC,EFC,PPS\r\n"

# The poll rotation: the query of each step.
EFC_QUERY = ":DIAG:ROSC:EFC:ABS?"
TINT_QUERY = ":PTIM:TINT?"
TCOD_QUERY = ":PTIM:TCOD?"
QUERIES = [EFC_QUERY, TINT_QUERY, ":PTIM:GPS:SAT:TRAC:COUN?", ":ROSC:HOLD:DUR?", TCOD_QUERY,
           ":PTIM:GPS:SAT:VIS:PRED:COUN?"]
LINE_BUFFER_BYTES = 27


def as_received(answer):
    """The line as Quillet keeps it: printable bytes only, the last 27."""
    kept = bytes(b for b in answer.encode("latin-1") if b >= 32)
    return kept[-LINE_BUFFER_BYTES:]


def expected_log(answers):
    """The log the answers give, each piece written as its answer is handled."""
    out = HEADER
    logging = False
    for command, answer in answers:
        line = as_received(answer)
        if command == TCOD_QUERY:
            logging = True
            out += line[2:14] + b","
        elif command == EFC_QUERY and logging:
            out += line[-8:] + b","
        elif command == TINT_QUERY and logging:
            out += pps_piece(line) + b"\r\n"
    return out


def query_answers(sim):
    return [(c, a) for c, a in sim.answers() if c in QUERIES]


def run(bin_dir, stop):
    with Session(bin_dir, "quillet", settings=SETTINGS, sim_args=SIM_ARGS) as s:
        # Two full rotations and a tick: the first record line needs the second rotation's answers.
        s.wait_for(lambda: len(query_answers(s.sim)) >= 13, 60, "13 answers")
        stop(s)
        check(s.wait_exit() == 0, "quillet ends with status 0")
        log = s.read_file("z3801.log")
        answers = query_answers(s.sim)

        check(log.startswith(HEADER), "the log starts with its header: %r" % log[:20])
        # The answer sent last may still have been on the wire when Quillet ended.
        candidates = [expected_log(answers), expected_log(answers[:-1])]
        check(log in candidates, "log %r is not what the answers give: %r" % (log, candidates[0]))

        records = log[len(HEADER):].split(b"\r\n")
        complete = [r for r in records[:-1] if r.count(b",") == 2]
        check(complete, "at least one complete record line: %r" % log)
        first = complete[0]
        utc, efc, pps = first.split(b",")
        check(len(utc) == 12 and utc.isdigit(), "UTC field %r" % utc)
        efcs = [as_received(a) for c, a in answers if c == EFC_QUERY]
        check(any(efc == e[-8:] for e in efcs), "EFC field %r is an answer's last 8" % efc)
        # The simulator's 1PPS answers are full width: the field is the last 10 characters, sign
        # included, so a negative interval stays negative in the log.
        tint = [as_received(a) for c, a in answers if c == TINT_QUERY]
        check(any(pps == t[-10:] for t in tint), "PPS field %r is an answer's last 10" % pps)


def test(bin_dir):
    run(bin_dir, lambda s: s.press(ESC))
    run(bin_dir, lambda s: s.signal(signal.SIGTERM))


if __name__ == "__main__":
    main(test)
