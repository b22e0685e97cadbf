from harness import Job, Material, audio

JOBS = [
    Job(f"ac3 decode {name}", Material("clip.ac3", f"{audio(180, 48000, channels)} -b:a {kilobits}k"),
        ours="bench_convert {input} {output} --audio type=lpcm,channels=2", ffmpeg="-downmix stereo -i {input} {output}",
        output="wav", target=0.9)
    for name, channels, kilobits in [("stereo", 2, 192), ("5.1 to stereo", 6, 448)]
]
