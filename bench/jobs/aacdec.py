import shlex

from harness import Job, Material, audio, corpus_file


def decoding(name, material, **targets):
    return Job(f"aac decode {name}", material, ours="bench_convert {input} {output} --audio type=lpcm", ffmpeg="-v fatal -i {input} {output}",
               output="wav", **targets)


def looped(name, times):
    """A corpus file played so many times; ffmpeg has no encoder for these."""
    path = corpus_file(f"aac/{name}")
    if not path:
        return Material(f"aac/{name}")
    return Material("looped.mp4", f"-stream_loop {times - 1} -i {shlex.quote(str(path))} -c copy")


JOBS = [
    decoding("LC stereo 128 kbit/s", Material("lc.m4a", f"{audio(600)} -c:a aac -aac_coder fast -b:a 128k"), target=0.9),
    decoding("LC 5.1 384 kbit/s", Material("lc.m4a", f"{audio(180, 48000, 6)} -c:a aac -aac_coder fast -b:a 384k")),
    decoding("HE-AAC stereo", looped("al_sbr_cm_48_2.mp4", 20), target=0.7),
    decoding("ALS", Material("aac/als_00_2ch48k16b.mp4")),
]
