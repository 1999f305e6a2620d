# The stand-in game of the console benchmarks (console_flood.mjs, window_flood): the program of an
# installed build, which floods its output as its profile's environment says.
#
#   FLOOD        a: 20,000 short lines at once      b: 1,000 lines/s for 60 s
#                c: 100 lines/s of 2,000 characters for 30 s      d: 200,000 short lines at once
#                e: 1,000 lines/s of 200 characters for 30 s      f: 5,000 short lines/s for 30 s
#   FLOOD_SCALE  shortens the flood (line counts and durations), 1 for the whole of it
#   FLOOD_TAIL   seconds the game stays after its flood
#   FLOOD_MARKS  optional: a file that gets the "T1" and "END" lines as well
#
# Every timed line carries the wall-clock time it was written (ms), so that whoever shows it can
# tell how old it is: the lines of b, c, e and f ("flood b 0000042 <ms>"), "T1 <ms>" once the flood is
# out, and "END <ms>" as the game quits.
import os
import sys
import time

flood = os.environ["FLOOD"]
scale = float(os.environ.get("FLOOD_SCALE", "1"))
tail = float(os.environ.get("FLOOD_TAIL", "5"))
marks = os.environ.get("FLOOD_MARKS")
out = sys.stdout
BATCH_S = 0.1


def ms():
    return int(time.time() * 1000)


def say(text):
    out.write(text + "\n")
    out.flush()
    if marks:
        with open(marks, "a") as f:
            f.write(text + "\n")


burst = {"a": 20000, "d": 200000}.get(flood)
if burst:
    say(f"T0 {ms()}")
    out.write("".join(f"flood {flood} {n}\n" for n in range(1, max(1, round(burst * scale)) + 1)))
    out.flush()
else:
    batches, per_batch, width = {"b": (600, 100, 0), "c": (300, 10, 2000), "e": (300, 100, 200), "f": (300, 500, 0)}[flood]
    start, n = time.monotonic(), 0
    # Paced by the clock rather than by sleeping a batch's time, so the rate holds however long
    # a write takes.
    for s in range(max(1, round(batches * scale))):
        delay = start + s * BATCH_S - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        t, lines = ms(), []
        for _ in range(per_batch):
            n += 1
            head = f"flood {flood} {n:07d} {t}"
            lines.append(head + " " + "x" * (width - len(head) - 1) if width else head)
        out.write("\n".join(lines) + "\n")
        out.flush()
say(f"T1 {ms()}")
time.sleep(tail)
say(f"END {ms()}")
