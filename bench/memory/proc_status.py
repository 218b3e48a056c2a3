# The memory figures of a running process from /proc/PID/status, in MiB, for the benchmark
# scripts that watch the log server (bench/memory/run.sh, bench/lotw/sync_load.sh). Linux only.


class ProcStatus:
    def __init__(self, pid):
        self.path = "/proc/%s/status" % pid

    def field(self, name):  # VmRSS, VmHWM, RssAnon, ...: MiB, NaN when absent
        with open(self.path) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def rss(self):
        return self.field("VmRSS")

    def parts(self):  # the heap's part and the mapped files' part (the logbook's pages, the program)
        return "anonymous %.0f, files %.0f" % (self.field("RssAnon"), self.field("RssFile"))
