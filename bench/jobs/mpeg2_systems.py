import os
import shutil

from harness import Job, Material

SOURCES = "-f lavfi -i testsrc2=size=640x360:duration=8,noise=alls=12:allf=t -f lavfi -i anoisesrc=duration=8:seed=1"
SOURCES += " -ac 2"
H264 = f"{SOURCES} -c:v libx264 -preset superfast -b:v 8M -c:a aac"
MPEG2 = f"{SOURCES} -c:v mpeg2video -bf 2 -b:v 8M -c:a ac3"
MP2 = f"{SOURCES} -c:v mpeg2video -bf 2 -b:v 8M -c:a mp2"


class Looped(Material):
    """Four minutes of a short clip, which takes less time than encoding as many."""

    def path(self):
        clip = Material(f"{self.name}.mkv", self.arguments).path()
        return Material(self.name, f"-stream_loop 29 -i {clip} -c copy").path()


class FollowedByZeros(Material):
    """A clip that 128 MiB of zeros follow, as a capture that a damaged disc ends: sparse, so that it costs no disk.
    ffmpeg looks for the next packet byte by byte, a second for each 6 MiB on one core."""

    zeros = 128 << 20

    def path(self):
        clip = Material(f"{self.name}.clip.ts", self.arguments).path()
        path = clip.with_name(f"zeros-{self.zeros >> 20}M-{clip.name}")
        if not path.exists():
            partial = path.with_name(f"partial-{os.getpid()}-{path.name}")
            shutil.copyfile(clip, partial)
            os.truncate(partial, clip.stat().st_size + self.zeros)
            partial.rename(path)
        return path


class GigabyteOfZeros(FollowedByZeros):
    """A clip that a gigabyte of zeros follows."""

    zeros = 1 << 30


def copy_job(name, material, output, target=None):
    return Job(name, material, ours="bench_convert {input} {output}", ffmpeg="-i {input} -c copy {output}",
               output=output, target=target, target_all=target)


def push_job(piece_size):
    # A push costs what its bytes cost, so a byte at a time may cost only the calls more than a kilobyte at a time.
    return Job(f"push transport stream in {piece_size}-byte pieces, copy to transport stream", Material("h264.ts", H264),
               ours=f"bench_convert {{input}} {{output}} --in type=0x3005 --push {piece_size}",
               ffmpeg="-i {input} -c copy {output}", output="ts")


JOBS = [
    copy_job("copy transport stream to MP4", Looped("h264.ts", H264), "mp4", 1.0),
    copy_job("copy MP4 to transport stream", Looped("h264.mp4", H264), "ts", 1.0),
    copy_job("copy program to transport stream", Looped("mpeg2.vob", MPEG2), "ts"),
    # Each frame of MPEG audio becomes a sample of its own, cut from PES payloads that need not begin or end with one.
    copy_job("copy program stream of MP2 to MP4", Looped("mp2.vob", MP2), "mp4"),
    copy_job("copy transport stream of MP2 to MP4", Looped("mp2.ts", MP2), "mp4"),
    # The reader passes over the run of zeros a block at a time, not a packet at a time.
    copy_job("copy transport stream that 128 MiB of zeros follow to MP4", FollowedByZeros("zeros.ts", H264), "mp4"),
    push_job(1),
    push_job(1000),
    # The probe reads the zeros once, as the stream is read to its end when it is opened.
    Job("probe transport stream that 1 GiB of zeros follow", GigabyteOfZeros("7s.ts", f"{MPEG2} -t 7"),
        ours="probe {input}", ffmpeg="-i {input} -frames:v 1 -f null {output}", output="null"),
]
