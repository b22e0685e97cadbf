"""Times this library against ffmpeg, as whole processes. Each file of bench/jobs/ has a list, JOBS:

    CLIP = Material("clip.264", f"{video(1920, 1080, 300)} -c:v libx264")
    JOBS = [Job("h264 decode 1080p", CLIP, ours="bench_convert {input} {output}", ffmpeg="-i {input} {output}",
                output="yuv", target=0.7)]
"""

import hashlib
import os
import re
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAMS = ROOT / "build/release/bin"
FFMPEG = "ffmpeg -nostdin -v error -y"


def corpus_file(name):
    """The path of a corpus file, or None if there is none."""
    path = Path(os.environ.get("KESTRUNE_CORPUS", ROOT.parent / "shared/corpus")) / name
    return path if path.exists() else None


def video(width, height, frames, source="street_1080p.h264", rate=25):
    """ffmpeg's input arguments for so many 4:2:0 pictures at `rate` a second: camera video if there is a corpus."""
    path = corpus_file(f"sources/{source}")
    pictures = f"-i {shlex.quote(str(path))}" if path else f"-f lavfi -i testsrc2=size={width}x{height}:duration=4"
    filters = f"scale={width}:{height},setsar=1,format=yuv420p,loop=-1:{min(frames, 300)},setpts=N/{rate}/TB"
    return f"{pictures} -an -vf {filters} -r {rate} -frames:v {frames}"


def audio(seconds, rate=44100, channels=2, source="music_44k_stereo.flac"):
    """ffmpeg's input arguments for so many seconds of sound: music if there is a corpus."""
    path = corpus_file(f"sources/{source}")
    sound = f"-stream_loop -1 -i {shlex.quote(str(path))}" if path else "-f lavfi -i anoisesrc=color=pink:seed=1"
    return f"{sound} -vn -t {seconds} -ar {rate} -ac {channels}"


@dataclass(frozen=True)
class Material:
    """An input that ffmpeg makes from `arguments`, once. Without arguments: the corpus file `name`, `repeat` times."""

    name: str
    arguments: str = ""
    repeat: int = 1
    cut_before: bytes = b""  # Where the file that ffmpeg makes ends instead: before the last of these bytes.

    def path(self):
        key = hashlib.md5(repr(self).encode()).hexdigest()[:8]
        path = ROOT / "build/bench" / f"{key}-{Path(self.name).name}"
        if path.exists():
            return path
        path.parent.mkdir(parents=True, exist_ok=True)
        partial = path.with_name(f"partial-{os.getpid()}-{path.name}")
        if self.arguments:
            subprocess.run([*shlex.split(f"{FFMPEG} {self.arguments}"), partial], check=True)
            if self.cut_before:
                # Not kept in memory: the programs measured would inherit it in their peak.
                os.truncate(partial, partial.read_bytes().rindex(self.cut_before))
        elif original := corpus_file(self.name):
            with original.open("rb") as source, partial.open("wb") as copy:
                for _ in range(self.repeat):
                    source.seek(0)
                    shutil.copyfileobj(source, copy)
        else:
            return None
        return partial.rename(path)


@dataclass(frozen=True)
class Job:
    name: str
    material: Material
    ours: str  # A program of build/release/bin and its arguments, with {input} and {output}.
    ffmpeg: str  # ffmpeg's arguments, with the same two.
    output: str = "bin"  # The extension of {output}.
    target: float = None  # Our speed over ffmpeg's that we mean to reach on one core,
    target_all: float = None  # and on all.
    # For an encoder: ffmpeg's arguments for reading {input}, which each output's pictures are compared with; or "size".
    quality: str = ""


@dataclass
class Measurement:
    seconds: float
    peak_mib: float


def run_once(words, cores):
    # The peak is taken by time(1), not by wait4 here: Linux carries the forking process's peak resident size through
    # fork and exec, so a child of this harness would report at least the harness's own size.
    with tempfile.NamedTemporaryFile("r") as peak:
        words = ["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name, "taskset", "-c", ",".join(map(str, cores)), *words]
        start = time.perf_counter()
        process = subprocess.run(words, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        if process.returncode != 0:
            raise subprocess.CalledProcessError(process.returncode, shlex.join(words[6:]))
        return Measurement(seconds, int(peak.read().split()[-1]) / 1024)


def fill(template, source, output=""):
    return [word.replace("{input}", str(source)).replace("{output}", str(output)) for word in shlex.split(template)]


def race(job, source, outputs, cores, runs):
    """The median measurements of our program and of ffmpeg, run in turn."""
    theirs = fill(f"{FFMPEG} {job.ffmpeg}", source, outputs[1])
    if len(cores) == 1:
        theirs = [theirs[0], "-threads", "1", "-filter_threads", "1", *theirs[1:-1], "-threads", "1", theirs[-1]]
    commands = fill(f"{shlex.quote(str(PROGRAMS))}/{job.ours}", source, outputs[0]), theirs
    results = [], []
    for _ in range(runs):
        for command, output, measurements in zip(commands, outputs, results):
            output.unlink(missing_ok=True)
            measurements.append(run_once(command, cores))
    return [Measurement(statistics.median(m.seconds for m in side), max(m.peak_mib for m in side)) for side in results]


def describe_output(job, source, output):
    text = f"{output.stat().st_size / 1024:.0f} KiB"
    if job.quality == "size":
        return text
    by_number = "[0:v]settb=1,setpts=N[a];[1:v]settb=1,setpts=N[b];[a][b]psnr"
    words = ["ffmpeg", "-nostdin", "-i", output, *fill(job.quality, source), "-lavfi", by_number, "-f", "null", "-"]
    report = subprocess.run(words, capture_output=True, text=True, check=True).stderr
    return f"{text} {float(re.search(r'average:([0-9.]+|inf)', report)[1]):.2f} dB"


def describe_ratio(ours, theirs, target):
    ratio = theirs.seconds / ours.seconds
    return f"{ratio:.2f}x" + ("" if target is None else f" ({'aim' if ratio >= target else 'BELOW'} {target})")


HEADINGS = ["job", "one core", "all cores", "peak MiB, ours / ffmpeg", "output, ours / ffmpeg", "recorded"]

# A measured figure this far below the recorded one is flagged: not failed, since the machine's load moves figures.
SLOWER = 0.8


def table_rows(text):
    """The cells of each row of the Markdown tables in `text`, by the job that opens the row."""
    rows = {}
    for line in text.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if line.lstrip().startswith("|") and len(cells) >= 3 and cells[0].lower() != "job" and cells[0] != "---":
            rows.setdefault(cells[0], cells)
    return rows


def recorded_figures():
    """Each job's figures on one core and on all, as the README's speed table has them, else as the whole table of
    bench/results.md has them in the last commit (the file itself is what a run of the bench may be overwriting)."""
    readme = (ROOT / "README.md").read_text()
    speed = readme[readme.find("## Speed"):]
    try:
        committed = subprocess.run(["git", "-C", str(ROOT), "show", "HEAD:bench/results.md"], capture_output=True,
                                   text=True).stdout
    except OSError:  # No git: a copy of the sources without their history.
        committed = ""
    figures = {name: ("results.md", cells[1], cells[2]) for name, cells in table_rows(committed).items()}
    figures.update({name: ("README", cells[1], cells[2]) for name, cells in table_rows(speed).items()})
    return figures


def ratio_of(cell):
    match = re.match(r"\s*([\d.]+)x", cell)
    return float(match[1]) if match else None


def describe_recorded(measured_cells, recorded):
    """The recorded figures beside the measured ones, and a flag for each that is more than 20% below them."""
    if recorded is None:
        return "none"
    source, *cells = recorded
    flags = []
    for side, measured, figure in zip(("one core", "all cores"), measured_cells, cells):
        ours, theirs = ratio_of(measured), ratio_of(figure)
        if ours is not None and theirs and ours < SLOWER * theirs:
            flags.append(f"{side} {100 * (1 - ours / theirs):.0f}% BELOW")
    text = f"{source}: " + " / ".join(cell.split(" (")[0] for cell in cells)
    return text + "".join(f", {flag}" for flag in flags)


def measure(job, runs, recorded=None):
    """The cells of the job's row in the table, the last beside `recorded`: the source and the figures on one core and
    on all of `recorded_figures()`."""
    source = job.material.path()
    if source is None:
        return [job.name, "needs the corpus", "", "", "", ""]
    cores = sorted(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else None) as folder:
        outputs = [Path(folder) / f"{side}.{job.output}" for side in ("ours", "theirs")]
        one = race(job, source, outputs, [cores[os.getpid() % len(cores)]], runs)
        quality = " / ".join(describe_output(job, source, output) for output in outputs) if job.quality else ""
        every = race(job, source, outputs, cores, runs)
    memory = " / ".join(f"{side.peak_mib:.0f}" for side in every)
    cells = [describe_ratio(*one, job.target), describe_ratio(*every, job.target_all)]
    return [job.name, *cells, memory, quality, describe_recorded(cells, recorded)]
