from harness import Job, Material, audio


def encoding(name, material, kilobits):
    return Job(f"aac encode {name} {kilobits} kbit/s", material,
               ours=f"bench_convert {{input}} {{output}} --audio type=aac,bitrate={kilobits}000",
               ffmpeg=f"-i {{input}} -c:a aac -b:a {kilobits}k {{output}}", output="aac", target=1.5)


JOBS = [
    encoding("stereo", Material("stereo.wav", audio(60)), 128),
    encoding("mono", Material("mono.wav", audio(120, 48000, 1)), 64),
]
