"""Work follows the bytes: Tessel in its window, fed 32-byte chunks 60 times a second (a USB
adapter's latency timer) of lines that scroll the screen, wakes about once a chunk (its loop waits
on the port itself and draws the frame in the same wake; the receiving thread sleeps); with nothing
arriving, nothing in it wakes on a schedule (the tick is 10 s away, the port's name is watched, not
looked at).

Wakes are the voluntary context switches of all its threads (/proc/PID/task/*/status): each is a
sleep that something ended. The bounds are generous counts, not times."""

import os
import time
import tty

from harness import Session, check, main

CHUNK = 32
CHUNKS_PER_SECOND = 60
STREAM_SECONDS = 4.0
IDLE_SECONDS = 3.0


def wakes(pid):
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def lines():
    n = 0
    while True:
        yield ("%08d " % n + "".join(chr(33 + (n * 7 + i) % 94) for i in range(63)) +
               "\r\n").encode("latin-1")
        n += 1


def drain(master):
    try:
        os.read(master, 4096)  # Tessel's queries
    except (BlockingIOError, OSError):
        pass


def test(bin_dir):
    master, slave = os.openpty()
    tty.setraw(master)
    os.set_blocking(master, False)
    try:
        def link(folder):
            os.symlink(os.ttyname(slave), os.path.join(folder, "COM1"))

        with Session(bin_dir, "tessel", settings=b"1\r\n19200\r\n10\r\n", simulator=False,
                     prepare=link) as s:
            s.window_id()
            time.sleep(1.0)  # the window settles

            before = wakes(s.process.pid)
            end = time.monotonic() + IDLE_SECONDS
            while time.monotonic() < end:
                drain(master)
                time.sleep(0.25)
            idle = (wakes(s.process.pid) - before) / IDLE_SECONDS
            # Nothing in it keeps a schedule of its own while the tick is far: anything woken
            # once a frame, once a second or by a tick thread would show.
            check(idle <= 1.5, "idle: %.1f wakes a second" % idle)

            stream = lines()
            pending = b""
            period = 1.0 / CHUNKS_PER_SECOND
            count = int(STREAM_SECONDS * CHUNKS_PER_SECOND)
            before = wakes(s.process.pid)
            start = time.monotonic()
            for k in range(count):
                while len(pending) < CHUNK:
                    pending += next(stream)
                os.write(master, pending[:CHUNK])
                pending = pending[CHUNK:]
                drain(master)
                wait = start + (k + 1) * period - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            seconds = time.monotonic() - start
            streamed = wakes(s.process.pid) - before
            # One a chunk, and half as many again for a frame that waits for its slot or a chunk
            # that the receiving thread takes while the loop is busy; two threads waking for
            # every chunk would need twice a chunk.
            budget = 1.5 * count
            print("wakes: %.1f a second idle; %d for %d chunks in %.1f s (budget %d)" % (
                idle, streamed, count, seconds, budget))
            check(s.running(), "tessel ended:\n%s" % s.stdout())
            check(streamed <= 1.25 * budget,
                  "%d wakes for %d chunks in %.1f s: more than about once a chunk"
                  % (streamed, count, seconds))
    finally:
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    main(test)
