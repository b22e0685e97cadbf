from harness import Job, Material, audio


def decoding(name, file, encoder):
    return Job(f"mpegaudio decode {name}", Material(file, f"{audio(300)} {encoder}"),
               ours="bench_convert {input} {output} --audio type=lpcm", ffmpeg="-i {input} {output}", output="wav", target=0.9)


def encoding(layer, encoder, kilobits):
    return Job(f"mpegaudio encode layer {layer} {kilobits} kbit/s", Material("stereo.wav", audio(60)),
               ours=f"bench_convert {{input}} {{output}} --audio type=mpa,subtype={5 + layer},bitrate={kilobits}000",
               ffmpeg=f"-i {{input}} -c:a {encoder} -b:a {kilobits}k {{output}}", output=f"mp{layer}", target=1.0)


JOBS = [
    decoding("layer 3", "stereo.mp3", "-c:a libmp3lame -compression_level 9 -b:a 128k"),
    decoding("layer 2", "stereo.mp2", "-c:a mp2 -b:a 192k"),
    encoding(3, "libmp3lame", 128),
    encoding(2, "libtwolame", 192),
]
