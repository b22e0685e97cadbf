from harness import Job, Material, audio

JOBS = [
    Job(f"ac3 decode {name}", Material("clip.ac3", f"{audio(180, 48000, channels)} -b:a {kilobits}k"),
        ours="bench_convert {input} {output} --audio type=lpcm,channels=2", ffmpeg="-downmix stereo -i {input} {output}",
        output="wav", target=0.9)
    for name, channels, kilobits in [("stereo", 2, 192), ("5.1 to stereo", 6, 448)]
] + [
    # A pin that leaves the channels open gets all six.
    Job("ac3 decode 5.1", Material("clip.ac3", f"{audio(180, 48000, 6)} -b:a 448k"),
        ours="bench_convert {input} {output} --audio type=lpcm", ffmpeg="-i {input} {output}", output="wav", target=0.9)
]
